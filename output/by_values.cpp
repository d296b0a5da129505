/*
 * Copies the BY values of the input's current group into one pooled buffer, so that writers can
 * carry them as columns. open() lays the variables out one after another and registers them with a
 * reader; the walk in the header then rewinds, steps from group to group and calls read() on those
 * with output. define_columns() reuses the same offsets, so a writer's row shares the layout of
 * values().
 */
#include "output/by_values.h"

#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "output/outpost.h"

namespace zyl {

namespace {

constexpr int32_t kRewindWhole = 70;

// Rounds up to a multiple of 8: 10 gives 17 / 8 * 8 = 16, and 8 stays 8.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

HostVariableDescriptor* describe(void* data_set, int32_t number) {
  HostVariableDescriptor* d = nullptr;
  if (host_var_info(data_set, number, &d) != 0) return nullptr;
  return d;
}

}  // namespace

InputByValues::~InputByValues() {
  // The members stay null until open() obtains them, so a half-finished open() is released here
  // too.
  if (reader_) host_ds_reader_release(reader_);
  if (offsets_) pool_->free(pool_, offsets_);
  if (values_) pool_->free(pool_, values_);
}

int32_t InputByValues::open() {
  if (count_ <= 0) return kOutpostOk;
  offsets_ = pool_take<int64_t>(pool_, count_);
  if (!offsets_) return kOutpostNoMemory;
  if (host_ds_reader_create(input_, count_, &reader_) != 0 || !reader_) return kOutpostFailed;
  for (int32_t b = 0; b < count_; ++b) {
    const HostVariableDescriptor* v = describe(input_, vars_[b]);
    if (!v) return kOutpostFailed;
    const int32_t width = v->type == kVarNumeric ? 8 : column_storage_length(*v);
    // The offset is taken before size_ grows: a numeric variable followed by a 10-byte text gives
    // offsets 0 and 8 and a size of 24.
    offsets_[b] = size_;
    if (host_ds_reader_add(reader_, vars_[b], static_cast<int32_t>(size_), nullptr, width, 8, 0, 0) != 0)
      return kOutpostFailed;
    size_ += v->type == kVarNumeric ? 8 : round8(width);
  }
  host_ds_prepare(input_);
  if (host_ds_reader_finish(reader_) != 0) return kOutpostFailed;
  // Memory like any other: a buffer that cannot be had ends the step as out of memory, with its
  // message, rather than as a failure without one.
  values_ = pool_take<unsigned char>(pool_, size_);
  return values_ ? kOutpostOk : kOutpostNoMemory;
}

void InputByValues::read() {
  if (count_ <= 0) return;
  host_ds_next_row(cursor_);
  host_ds_read_values(reader_, values_);
}

int32_t InputByValues::define_columns(void* writer, unsigned char* row) const {
  for (int32_t b = 0; b < count_; ++b) {
    const HostVariableDescriptor* v = describe(input_, vars_[b]);
    if (!v || host_ds_define_column(writer, v, 0, row + offsets_[b], 0, 0, 0) != 0) return kOutpostFailed;
  }
  return kOutpostOk;
}

void InputByValues::rewind() { host_ds_rewind(input_, kRewindWhole); }

bool InputByValues::next_group() { return host_ds_next_by_group(input_) != 0; }

}  // namespace zyl
