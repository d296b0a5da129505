// The modules' side of vxpdata: making and loading partitioned data, reading rows, and the pass protocol
// (run a pass, query the worker's partition and control, give up, end the pass). Everything is inline:
// these calls sit in the samplers' inner loops.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/pdata.h"

namespace zyl {

// A new partitioned data of the vxpdata instance, or NULL.
inline PartitionedData* pdata_create(ExtensionInstance* instance, int32_t row_bytes, uint8_t keyed_blocks,
                                     int32_t partitions) {
  if (!instance) return nullptr;
  PdataCreateRequest request{};
  request.row_bytes = row_bytes;
  request.row_bytes2 = row_bytes;
  request.keyed_blocks = keyed_blocks;
  request.partitions = partitions;
  auto create = extension_view<PdataInstance>(instance)->create;
  return create(instance, &request);
}

// Appends the staging row (data->row_buffer) under the key.
[[nodiscard]] inline int32_t pdata_add_row(PartitionedData* data, int64_t key) {
  return data->ops->add_row(data, key, data->row_bytes, data->row_bytes);
}
[[nodiscard]] inline int32_t pdata_finish_loading(PartitionedData* data) { return data->ops->finish_loading(data); }
inline void pdata_release(PartitionedData** holder) {
  if (holder && *holder) (*holder)->ops->release(holder);
}

// Whole-data reading, partition 0 first. Rewinds and closes only move the read cursor: a data or
// partition that cannot be read gives no rows, so their statuses may be left unread.
inline int32_t pdata_rewind(PartitionedData* data, int32_t mode) { return data->ops->rewind(data, mode); }
inline double* pdata_next_row(PartitionedData* data) { return data->ops->next_row(data, 0); }
inline int32_t pdata_close(PartitionedData* data, int32_t mode) { return data->ops->close(data, mode); }
inline int64_t pdata_total_rows(PartitionedData* data) { return data->ops->total_rows(data); }

// Per-partition reading; rewind and close as above.
inline DataPartition* pdata_partition(PartitionedData* data, int32_t index) {
  return data->ops->partition(data, index);
}
inline int32_t part_rewind(DataPartition* part, int32_t mode) { return part->ops->rewind(part, mode); }
inline double* part_next_row(DataPartition* part) { return part->ops->next_row(part, 0); }
inline int32_t part_close(DataPartition* part, int32_t mode) { return part->ops->close(part, mode); }
inline int64_t part_row_count(const DataPartition* part) { return part->row_count; }
// Row j by index: no cursor, safe from any worker. j must be below the row count.
inline double* part_row(const DataPartition* part, int64_t j) {
  return part->rows + j * static_cast<int64_t>(part->row_stride);
}

// The pass protocol.
[[nodiscard]] inline int32_t pdata_run_pass(ParallelPassControl* control) {
  return control->runner->run_pass(control->runner, control);
}
inline void pdata_end_pass(ParallelPassControl* control) {
  control->runner->end_pass(control->runner, control);
}

inline PassThread* pdata_thread_of(void* block) { return static_cast<PassThread* const*>(block)[-1]; }
// The partition of the block's worker (never negative from this host; callers still return on one).
[[nodiscard]] inline int32_t pdata_thread_partition(void* block) {
  PassThread* t = pdata_thread_of(block);
  return t->partition(t);
}
inline ParallelPassControl* pdata_thread_control(void* block) {
  PassThread* t = pdata_thread_of(block);
  return t->control(t);
}
inline void pdata_thread_exit(void* block) {
  PassThread* t = pdata_thread_of(block);
  t->exit(t);
}

// A pass's scratch size as the control's 32-bit field holds it: sizes are computed in 64 bits, and
// one that is negative or does not fit becomes -1, which the host refuses (the pass fails) rather
// than a wrapped size giving a block smaller than the workers write.
[[nodiscard]] constexpr int32_t pdata_scratch_size(int64_t bytes) {
  return bytes < 0 || bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

// Fills a control for a pass over *holder: the caller adds reduce, hook and merge when it has them.
inline void pdata_prepare_pass(ParallelPassControl* control, int64_t scratch_bytes, void* context,
                               PartitionedData** holder, PassWorkerFn worker) {
  *control = ParallelPassControl{};
  control->scratch_size = pdata_scratch_size(scratch_bytes);
  control->context = context;
  control->runner = *holder ? (*holder)->runner : nullptr;
  control->data = holder;
  control->one = 1;
  control->worker = worker;
}

// One pass from preparation to its end: the pass is ended when the scope is left, on every path,
// so a caller that returns early (a failed worker, a failure found in the merged results) never
// leaves its pass's blocks held. Results are read through result() before the scope ends.
class PdataPass {
 public:
  PdataPass() = default;
  PdataPass(int64_t scratch_bytes, void* context, PartitionedData** holder, PassWorkerFn worker) {
    pdata_prepare_pass(&control_, scratch_bytes, context, holder, worker);
  }
  PdataPass(const PdataPass&) = delete;
  PdataPass& operator=(const PdataPass&) = delete;
  ~PdataPass() { end(); }

  // Ends a pass this scope ran and prepares the next.
  void prepare(int64_t scratch_bytes, void* context, PartitionedData** holder, PassWorkerFn worker) {
    end();
    pdata_prepare_pass(&control_, scratch_bytes, context, holder, worker);
  }
  ParallelPassControl& control() { return control_; }
  void set_reduce(PassReduceFn reduce) {
    control_.reduce = reduce;
    control_.merge = reduce ? 1 : 0;
  }
  // 0, or the host's status; -1 when there is no partitioned data to run over.
  [[nodiscard]] int32_t run() {
    if (!control_.runner) return -1;
    ran_ = true;
    return pdata_run_pass(&control_);
  }
  void* result() const { return control_.result_scratch; }
  // Ends the pass now (the scope's end then does nothing).
  void end() {
    if (ran_) pdata_end_pass(&control_);
    ran_ = false;
  }

 private:
  ParallelPassControl control_{};
  bool ran_ = false;
};

}  // namespace zyl
