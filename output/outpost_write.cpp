// The output data set of the posterior samples: the BY variables as the input describes them, then
// one numeric column per column of the combined table. Each group's rows carry the BY values of its
// own BY group in the input; failed groups have no rows and their BY groups are skipped.
#include <algorithm>
#include <cstring>

#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "output/by_values.h"
#include "output/outpost.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

constexpr int32_t kWriterKind = 33;
constexpr int32_t kNameBuffer = kMaxParamName + 1;

// The blocks of one write, given back on every path. A writer that is not closed writes nothing,
// so every early return leaves no partial data set.
struct Work {
  MemoryPool* pool;
  unsigned char* row = nullptr;
  char* name = nullptr;
  ~Work() {
    for (void* p : {static_cast<void*>(row), static_cast<void*>(name)})
      if (p) pool->free(pool, p);
  }
};

// The input has fewer BY groups than the summaries: the write cannot say which rows are whose.
int32_t no_by_group() {
  host_log_line("ERROR: The input has no BY group left for the posterior samples, so the OUTPOST= data set is not "
                "written.");
  return kOutpostFailed;
}

bool successful_group(const OutpostGroups& groups, int32_t i) {
  return !groups.groups[i]->failed && groups.groups[i]->sample;
}

// The rows straight from the groups' samples, each laid out as the merge lays it into the combined
// table (the table's cleared row under the cells no group fills), behind its group's BY values.
int32_t write_from_groups(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups, InputByValues& by,
                          int32_t group, void* writer, unsigned char* row, int64_t length, void* reference) {
  OutputTable* t = d.combined;
  OutpostRowSources sources;
  if (int32_t rc = outpost_row_sources(pool, d, groups, &sources)) return rc;
  auto* offsets = pool_take<int64_t>(pool, sources.columns);
  if (!offsets) return kOutpostNoMemory;
  struct FreeOffsets {
    MemoryPool* pool;
    int64_t* offsets;
    ~FreeOffsets() { pool->free(pool, offsets); }
  } free_offsets{pool, offsets};
  {
    int64_t k = 0;
    for (const OutputColumn* c = t->first_column; c && k < sources.columns; c = c->next) offsets[k++] = c->cell_offset;
  }
  const int64_t by_size = by.size();
  unsigned char* cells = row + by_size;
  std::memcpy(cells, t->ops->row_address(t), static_cast<size_t>(length));
  const double missing = missing_value();
  auto successful = [&](int32_t i) { return successful_group(groups, i); };
  for (int32_t i = 0; i < groups.count; ++i) {
    OutpostGroup& g = *groups.groups[i];
    g.merged_rows = 0;
    if (!outpost_group_has_rows(g)) continue;
    outpost_find_sources(d, g, &sources);
    for (const void* stored = g.sample->ops->stored_row(g.sample, -1, 1); stored;
         stored = g.sample->ops->stored_row(g.sample, -1, 0)) {
      if (g.merged_rows == 0) {
        // This group's BY group of the input; the groups before it without rows are passed over.
        while (group < i && group + 1 < groups.count) {
          if (!by.advance(groups.count, successful)) return no_by_group();
          group = by.group();
        }
        if (by_size > 0) std::memcpy(row, by.values(), static_cast<size_t>(by_size));
      }
      const auto* from = static_cast<const unsigned char*>(stored);
      for (int64_t k = 0; k < sources.columns; ++k) {
        const int64_t at = sources.sources[k];
        if (at == -2) continue;
        if (at >= 0)
          std::memcpy(cells + offsets[k], from + at, sizeof(double));
        else
          std::memcpy(cells + offsets[k], &missing, sizeof(double));
      }
      if (host_ds_write_row(writer, 0) != 0) return kOutpostFailed;
      host_ds_after_row(reference);
      g.merged_rows += 1;
    }
  }
  return kOutpostOk;
}

}  // namespace

int32_t outpost_write(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups,
                      const OutpostWriteInput& in) {
  OutputTable* t = d.combined;
  if (!t || !t->ops || !t->ops->get) return kOutpostFailed;
  auto successful = [&](int32_t i) { return successful_group(groups, i); };
  bool any = false;
  for (int32_t i = 0; i < groups.count && !any; ++i) any = successful(i);
  if (!any) {
    // Every group's failure has its own line; this one says why the data set is missing.
    host_log_line("ERROR: No BY group has posterior samples, so the OUTPOST= data set is not written.");
    return kOutpostFailed;
  }
  Work w{pool};

  // 1. The BY values.
  InputByValues by(pool, in.input_data, in.input_cursor, in.by_vars, in.by_count);
  if (int32_t rc = by.open()) return rc;
  const int64_t by_size = by.size();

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
  if (by.define_columns(writer, w.row) != 0) return kOutpostFailed;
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
  if (!by.start(groups.count, successful)) return no_by_group();
  int32_t group = by.group();

  // 7, 8. Each group's own rows carry its BY values.
  if (d.rows_in_groups) {
    if (int32_t rc = write_from_groups(pool, d, groups, by, group, writer, w.row, length, in.reference)) return rc;
  } else {
    int64_t group_end = group < groups.count ? groups.groups[group]->merged_rows : 0;
    int64_t j = 0;
    for (int64_t read = 0;;) {
      const int64_t available = store->ops->block(store, read);
      if (available < 1) break;
      const unsigned char* rows = nullptr;
      if (store->ops->get(store, kStoreGetFirstRow, &rows, nullptr) != 0 || !rows) return kOutpostFailed;
      for (int64_t r = 0; r < available; ++r, ++j) {
        while (j >= group_end && group + 1 < groups.count) {
          if (!by.advance(groups.count, successful)) return no_by_group();
          group = by.group();
          group_end += groups.groups[group]->merged_rows;
        }
        if (by_size > 0) std::memcpy(w.row, by.values(), static_cast<size_t>(by_size));
        std::memcpy(w.row + by_size, rows + r * length, static_cast<size_t>(length));
        if (host_ds_write_row(writer, 0) != 0) return kOutpostFailed;
        host_ds_after_row(in.reference);
      }
      read += available;
    }
  }

  // 9. The data set appears only now.
  if (host_ds_close_output(writer) != 0) return kOutpostFailed;
  return kOutpostOk;
}

}  // namespace zyl
