// The No-U-Turn route of a RANDOM statement's covariance blocks: structures and priors without a
// conjugate draw (CS, AR(1), TOEP, ARMA(1,1), FA(1), HF, CSH, TOEPH, ANTE(1), banded UN,
// unstructured correlations, and every structure under COVPRIOR=UNIFORM, HALFCAUCHY or
// HALFNORMAL). Each GROUP= level has its own sampler and stream; an update per iteration takes the
// level's cross-products of the current random effects, makes one transition and leaves G_g and
// G_g^-1 for the next random-effect draws.
#pragma once
#include <cstdint>

#include "sampling/cov_objective.h"
#include "sampling/hmc_nuts.h"

namespace zyl {

struct MemoryPool;
struct RunContext;

struct GsideNuts {
  CovBlockShape shape;  // structure, q, band, P and the VC effects
  int32_t levels;       // GROUP= levels
  int32_t subject_count;
  const int32_t* subject_group;   // per subject its level; null: all level 0
  const int32_t* group_subjects;  // subjects per level
  double* theta;                  // the parameter vector
  int64_t cov_start;              // theta index of level 0's parameters
  int64_t coef_start;             // theta index of subject 0's random effects
  int32_t prior_kind;
  double prior_a, prior_b;
  // Per level, packed of order q.
  double* matrices;
  double* inverses;
  double* cross;
  CovBlockTarget target;
  CovBlockSampler* samplers;  // levels records
  int32_t current_level;
  int32_t failed_transitions;
};

// The NUTS settings of a statement's samplers.
struct GsideNutsSettings {
  int64_t base_seed;
  int32_t statement;
  double step_size;
  double target_accept;
  int32_t max_tree_depth;
  int32_t tuning_iterations;
};

// Arrays and samplers (into `samplers` when the caller set it to levels zeroed records); the
// caller has filled every field above them. Samplers start at theta's
// level blocks. 0; 1016 when memory runs out; 1012 when a sampler cannot be set up.
[[nodiscard]] int32_t gside_nuts_setup(GsideNuts* g, MemoryPool* pool, const GsideNutsSettings& settings);

// Statement j of the current BY group, set up with the group pool (into `samplers`, zeroed
// records of the statement's levels, when given).
[[nodiscard]] int32_t gside_nuts_from_statement(RunContext* ctx, int32_t j, GsideNuts* g,
                                  CovBlockSampler* samplers);

// One transition of level k given its cross-products S of the current random effects; G_g and
// G_g^-1 of the level (packed) go to G and G_inverse, the moved parameters to theta. 0, or -1
// when the level's G cannot be inverted (G, G_inverse and theta are then left as they were).
[[nodiscard]] int32_t gside_nuts_move_level(GsideNuts* g, int32_t level, int32_t iteration, const double* S,
                                            double* G, double* G_inverse);

// The objective of the current level (context a GsideNuts).
[[nodiscard]] int32_t gside_level_objective(const double* x, void* context, double* value, double* gradient);

}  // namespace zyl
