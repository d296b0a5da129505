/*
 * Moves the covariance parameters of each level by one No-U-Turn transition and turns the new
 * position into G and its inverse. A record is filled from a statement, then given its arrays and
 * one sampler per level; after that each move points the shared target at its level, runs that
 * level's sampler and copies the results out. The samplers call back into the objective with the
 * record as context, so they all read the one target. Two levels of the same record therefore
 * cannot be moved at the same time.
 */
#include "sampling/gside_nuts.h"

#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/prior_density.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Has to run before a level's transition, because the objective sees only what the target points
// at. Without per-level counts the single level holds all the subjects.
void select_level(GsideNuts* g, int32_t k) {
  const int64_t e = pk_length(g->shape.order);
  g->current_level = k;
  g->target.V = g->matrices + k * e;
  g->target.V_inverse = g->inverses + k * e;
  g->target.S = g->cross + k * e;
  g->target.subjects = g->group_subjects ? g->group_subjects[k] : g->subject_count;
}

}  // namespace

int32_t gside_level_objective(const double* x, void* context, double* value, double* gradient) {
  auto* g = static_cast<GsideNuts*>(context);
  return cov_block_objective(x, &g->target, value, gradient, false);
}

int32_t gside_nuts_setup(GsideNuts* g, MemoryPool* pool, const GsideNutsSettings& c) {
  const int32_t q = g->shape.order, P = g->shape.param_count, L = g->levels;
  const int64_t e = pk_length(q);
  // One allocation holds the matrices, inverses and cross-products of all levels, followed by the
  // objective's work area. For order 2 and 3 levels a packed matrix has 3 values, so the work area
  // starts at double 27.
  double* block = pool_take<double>(pool, 3 * L * e + cov_objective_work_doubles(q, P));
  char* mask = pool_take<char>(pool, q + 1);
  // The caller may hand in the records (the statement's own, whose pools the group's end destroys).
  if (!g->samplers) g->samplers = pool_take<CovBlockSampler>(pool, L);
  if (!block || !mask || !g->samplers) return STEP_NO_MEMORY;
  g->matrices = block;
  g->inverses = block + L * e;
  g->cross = block + 2 * L * e;
  g->target = CovBlockTarget{};
  g->target.shape = g->shape;
  g->target.prior_kind = g->prior_kind;
  g->target.prior_a = g->prior_a;
  g->target.singularity_tolerance = kCovSingularityTolerance;
  g->target.cholesky_tolerance = kCovCholeskyTolerance;
  cov_objective_carve(&g->target.work, block + 3 * L * e, mask, q, P);
  // Identity is its own inverse, so each pair agrees before the first move.
  for (int32_t k = 0; k < L; ++k) {
    pk_identity(g->matrices + k * e, q);
    pk_identity(g->inverses + k * e, q);
  }
  CovSamplerSettings s{};
  s.shape = g->shape;
  s.prior_kind = g->prior_kind;
  s.prior_a = g->prior_a;
  s.prior_b = g->prior_b;
  s.step_size = c.step_size;
  s.target_accept = c.target_accept;
  s.max_tree_depth = c.max_tree_depth;
  s.tuning_iterations = c.tuning_iterations;
  s.objective = &gside_level_objective;
  s.context = g;
  return cov_open_level_samplers(g->samplers, L, s, c.base_seed, 0, c.statement,
                                 g->theta + g->cov_start);
}

int32_t gside_nuts_move_level(GsideNuts* g, int32_t k, int32_t iteration, const double* S, double* G,
                              double* G_inverse) {
  const int32_t q = g->shape.order, P = g->shape.param_count;
  const int64_t e = pk_length(q);
  CovBlockSampler* s = &g->samplers[k];
  select_level(g, k);
  // The caller may have summed straight into this level's own cross-products; copying a buffer
  // onto itself with memcpy is undefined, so that case is skipped.
  if (S != g->target.S) std::memcpy(g->cross + k * e, S, sizeof(double) * static_cast<size_t>(e));
  // A failed transition is only counted; the move goes on from the position the sampler holds.
  if (hmc_nuts_transition(s, iteration) != 0) ++g->failed_transitions;
  // G is built from the sampler's final position, so it agrees with the parameters copied to theta
  // below.
  cov_block_build(g->shape, s->position, g->target.V, nullptr, true);
  // The inversion works in the record's own arrays, and nothing is copied out until it succeeds.
  // That is how a failure leaves the caller's matrices and theta untouched.
  if (cov_invert(g->target.V, g->target.V_inverse, q, g->target.work.mask, g->target.work.sweep_row,
                 kCovSingularityTolerance) != 0)
    return -1;
  std::memcpy(G, g->target.V, sizeof(double) * static_cast<size_t>(e));
  std::memcpy(G_inverse, g->target.V_inverse, sizeof(double) * static_cast<size_t>(e));
  if (!s->not_moved)
    std::memcpy(g->theta + g->cov_start + static_cast<int64_t>(k) * P, s->position,
                sizeof(double) * static_cast<size_t>(P));
  return 0;
}

int32_t gside_nuts_from_statement(RunContext* ctx, int32_t j, GsideNuts* g,
                                  CovBlockSampler* samplers) {
  ModelSpec* m = ctx->model_spec;
  const RandomEffectSpec* r = m->random_specs[j];
  // The record is cleared first, so the samplers pointer must be set after this; a null one makes
  // the setup allocate them.
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  g->samplers = samplers;
  g->shape = CovBlockShape{r->cov_type,
                           r->column_count,
                           r->band,
                           r->cov_param_count,
                           r->cov_type == COV_VC ? r->vc_effect_count : 0,
                           r->cov_type == COV_VC ? r->effect_ends : nullptr};
  g->levels = r->group_count > 0 ? r->group_count : 1;
  g->subject_count = r->subject_count;
  g->subject_group = g->levels > 1 ? r->subject_group : nullptr;
  g->group_subjects = g->levels > 1 ? r->group_subject_counts : nullptr;
  // theta is the model's own parameter vector, not a copy, so moves show up there at once.
  g->theta = m->parameters;
  g->cov_start = m->fixed_scale_count + r->cov_offset;
  g->coef_start = m->nonrandom_count + r->coef_offset;
  g->prior_kind = r->cov_prior_kind;
  g->prior_a = r->cov_prior_p1;
  g->prior_b = r->cov_prior_p2;
  GsideNutsSettings s{};
  s.base_seed = m->stream_seed;
  s.statement = j;
  s.step_size = r->nuts_stepsize;
  s.target_accept = r->nuts_delta;
  s.max_tree_depth = r->nuts_maxheight;
  // Without a positive tuning count of its own, the statement tunes for ctx->nbi iterations.
  s.tuning_iterations = r->nuts_ntu > 0 ? r->nuts_ntu : ctx->nbi;
  return gside_nuts_setup(g, ctx->group_pool, s);
}

}  // namespace zyl
