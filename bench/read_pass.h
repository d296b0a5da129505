// The baseline of the sampler benchmarks: one read of every row of a partitioned data through a
// pass, each worker summing its partition's doubles as fast as the memory delivers them.
#pragma once
#include <cstdint>

#include "host/pdata.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "bench_check.h"
#include "sum_block.h"

namespace zyl_bench {

// The stand-in host's vxpdata instance, made once with a quiet log.
inline zyl::ExtensionInstance* vxpdata_instance() {
  static zyl::ExtensionInstance* inst = [] {
    zyl::host::environment_init();
    zyl::host::state().log.set_echo(false);
    return zyl::host::load_extension("vxpdata");
  }();
  return inst;
}

struct ReadBlock {
  int32_t partition;
  double sum;
};

inline void read_worker(void* block, void*) {
  auto* b = static_cast<ReadBlock*>(block);
  b->partition = zyl::pdata_thread_partition(block);
  const zyl::DataPartition* part =
      zyl::pdata_partition(*zyl::pdata_thread_control(block)->data, b->partition);
  const int64_t n = zyl::part_row_count(part);
  // The partition's rows lie in one block.
  b->sum = n > 0 ? sum_block(zyl::part_row(part, 0), n * part->row_stride) : 0.0;
}

inline void read_reduce(void* dst, void* src) {
  static_cast<ReadBlock*>(dst)->sum += static_cast<ReadBlock*>(src)->sum;
}

// One pass; the sum, so that the reads are not optimised away.
inline double read_rows(zyl::PartitionedData** d) {
  zyl::ParallelPassControl c;
  zyl::pdata_prepare_pass(&c, sizeof(ReadBlock), nullptr, d, &read_worker);
  c.reduce = &read_reduce;
  ZYL_BENCH_CHECK(zyl::pdata_run_pass(&c));
  const double sum = static_cast<ReadBlock*>(c.result_scratch)->sum;
  zyl::pdata_end_pass(&c);
  return sum;
}

}  // namespace zyl_bench
