// The mixed-model procedure's model record, as far as the run driver releases it.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

// One covariance block of a RANDOM statement's sampler; each owns a work pool.
struct CovBlockSampler {
  MemoryPool* pool;
};

// The second per-effect buffer record: its second field holds one block of the group pool.
struct EffectBufferRecord {
  void* owner;
  void* buffer;
};

struct RandomEffectSpec {
  CovBlockSampler* cov_blocks;
  int32_t cov_block_count;
  EffectBufferRecord* buffer_record;
};

// A worker thread's work record.
struct ThreadWork {
  void* buffer;
};

struct ModelSpec {
  uint8_t posterior_table_flag;
  int32_t random_count;
  RandomEffectSpec** random_effects;
  ThreadWork** thread_work;
};

}  // namespace zyl
