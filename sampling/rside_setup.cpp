/*
 * Builds the state that the R-side update works on. rside_state_from_group fills the view, shape,
 * prior and streams from the run data and hands over to rside_state_setup, which carves the arrays
 * from one pool block, wires the covariance objective to them, gives the threads their buffers and
 * opens samplers where the structure needs them. The state holds pointers into itself, so it must
 * stay at one address from setup to release.
 */
#include "sampling/rside_setup.h"

#include <cstring>

#include "design/subject_index.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/prior_density.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// The update draws a precision with shape (n + nu) / 2 and rate (scale + sum) / 2, so an inverse
// gamma prior with shape 1.5 and scale 2 becomes nu = 3 and scale = 4. A zero prior value counts
// as not given. An unrestricted matrix with d = 3 then gets 6 for both.
void rside_prior(const ModelSpec* m, double* nu, double* scale) {
  const RepeatedSpec* r = m->repeated_spec;
  if (!r) {
    *nu = m->scale_prior_shape != 0.0 ? 2.0 * m->scale_prior_shape : 4.0;
    *scale = m->scale_prior_scale != 0.0 ? 2.0 * m->scale_prior_scale : 4.0;
    return;
  }
  const int32_t d = r->block_dimension > 0 ? r->block_dimension : 1;
  const bool small = r->cov_param_count <= 1 || (r->cov_type == COV_UN && r->band == 1);
  const double fallback = small ? 4.0 : d + 3.0;
  const double factor = r->cov_prior_kind == COVPRIOR_IGAMMA ? 2.0 : 1.0;
  *nu = r->cov_prior_p1 != 0.0 ? factor * r->cov_prior_p1 : fallback;
  *scale = r->cov_prior_p2 != 0.0 ? factor * r->cov_prior_p2 : fallback;
}

int32_t rside_state_setup(RsideState* st, MemoryPool* pool, const RsideNutsSettings& nuts) {
  const int32_t d = st->view.d, L = st->view.groups, P = st->shape.param_count;
  const int64_t dd = pk_length(d);
  // For d = 3 this is 72 doubles; the Wishart branch of cov_update_rside takes 27 of them for
  // three packed matrices and a dense one, which leaves 45 for the draw's own work.
  const int64_t scratch = 6 * static_cast<int64_t>(d) * d + 6 * d;  // the update's work
  // One block serves all the double arrays, so the carving below must use up exactly this sum:
  // with d = 3 and L = 2 it is 72 + 12 + 6 + 72 plus the objective's work.
  double* block =
      pool_take<double>(pool, 6 * L * dd + L * d * (d > 1 ? d - 1 : 1) + L * d + scratch +
                                  cov_objective_work_doubles(d, P > 0 ? P : 1));
  st->mask = pool_take<char>(pool, d + 1);
  st->others = pool_take<int32_t>(pool, d);
  if (!block || !st->mask || !st->others) return STEP_NO_MEMORY;
  double** arrays[] = {&st->r_blocks, &st->r_inverse_blocks, &st->r_inverse_factors,
                       &st->cross,    &st->cross2,           &st->inverses};
  for (double** a : arrays) {
    *a = block;
    block += L * dd;
  }
  st->cond_weights = block;
  block += L * d * (d > 1 ? d - 1 : 1);
  st->cond_sd = block;
  block += L * d;
  st->work = block;
  block += scratch;
  for (int32_t k = 0; k < L; ++k) {
    pk_identity(st->r_blocks + k * dd, d);
    pk_identity(st->r_inverse_blocks + k * dd, d);
    pk_identity(st->r_inverse_factors + k * dd, d);
    pk_identity(st->inverses + k * dd, d);
  }
  // The objective of the current group.
  st->target.shape = st->shape;
  st->target.singularity_tolerance = kCovSingularityTolerance;
  st->target.cholesky_tolerance = kCovCholeskyTolerance;
  cov_objective_carve(&st->target.work, block, st->mask, d, P > 0 ? P : 1);
  st->quadforms = QuadformPass{&st->view, 0, st->r_blocks, st->inverses, kCovSingularityTolerance};
  st->subject_form =
      CovSubjectForm{st->view.entries,      st->view.threads,   st->view.subject_group, 0,
                     st->view.level_stride, &cov_run_quadforms, &st->quadforms};

  // All threads get the size of the longest subject list: lists of 5, 9 and 7 give 9 slots each.
  int32_t slots = 1;
  for (int32_t t = 0; t < st->view.threads && st->view.entries; ++t)
    if (st->view.entries[t].subject_listed > slots) slots = st->view.entries[t].subject_listed;
  if (rside_thread_buffers(st->view, slots, pool) != 0) return STEP_NO_MEMORY;

  // Every R_k, its inverse and factor from the starting parameters.
  if (!rside_one_variance(*st)) {
    for (int32_t k = 0; k < L; ++k) rside_rebuild_group(st, k);
  }
  st->samplers = nullptr;
  if (!rside_uses_nuts(*st)) return 0;
  st->samplers = pool_take<CovBlockSampler>(pool, L);
  if (!st->samplers) return STEP_NO_MEMORY;
  CovSamplerSettings c{};
  c.shape = st->shape;
  c.rside = true;
  c.step_size = nuts.step_size;
  c.target_accept = nuts.target_accept;
  c.max_tree_depth = nuts.max_tree_depth;
  c.tuning_iterations = nuts.tuning_iterations;
  // The samplers share one objective and one context, so the group being evaluated is the one
  // select_group set last, and they can only be advanced one after another.
  c.objective = &rside_group_objective;
  c.context = st;
  return cov_open_level_samplers(st->samplers, L, c, nuts.base_seed, 1, 0, st->theta + st->first);
}

// Clearing the pointer makes a second call do nothing. A state zeroed by rside_state_from_group
// whose setup stopped before the samplers were made is likewise left alone.
void rside_state_release(RsideState* st) {
  if (!st->samplers) return;
  for (int32_t k = 0; k < st->view.groups; ++k) cov_sampler_close(&st->samplers[k]);
  st->samplers = nullptr;
}

int32_t rside_state_from_group(RunContext* ctx, RsideState* st, RsideRandom* random) {
  ModelSpec* m = ctx->model_spec;
  const RepeatedSpec* r = m->repeated_spec;
  const DataRowLayout layout = mdl_row_layout(ctx);
  std::memset(static_cast<void*>(st), 0, sizeof *st);
  RsideRows& v = st->view;
  v.rows = ctx->partitioned_data;
  v.p = m->fixed_columns;
  v.response = layout.response;
  v.offset = layout.offset;
  v.level = layout.repeated_level;
  v.subject = layout.repeated_subject;
  for (int32_t j = 0; j < m->random_count; ++j) {
    // The random coefficients are placed after the nonrandom ones: nonrandom_count 7 and
    // coef_offset 4 start subject 0 at theta[11].
    const RandomEffectSpec* re = m->random_specs[j];
    random[j] =
        RsideRandom{re->column_count, re->subject_position, m->nonrandom_count + re->coef_offset};
  }
  v.random = random;
  v.random_count = m->random_count;
  v.theta = m->parameters;
  v.d = r && r->block_dimension > 0 ? r->block_dimension : 1;
  v.groups = r && r->group_count > 0 ? r->group_count : 1;
  v.subject_count = r ? r->subject_count : 0;
  v.subject_group = r && v.groups > 1 ? r->subject_group : nullptr;
  v.entries = r ? r->thread_subjects : nullptr;
  v.level_stride = r ? r->column_count : 1;
  v.work = m->thread_work;
  v.threads = ctx->nthreads > 0 ? ctx->nthreads : 1;
  v.by_index = ctx->subjects_differ != 0;
  if (r) {
    st->shape = CovBlockShape{r->cov_type, v.d, r->band, r->cov_param_count, 0, nullptr};
  } else {
    st->shape = CovBlockShape{COV_VC, 1, kCovNoOrder, 1, 0, nullptr};
  }
  st->theta = m->parameters;
  // Group k's parameters begin at theta[first + k * param_count]: 5 fixed columns and 6 parameters
  // put group 1 at theta[11].
  st->first = m->fixed_columns;
  rside_prior(m, &st->nu, &st->scale);
  st->observations = m->observations_used;
  st->group_subjects = r ? r->group_subject_counts : nullptr;
  st->incomplete = r && r->incomplete_subjects != 0;
  st->main_stream = m->main_stream;
  st->thread_streams = m->thread_streams;
  RsideNutsSettings nuts{};
  nuts.base_seed = m->stream_seed;
  if (r) {
    nuts.step_size = r->nuts_stepsize;
    nuts.target_accept = r->nuts_delta;
    nuts.max_tree_depth = r->nuts_maxheight;
    // Without a positive count of its own the sampler tunes over ctx->nbi iterations.
    nuts.tuning_iterations = r->nuts_ntu > 0 ? r->nuts_ntu : ctx->nbi;
  }
  return rside_state_setup(st, ctx->group_pool, nuts);
}

}  // namespace zyl
