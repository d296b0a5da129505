#include "sampling/chain_evaluation.h"

#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "sampling/gside_update.h"
#include "sampling/posterior_model.h"
#include "shell/model_spec.h"
#include "shell/run_context.h"

namespace zyl {

bool smp_make_evaluation(RunContext* ctx, const GsideStatement* const* statements, double a, double b,
                         ChainEvaluation* ev) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  auto* random = pool_take<PosteriorRandom>(pool, m->random_count);
  if (!random || post_model_from_group(ctx, &ev->model, random) != 0) return false;
  const int32_t p = m->fixed_columns;
  double* factor = pool_take<double>(pool, pk_length(p) + p);
  if (!factor) return false;
  ev->model.coef_prior = post_coef_prior_view(m->coeff_prior, p, factor, factor + pk_length(p));
  ev->rside_scale = b;
  ev->model.rside_nu = a;
  ev->model.rside_scale = &ev->rside_scale;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    const GsideStatement& g = *statements[j];
    PosteriorRandom& pr = random[j];
    pr.mean = pool_take<double>(pool, g.q);
    if (!pr.mean) return false;
    pr.g_blocks = g.g_blocks;
    pr.prior.nu = g.nu;
    pr.prior.scale = g.prior_scale;
    pr.prior.a = r->cov_prior_p1;
    pr.prior.b = r->cov_prior_p2;
    pr.prior.c = r->cov_prior_p3;
    pr.prior.siw_scales = g.route == GsideRoute::kScaledWishart ? g.siw_scales : nullptr;
  }
  ev->model.work = pool_take<double>(pool, post_log_posterior_work_size(ev->model));
  if (!ev->model.work) return false;
  ev->store.model = &ev->model;
  ev->store.eval = &ev->eval;
  return true;
}

}  // namespace zyl
