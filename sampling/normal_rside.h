// The normal chain with an R side of several covariance parameters per group: each partition's
// R-side subjects as blocks of rows in level order, and the block steps of the chain's passes.
// A block's rows are weighted by the inverse of its group's R_g at the levels the subject has
// (the group's R_g^-1 and its factor for a complete subject, a swept gathered sub-matrix
// otherwise), so an absent level is integrated out rather than filled in. A missing response is
// drawn from its normal distribution given the subject's other residuals.
#pragma once
#include <cstdint>

#include "host/abi/pdata.h"

namespace zyl {

struct NormalChain;
struct NormalEquationsBlock;
struct RsideState;
struct RunContext;
struct MemoryPool;

// One partition's R-side subjects; block k holds rows[start[k] .. start[k + 1]), sorted by level.
struct RsideBlocks {
  int32_t count = 0;
  int32_t* start = nullptr;   // count + 1
  int32_t* rows = nullptr;    // row indices within the partition
  int32_t* levels = nullptr;  // each row's REPEATED level
  int32_t* group = nullptr;   // per block, its R-side group
};

// One partition's work, sized once per BY group.
struct RsideBlockWork {
  double* gathered = nullptr;   // packed d
  double* precision = nullptr;  // packed d
  double* factor = nullptr;     // packed d
  double* residual = nullptr;   // d
  double* target = nullptr;     // d
  double* transformed = nullptr;  // max(p, q)
  double* sweep_row = nullptr;  // 2 d
  const double** row = nullptr;  // d
  char* mask = nullptr;         // d
};

struct NormalRside {
  RsideState* state = nullptr;
  int32_t d = 0;
  RsideBlocks* blocks = nullptr;    // per partition
  RsideBlockWork* work = nullptr;   // per partition
};

// Whether the chain cannot take this R side: an R-side subject's rows in several partitions, or
// rows of one R-side subject under several subjects of a RANDOM statement. Set by the set-up.
inline constexpr int32_t kRsideLayoutUnsupported = -7;

// Makes the blocks, the work and the R-side state (through rside_state_from_group) of the chain's
// BY group, after the chain's statements and owners exist; the R-side parameters start at the
// structure's initial values. 0, STEP_NO_MEMORY, kRsideLayoutUnsupported, or 1012.
[[nodiscard]] int32_t normal_rside_setup(NormalChain* chain, RunContext* ctx, MemoryPool* pool);

// The fixed-effect pass of partition t over its blocks: missing responses drawn first, then
// X'R^-1 X and X'R^-1 r into the block. False when a row or a block's covariance cannot be used.
[[nodiscard]] bool normal_rside_equations(NormalChain* chain, int32_t t, DataPartition* part, NormalEquationsBlock* nb);

// Statement `current`'s sums Z'R^-1 Z and Z'R^-1 e over the blocks of partitions first .. last
// whose subject partition t draws. False as above.
[[nodiscard]] bool normal_rside_random_sums(NormalChain* chain, int32_t t, int32_t first, int32_t last);

}  // namespace zyl
