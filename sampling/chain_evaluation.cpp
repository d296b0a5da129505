/*
 * Prepares the scoring of stored draws and, once the chain has ended, turns the accumulated sums
 * into DIC or posterior means. The evaluation is built first, because the store step takes a
 * pointer into it as the context of its scoring callback. While the chain runs, both look at the
 * chain's own arrays instead of copies. The parameter sums bound to the step are what the
 * finishing call later divides by the kept count.
 */
#include "sampling/chain_evaluation.h"

#include <algorithm>
#include <vector>

#include "design/param_setup.h"
#include "design/sample_table.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "sampling/dic.h"
#include "sampling/dic_rside.h"
#include "sampling/gside_update.h"
#include "sampling/posterior_model.h"
#include "sampling/store_estimates.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

bool smp_make_evaluation(RunContext* ctx, const GsideStatement* const* statements, double a, double b,
                         ChainEvaluation* ev) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  auto* random = pool_take<PosteriorRandom>(pool, m->random_count);
  if (!random || post_model_from_group(ctx, &ev->model, random) != 0) return false;
  const int32_t p = m->fixed_columns;
  // One block serves two uses: the packed factor, then p more doubles behind it. For p = 3 that is
  // 6 + 3 = 9.
  double* factor = pool_take<double>(pool, pk_length(p) + p);
  if (!factor) return false;
  ev->model.coef_prior = post_coef_prior_view(m->coeff_prior, p, factor, factor + pk_length(p));
  ev->rside_scale = b;
  ev->model.rside_nu = a;
  // The model points back into ev, as ev->store does below, so ev must stay at its address; a copy
  // would still refer to the original.
  ev->model.rside_scale = &ev->rside_scale;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    const GsideStatement& g = *statements[j];
    PosteriorRandom& pr = random[j];
    pr.mean = pool_take<double>(pool, g.q);
    if (!pr.mean) return false;
    // Shares the chain's G blocks, so each evaluation sees their current values.
    pr.g_blocks = g.g_blocks;
    pr.prior.nu = g.nu;
    pr.prior.scale = g.prior_scale;
    pr.prior.a = r->cov_prior_p1;
    pr.prior.b = r->cov_prior_p2;
    pr.prior.c = r->cov_prior_p3;
    pr.prior.siw_scales = g.route == GsideRoute::kScaledWishart ? g.siw_scales : nullptr;
  }
  // The size is computed from the model, so this comes after the priors and blocks are set.
  ev->model.work = pool_take<double>(pool, post_log_posterior_work_size(ev->model));
  if (!ev->model.work) return false;
  ev->store.model = &ev->model;
  ev->store.eval = &ev->eval;
  return true;
}

bool smp_make_store_step(RunContext* ctx, ChainEvaluation& ev, const double* imputed, double* log_likelihood,
                         StoreStep* step) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  DicRecord* dic = ctx->dic_record;
  // With a DicRecord the sums must live there, where the DIC computation finds them after the
  // chain.
  double* sums = dic ? dic->parameter_sums : pool_take<double>(pool, m->total_params);
  if (!sums) return false;
  step->table = ctx->sample_table;
  step->theta = m->parameters;
  step->n = m->total_params;
  step->p = m->fixed_columns;
  step->imputed = imputed;
  step->imputed_count = m->missing_responses;
  step->no_imputed_columns = !imputed || m->no_imputed_columns;
  step->dic = ctx->dic != 0;
  step->keep_log_densities = ctx->logpost != 0;
  step->evaluate = &store_evaluate_posterior;
  step->evaluate_context = &ev.store;
  step->log_likelihood = log_likelihood;
  step->dic_loglik_sum = dic ? &dic->loglik_sum : nullptr;
  step->parameter_sums = sums;
  step->scale_count = m->scale_count;
  step->fixed_scale_count = m->fixed_scale_count;
  step->gside_sums = m->random_count > 0 && (m->g_requested || m->gcorr_requested);
  step->gside_param_count = m->gside_param_count;
  step->nonrandom_count = m->nonrandom_count;
  return smp_bind_estimates(ctx, pool, step) == 0;
}

int32_t smp_finish_chain(RunContext* ctx, DicRecord* dic, ChainEvaluation& ev, const StoreStep& step,
                         int32_t kept, bool dump, RsideState* rside) {
  // Recorded before the early return, so a chain without kept draws reports zero.
  ctx->kept_draws = kept;
  if (kept == 0) {
    // Nothing to average.
    host_log_line("NOTE: No draw was kept, so no posterior mean or DIC is computed.");
    return 0;
  }
  if (dic) {
    dic->kept_draws = kept;
    dic->parameter_count = static_cast<int32_t>(step.n);
    dic->parameters = step.theta;
    dic->run_context = ctx;
    if (rside) {
      DicFigures f{};
      // Needs the raw sums together with kept, so the division into means comes only afterwards;
      // on failure the sums are left undivided.
      if (post_compute_dic_rside(rside, step.theta, step.parameter_sums, step.n, kept, dic->loglik_sum, &f) != 0)
        return -1;
      for (int64_t k = 0; k < step.n; ++k) step.parameter_sums[k] /= kept;
      // The slot after the last parameter receives the log-likelihood at the posterior means, so
      // theta needs n + 1 doubles. A d_mean of 200 stores -100.
      step.theta[step.n] = -0.5 * f.d_mean;
      // Replaces the sum by the mean deviance, so this branch cannot be run twice on one record.
      dic->loglik_sum = f.dbar;
      dic->d_mean = f.d_mean;
      dic->pd = f.pd;
      dic->dic = f.dic;
    } else if (post_compute_dic(dic, ev.model, &ev.eval) != 0) {
      return -1;
    }
    if (dump)
      host_log_line("POST: Dbar %.10g Dmean %.10g pD %.10g DIC %.10g", dic->loglik_sum, dic->d_mean, dic->pd, dic->dic);
    return 0;
  }
  // Without DIC only the G-side range is averaged: with 4 fixed and scale parameters and 3 G-side
  // ones, indices 4 to 6. The other sums stay totals.
  if (step.gside_sums)
    for (int64_t k = step.fixed_scale_count; k < step.fixed_scale_count + step.gside_param_count; ++k)
      step.parameter_sums[k] /= kept;
  return 0;
}

// Blocks follow the parameter order: p coefficients, residual parameters up to n, G-side
// covariances from n, then random coefficients from nonrandom_count. Each must match what the
// sampler moves together.
void smp_warn_unmoved_blocks(RunContext* ctx, OutputTable* table) {
  const ModelSpec* m = ctx->model_spec;
  std::vector<SampleBlock> blocks;
  const int32_t p = m->fixed_columns, n = m->fixed_scale_count;
  if (m->conjugate_normal) {
    // The coefficients and each residual group are drawn apart.
    if (p > 0) blocks.push_back({0, p});
    // At least 1, since a zero step would never end the loop below. With p = 3, n = 8 and per = 2
    // the blocks start at 3, 5 and 7, the last cut to length 1.
    const int32_t per = std::max(m->rside_params_per_group, 1);
    for (int64_t k = p; k < n; k += per) blocks.push_back({k, std::min<int64_t>(per, n - k)});
  } else if (n > 0) {
    blocks.push_back({0, n});  // one Metropolis block
  }
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    for (int32_t g = 0; g < r->group_count; ++g)
      blocks.push_back({n + r->cov_offset + static_cast<int64_t>(g) * r->cov_param_count, r->cov_param_count});
    // One block spans every subject of the statement: 2 columns and 50 subjects give 100
    // coefficients.
    blocks.push_back({m->nonrandom_count + r->coef_offset, static_cast<int64_t>(r->column_count) * r->subject_count});
  }
  if (warn_unmoved_blocks(table, blocks.data(), static_cast<int32_t>(blocks.size())) > 0)
    raise_code(ctx, STEP_WARNING);
}

}  // namespace zyl
