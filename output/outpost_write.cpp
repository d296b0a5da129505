// The output data set of the posterior samples: the BY variables as the input describes them, then
// one numeric column per column of the combined table. Each group's rows carry the BY values of its
// own BY group in the input; failed groups have no rows and their BY groups are skipped.
#include <algorithm>
#include <cstring>

#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "output/outpost.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

constexpr int32_t kRewindWhole = 70;
constexpr int32_t kWriterKind = 33;
constexpr int32_t kNameBuffer = kMaxParamName + 1;

int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// The blocks and the BY reader of one write, given back on every path. A writer that is not closed
// writes nothing, so every early return leaves no partial data set.
struct Work {
  MemoryPool* pool;
  int64_t* by_offsets = nullptr;
  unsigned char* by_values = nullptr;
  unsigned char* row = nullptr;
  char* name = nullptr;
  void* reader = nullptr;
  ~Work() {
    if (reader) host_v212_r23(reader);
    for (void* p : {static_cast<void*>(by_offsets), static_cast<void*>(by_values), static_cast<void*>(row),
                    static_cast<void*>(name)})
      if (p) pool->free(pool, p);
  }
};

HostVariableDescriptor* describe(void* data_set, int32_t number) {
  HostVariableDescriptor* d = nullptr;
  if (host_var_info(data_set, number, &d) != 0) return nullptr;
  return d;
}

}  // namespace

int32_t outpost_write(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups,
                      const OutpostWriteInput& in) {
  OutputTable* t = d.combined;
  if (!t || !t->ops || !t->ops->get) return kOutpostFailed;
  Work w{pool};

  // 1. The BY values: numeric ones in 8-byte cells, character ones in their length raised to 8.
  int64_t by_size = 0;
  if (in.by_count > 0) {
    w.by_offsets = pool_take<int64_t>(pool, in.by_count);
    if (!w.by_offsets) return kOutpostNoMemory;
    if (host_ds_reader_create(in.input_data, in.by_count, &w.reader) != 0 || !w.reader) return kOutpostFailed;
    for (int32_t b = 0; b < in.by_count; ++b) {
      const HostVariableDescriptor* v = describe(in.input_data, in.by_vars[b]);
      if (!v) return kOutpostFailed;
      const int32_t width = v->type == kVarNumeric ? 8 : column_storage_length(*v);
      w.by_offsets[b] = by_size;
      if (host_ds_reader_add(w.reader, in.by_vars[b], static_cast<int32_t>(by_size), nullptr, width, 8, 0, 0) != 0)
        return kOutpostFailed;
      by_size += v->type == kVarNumeric ? 8 : round8(width);
    }
    host_v212_r72(in.input_data);
    if (host_ds_reader_finish(w.reader) != 0) return kOutpostFailed;
    // The procedure's rule for this one buffer: a failed step, not an out-of-memory one.
    w.by_values = pool_take<unsigned char>(pool, by_size);
    if (!w.by_values) return kOutpostFailed;
  }

  // 2, 3. The combined table's rows and the output row: BY values, then the table's row image.
  TableRowStore* store = nullptr;
  int64_t length = 0;
  if (t->ops->get(t, kTableGetRowStore, &store, nullptr) != 0 || !store || !store->ops ||
      store->ops->get(store, kStoreGetRowLength, &length, nullptr) != 0)
    return kOutpostFailed;
  int32_t columns = (d.log_densities ? 3 : 1) + d.imputed_count + d.estimate_count + d.total_params + in.by_count;
  w.row = pool_take<unsigned char>(pool, by_size + length);
  w.name = w.row ? pool_take<char>(pool, kNameBuffer) : nullptr;
  if (!w.name) return kOutpostNoMemory;

  // 4, 5. The writer and its columns.
  void* writer = nullptr;
  if (host_ds_create_output(in.reference, columns, kWriterKind, &writer) != 0 || !writer) return kOutpostFailed;
  for (int32_t b = 0; b < in.by_count; ++b) {
    const HostVariableDescriptor* v = describe(in.input_data, in.by_vars[b]);
    if (!v || host_ds_define_column(writer, v, 0, w.row + w.by_offsets[b], 0, 0, 0) != 0) return kOutpostFailed;
  }
  for (const OutputColumn* c = t->first_column; c; c = c->next) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(c->name_length, 0, kNameBuffer - 1));
    std::memcpy(w.name, c->name, n);
    w.name[n] = '\0';
    HostVariableDescriptor v;
    describe_numeric_column(v, w.name, static_cast<int16_t>(n), c->label,
                            static_cast<int16_t>(std::clamp<int32_t>(c->label_length, 0, 32767)));
    if (host_ds_define_column(writer, &v, 0, w.row + by_size + c->cell_offset, 0, 0, 0) != 0) return kOutpostFailed;
  }
  if (host_ds_begin_output(writer) != 0) return kOutpostFailed;

  // 6. The first successful group's BY group of the input.
  host_ds_rewind(in.input_data, kRewindWhole);
  if (!host_ds_next_by_group(in.input_data)) return kOutpostFailed;
  int32_t group = 0;
  auto read_by_values = [&] {
    if (in.by_count <= 0) return;
    host_ds_next_row(in.input_cursor);
    host_ds_read_values(w.reader, w.by_values);
  };
  auto successful = [&](int32_t i) { return !groups.groups[i]->failed && groups.groups[i]->sample; };
  // Moves past the failed groups from `group` on, one input BY group for each.
  auto skip_failed = [&] {
    while (group < groups.count && !successful(group)) {
      ++group;
      if (!host_ds_next_by_group(in.input_data)) return false;
    }
    return true;
  };
  if (!skip_failed()) return kOutpostFailed;
  read_by_values();

  // 7, 8. Each group's own rows carry its BY values.
  int64_t group_end = group < groups.count ? groups.groups[group]->merged_rows : 0;
  int64_t j = 0;
  for (int64_t read = 0;;) {
    const int64_t available = store->ops->block(store, read);
    if (available < 1) break;
    const unsigned char* rows = nullptr;
    if (store->ops->get(store, kStoreGetFirstRow, &rows, nullptr) != 0 || !rows) return kOutpostFailed;
    for (int64_t r = 0; r < available; ++r, ++j) {
      while (j >= group_end && group + 1 < groups.count) {
        if (!host_ds_next_by_group(in.input_data)) return kOutpostFailed;
        ++group;
        if (!skip_failed()) return kOutpostFailed;
        if (group >= groups.count) return kOutpostFailed;
        read_by_values();
        group_end += groups.groups[group]->merged_rows;
      }
      if (by_size > 0) std::memcpy(w.row, w.by_values, static_cast<size_t>(by_size));
      std::memcpy(w.row + by_size, rows + r * length, static_cast<size_t>(length));
      if (host_ds_write_row(writer, 0) != 0) return kOutpostFailed;
      host_v212_r10(in.reference);
    }
    read += available;
  }

  // 9. The data set appears only now.
  if (host_ds_close_output(writer) != 0) return kOutpostFailed;
  return kOutpostOk;
}

}  // namespace zyl
