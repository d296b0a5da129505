// The R-side state of a BY group: the RsideState of the normal model read from the RunContext
// (rows, subjects, parameters, prior, streams) and its arrays, thread buffers and, for the
// structures without a conjugate draw, one No-U-Turn sampler per R group.
#pragma once
#include <cstdint>

#include "sampling/rside_update.h"

namespace zyl {

struct MemoryPool;
struct RunContext;
struct ModelSpec;

// The R side's prior: nu and the scale value of S_R = scale I. Without REPEATED: 2 x the scale
// prior's shape and scale (4 when zero). With REPEATED: the COVPRIOR= values, doubled for an
// inverse gamma prior, defaulting to 4 for one variance and UN(1), else d + 3.
void rside_prior(const ModelSpec* model, double* nu, double* scale);

// The NUTS settings of the R groups' samplers.
struct RsideNutsSettings {
  int64_t base_seed;
  double step_size;
  double target_accept;
  int32_t max_tree_depth;
  int32_t tuning_iterations;
};

// Makes the state's arrays (every R_k the identity), the threads' buffers and, when the
// structure needs them, the samplers starting at theta's group blocks. The caller has filled
// view, shape, theta, first, nu, scale, observations, group_subjects, incomplete and the streams.
// 0; 1016 when memory runs out; 1012 when a sampler cannot be set up.
[[nodiscard]] int32_t rside_state_setup(RsideState* state, MemoryPool* pool, const RsideNutsSettings& nuts);

// The state of the current BY group's normal model, from its RunContext; random holds one
// RsideRandom per RANDOM statement (kept by the caller). Then rside_state_setup with the group
// pool. 0, 1016 or 1012.
[[nodiscard]] int32_t rside_state_from_group(RunContext* ctx, RsideState* state, RsideRandom* random);

// Destroys the samplers' pools (the arrays belong to the group pool).
void rside_state_release(RsideState* state);

}  // namespace zyl
