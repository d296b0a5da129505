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

// A RANDOM statement some of whose subjects share an R-side block: their effects are coupled in
// their full conditional (through the block's R^-1), so each connected set of such subjects is
// drawn as one vector.
struct RsideCoupled {
  int32_t count = 0;                 // connected sets
  int32_t* start = nullptr;          // count + 1, into members
  int32_t* members = nullptr;        // each set's subjects, ascending
  int32_t* local = nullptr;          // per subject, its place in its set
  int32_t* block_start = nullptr;    // count + 1, into block_part and block_index
  int32_t* block_part = nullptr;     // the partition of each of a set's blocks
  int32_t* block_index = nullptr;    // the block's index in its partition
  int32_t* owner = nullptr;          // per set, the partition that draws it
};

// One partition's work for the coupled draws, sized by the largest set.
struct RsideCoupledWork {
  double* precision = nullptr;  // packed order width
  double* rhs = nullptr;        // width
  double* mean = nullptr;       // width
  double* draw = nullptr;       // width
  double* transformed = nullptr;  // width
  double* work = nullptr;       // smp_precision_draw_work(width)
  char* mask = nullptr;         // width
  int32_t* columns = nullptr;   // the columns a block touches, d q at most
  int32_t* seen = nullptr;      // per member of a set, the block that last listed it
  int32_t width = 0;
};

struct NormalRside {
  RsideState* state = nullptr;
  int32_t d = 0;
  RsideBlocks* blocks = nullptr;    // per partition
  RsideBlockWork* work = nullptr;   // per partition
  RsideCoupled** coupled = nullptr;     // per RANDOM statement; null: each block holds one subject
  RsideCoupledWork* coupled_work = nullptr;  // per partition, when some statement is coupled
};

// Makes the blocks, the work and the R-side state (through rside_state_from_group) of the chain's
// BY group, after the chain's statements and owners exist; the R-side parameters start at the
// structure's initial values. 0, STEP_NO_MEMORY, or 1012 (an R-side subject's rows in several
// partitions, which the row keys never give, is told in an ERROR).
[[nodiscard]] int32_t normal_rside_setup(NormalChain* chain, RunContext* ctx, MemoryPool* pool);

// Whether statement j's subjects share R-side blocks.
[[nodiscard]] inline bool normal_rside_coupled(const NormalRside* r, int32_t j) {
  return r && r->coupled && r->coupled[j];
}

// Statement `current`'s effects for the sets partition t draws: per set, the precision
// sum_b (Z_b' R_b^-1 Z_b) + diag(G^-1) and the right-hand side sum_b Z_b' R_b^-1 e_b over the set's
// blocks, e_b the rows' targets without this statement's effects, and one joint normal draw
// from the partition's stream into theta. False when a row or a block's covariance cannot be used.
[[nodiscard]] bool normal_rside_coupled_draws(NormalChain* chain, int32_t t);

// The fixed-effect pass of partition t over its blocks: missing responses drawn first, then
// X'R^-1 X and X'R^-1 r into the block. False when a row or a block's covariance cannot be used.
[[nodiscard]] bool normal_rside_equations(NormalChain* chain, int32_t t, DataPartition* part, NormalEquationsBlock* nb);

// Statement `current`'s sums Z'R^-1 Z and Z'R^-1 e over the blocks of partitions first .. last
// whose subject partition t draws. False as above.
[[nodiscard]] bool normal_rside_random_sums(NormalChain* chain, int32_t t, int32_t first, int32_t last);

}  // namespace zyl
