// Partitioned data rows and parallel passes of the host extension vxpdata.
//
// Rows are loaded through a staging row under a key; all rows of one key go to one partition and
// keep their input order there. A pass runs the caller's worker once per partition on the host's
// threads, each with its own zeroed scratch block, then folds the blocks into block 0 with the
// caller's reduce, in partition order, on the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct ExtensionInstance;
struct PartitionedData;
struct DataPartition;
struct PassRunner;
struct PassThread;
struct ParallelPassControl;

// Creation request of the instance's data factory: 80 bytes, zero but the fields below.
struct PdataCreateRequest {
  int32_t reserved00;
  int32_t row_bytes;                 // 0x04
  uint8_t keyed_blocks;              // 0x08 workers read the rows of their subjects from every partition
  uint8_t pad09[7];
  PartitionedData* source;           // 0x10 a partitioned data whose shape is copied, or NULL
  int32_t row_bytes2;                // 0x18 the row length again
  int32_t partitions;                // 0x1C
  uint8_t reserved20[0x30];
};
static_assert(offsetof(PdataCreateRequest, row_bytes) == 4);
static_assert(offsetof(PdataCreateRequest, source) == 16);
static_assert(offsetof(PdataCreateRequest, row_bytes2) == 24);
static_assert(offsetof(PdataCreateRequest, partitions) == 28);
static_assert(sizeof(PdataCreateRequest) == 80);

// The vxpdata instance's data factory: the operation after the release slot.
using PdataCreateFn = PartitionedData* (*)(ExtensionInstance*, const PdataCreateRequest*);
inline constexpr size_t kPdataCreateSlot = 0x18;
// The vxpdata instance's typed view.
struct PdataInstance {
  ExtensionInstance base;            // 0x00
  PdataCreateFn create;              // 0x18
};
static_assert(offsetof(PdataInstance, create) == kPdataCreateSlot);

// Reading modes of rewind and close.
inline constexpr int32_t kPdataRead = 1;
inline constexpr int32_t kPdataRewrite = 2;

struct PartitionedDataOps {
  void* reserved00;
  // Appends the staging row under the key (length: the object's row_bytes, given twice); 0 or a status.
  int32_t (*add_row)(PartitionedData*, int64_t key, int32_t length, int32_t length2);  // 0x08
  int32_t (*finish_loading)(PartitionedData*);                                         // 0x10
  DataPartition* (*partition)(PartitionedData*, int32_t index);                         // 0x18
  // Whole-data reading: partition 0, then 1, ...
  int32_t (*rewind)(PartitionedData*, int32_t mode);                                    // 0x20
  double* (*next_row)(PartitionedData*, int32_t zero);                                  // 0x28 NULL at the end
  int32_t (*close)(PartitionedData*, int32_t mode);                                     // 0x30
  int64_t (*total_rows)(PartitionedData*);                                              // 0x38
  void* reserved40[5];                                                                  // 0x40
  void (*release)(PartitionedData** holder);                                            // 0x68 clears the holder
};
static_assert(offsetof(PartitionedDataOps, add_row) == 0x08);
static_assert(offsetof(PartitionedDataOps, finish_loading) == 0x10);
static_assert(offsetof(PartitionedDataOps, partition) == 0x18);
static_assert(offsetof(PartitionedDataOps, rewind) == 0x20);
static_assert(offsetof(PartitionedDataOps, next_row) == 0x28);
static_assert(offsetof(PartitionedDataOps, close) == 0x30);
static_assert(offsetof(PartitionedDataOps, total_rows) == 0x38);
static_assert(offsetof(PartitionedDataOps, release) == 0x68);

struct PartitionedData {
  const PartitionedDataOps* ops;     // 0x00
  double* row_buffer;                // 0x08 the staging row the caller fills before add_row
  int32_t row_bytes;                 // 0x10
  int32_t partition_count;           // 0x14
  int32_t row_count;                 // 0x18 rows added so far
  uint8_t keyed_blocks;              // 0x1C
  uint8_t loaded;                    // 0x1D set by finish_loading
  uint8_t pad1E[2];
  PassRunner* runner;                // 0x20
  void* host_private;                // 0x28
};
static_assert(offsetof(PartitionedData, row_buffer) == 0x08);
static_assert(offsetof(PartitionedData, row_bytes) == 0x10);
static_assert(offsetof(PartitionedData, partition_count) == 0x14);
static_assert(offsetof(PartitionedData, row_count) == 0x18);
static_assert(offsetof(PartitionedData, runner) == 0x20);

// One partition. Reads by index take no cursor and are safe from any thread; rewind, next_row and
// close move the partition's own cursor and belong to the worker of that partition.
struct DataPartitionOps {
  void* reserved00;
  int32_t (*rewind)(DataPartition*, int32_t mode);                 // 0x08
  double* (*next_row)(DataPartition*, int32_t zero);               // 0x10 NULL at the end
  int32_t (*close)(DataPartition*, int32_t mode);                  // 0x18
  double* (*row)(DataPartition*, int64_t index, int32_t zero);     // 0x20 NULL out of range
  int32_t (*seek)(DataPartition*, int64_t index, int32_t zero);    // 0x28 that row comes next
  int64_t (*row_count)(DataPartition*);                            // 0x30
};
static_assert(offsetof(DataPartitionOps, rewind) == 0x08);
static_assert(offsetof(DataPartitionOps, next_row) == 0x10);
static_assert(offsetof(DataPartitionOps, close) == 0x18);
static_assert(offsetof(DataPartitionOps, row) == 0x20);
static_assert(offsetof(DataPartitionOps, seek) == 0x28);
static_assert(offsetof(DataPartitionOps, row_count) == 0x30);

// Rows are stored one after another: row j starts at rows + j * row_stride. Pointers address the
// stored rows, so what a caller writes through them stays.
struct DataPartition {
  const DataPartitionOps* ops;       // 0x00
  double* rows;                      // 0x08
  int32_t row_count;                 // 0x10
  int32_t row_stride;                // 0x14 doubles from one row to the next
  int32_t index;                     // 0x18
  int32_t pad1C;
  void* host_private;                // 0x20
};
static_assert(offsetof(DataPartition, rows) == 0x08);
static_assert(offsetof(DataPartition, row_count) == 0x10);
static_assert(offsetof(DataPartition, row_stride) == 0x14);
static_assert(offsetof(DataPartition, index) == 0x18);

// Callbacks of a pass. The worker and the reduce take scratch blocks of the pass.
using PassWorkerFn = void (*)(void* block, void* context);
using PassReduceFn = void (*)(void* destination, void* source);
using PassHookFn = void (*)(void* block, void* other);

// The control block of one pass, zeroed on the caller's stack.
struct ParallelPassControl {
  int32_t scratch_size;              // 0x00 bytes of each partition's scratch block
  int32_t pad04;
  void* context;                     // 0x08
  PassRunner* runner;                // 0x10 the partitioned data's runner
  PartitionedData** data;            // 0x18 address of the variable holding the partitioned data
  PartitionedData* output;           // 0x20 reserved for passes that build a new partitioned data
  void* reserved28;
  int32_t one;                       // 0x30 always 1
  int32_t pad34;
  void* reserved38;
  PassWorkerFn worker;               // 0x40
  void* reserved48;
  PassReduceFn reduce;               // 0x50 optional
  PassHookFn hook;                   // 0x58 optional: called as hook(block, NULL) after the worker
  uint8_t merge;                     // 0x60 set by callers that merge through reduce (not used by the host)
  uint8_t pad61[7];
  void* result_scratch;              // 0x68 set by the host: block 0, which holds the merged results
};
static_assert(offsetof(ParallelPassControl, context) == 0x08);
static_assert(offsetof(ParallelPassControl, runner) == 0x10);
static_assert(offsetof(ParallelPassControl, data) == 0x18);
static_assert(offsetof(ParallelPassControl, one) == 0x30);
static_assert(offsetof(ParallelPassControl, worker) == 0x40);
static_assert(offsetof(ParallelPassControl, reduce) == 0x50);
static_assert(offsetof(ParallelPassControl, hook) == 0x58);
static_assert(offsetof(ParallelPassControl, merge) == 0x60);
static_assert(offsetof(ParallelPassControl, result_scratch) == 0x68);

// Runs the pass: 0, or a status when a worker gave up or the host could not run it. The scratch
// blocks, with the merged results in result_scratch, stay valid until end_pass releases them (it
// also clears result_scratch): read the results, then end the pass. A pass that failed is not
// ended; it may be followed by another.
struct PassRunner {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  int32_t (*run_pass)(PassRunner*, ParallelPassControl*);  // 0x10
  void (*end_pass)(PassRunner*, ParallelPassControl*);     // 0x18
};
static_assert(offsetof(PassRunner, run_pass) == 0x10);
static_assert(offsetof(PassRunner, end_pass) == 0x18);

// The word just before each scratch block points to the host's per-thread object of that block.
struct PassThread {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  int32_t (*partition)(PassThread*);                 // 0x10 the block's partition index
  ParallelPassControl* (*control)(PassThread*);      // 0x18
  void (*exit)(PassThread*);                         // 0x20 the worker gives up; the pass fails
};
static_assert(offsetof(PassThread, partition) == 0x10);
static_assert(offsetof(PassThread, control) == 0x18);
static_assert(offsetof(PassThread, exit) == 0x20);

// Statuses of a pass.
inline constexpr uint32_t kStatusPassNoThreads = 0x803FC0A2u;  // the host could not start its threads
inline constexpr uint32_t kStatusPassExited = 0x803FC0A3u;     // a worker gave up
inline constexpr uint32_t kStatusPdataState = 0x803FC0A4u;     // not loaded yet, or already finished
inline constexpr uint32_t kStatusPdataNoMemory = 0x803FC0A5u;

}  // namespace zyl
