// The parameter stage of a BY group: layout, parameter vector, streams, names, prior table, starting
// values and the posterior-sample table, then the sampler.
#include "design/param_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/coeff_prior.h"
#include "design/estimates.h"
#include "design/scale_cov_prior.h"
#include "design/subject_index.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "numerics/variates.h"
#include "rng/seeds.h"
#include "rng/rng_stream.h"
#include "records/zorvel_run_context.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

bool setup_stream(RngStream* s, int64_t seed) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->requested_seed = static_cast<double>(seed);
  return rv_stream_setup(s) == 0;
}

// A warning of the set-up: the group goes on with the code at least 4.
void warn(RunContext* ctx, int32_t number) {
  host_issue_message(kGroupZorvel, number);
  raise_code(ctx, 4);
}

// Starting values: least squares, scale 1, random effects 0 with each statement's INITIAL= values
// at the start of every subject's block, then the INIT mode.
// The start of the one dispersion of a model other than the normal identity-link one, from the
// rows at the least-squares start: the mean residual term (normal), its inverse (gamma), the
// moments (inverse Gaussian, negative binomial). Any row that cannot be evaluated leaves it at 1.
// A start of the right size keeps the optimiser's first steps in the region where the means are
// finite. A new distribution row with a dispersion needs its start here.
static_assert(kDistributionCount == 9, "a new distribution row needs its dispersion start here");
void dispersion_start(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  ResponseFamily* f = m->response_family;
  auto* data = ctx->partitioned_data;
  if (m->conjugate_normal || m->scale_count != 1 || !f || !data || !f->slots.inverse_link || !f->slots.deviance)
    return;
  const int32_t p = m->fixed_columns;
  const DataRowLayout layout = mdl_row_layout(ctx);
  const double* beta = m->parameters;
  f->weight = f->dispersion_multiplier = f->frequency = 1.0;
  f->parameter = f->has_dispersion && !is_missing(f->dispersion_input) ? f->dispersion_input : 1.0;
  double S1 = 0, S2 = 0, M = 0, Sd = 0;
  bool ok = true;
  pdata_rewind(data, kPdataRead);
  for (const double* row = pdata_next_row(data); row && ok; row = pdata_next_row(data)) {
    const double y = row[layout.response];
    if (is_missing(y)) continue;
    S1 += y;
    S2 += y * y;
    M += 1;
    double eta = layout.offset >= 0 ? row[layout.offset] : 0.0;
    for (int32_t j = 0; j < p; ++j) eta += row[j] * beta[j];
    const double mu = f->slots.inverse_link(eta);
    if (std::isnan(mu) || std::fabs(mu / 10.0) < 1.491668147e-154) {
      ok = false;
      break;
    }
    f->mean = mu;
    f->response = y;
    f->trials = layout.trials >= 0 ? row[layout.trials] : 1.0;
    const double d = f->slots.deviance(f);
    if (std::isnan(d)) ok = false;
    Sd += d;
  }
  pdata_close(data, 0);
  if (!ok || M <= 0) return;
  const double mean = S1 / M, v = (S2 - S1 * mean) / M;
  double& start = m->parameters[p];
  switch (m->dist) {
    case kDistNormal:
      if (Sd > 0) start = Sd / M;
      break;
    case kDistGamma:
      if (std::fabs(Sd) > 2.2250738585072014e-308) start = M / Sd;
      break;
    case kDistInvGaussian: {
      const double r = v / (mean * mean * mean);
      if (r > Sd / M) {
        start = Sd / M;
      } else if (std::fabs(v) > 2.2250738585072014e-308) {
        start = r;
      }
      break;
    }
    case kDistNegBinomial: {
      double k = 0.0;
      if (v > 0 && mean > 0 && v > mean)
        k = std::sqrt(v) > mean ? (std::sqrt(v) - mean) / (mean * mean) : (v - mean) / (mean * mean);
      start = k <= 0.0 || k > 1.0 ? 1.0 : k;
      break;
    }
    default:
      break;
  }
}

// The fixed-and-scale block of a model other than the normal identity-link one moved to the maximum
// of its likelihood within [-B, B] (the scale's lower bound 1e-8). 0, or the run's code after
// message 190.
int32_t optimise_start(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  const int32_t f = m->fixed_scale_count;
  if (m->conjugate_normal || f <= 0 || !ctx->start_optimizer) return 0;
  MemoryPool* pool = ctx->main_pool ? ctx->main_pool : ctx->group_pool;
  double* box = pool_take<double>(pool, static_cast<size_t>(2 * f));
  if (!box) return fail_with(ctx, 1016);
  const double B = ctx->inf_bound > 0.0 ? ctx->inf_bound : 1e15;
  StartBounds bounds{m->parameters, box, box + f, 0};
  for (int32_t k = 0; k < f; ++k) {
    bounds.lower[k] = -B;
    bounds.upper[k] = B;
  }
  if (m->scale_count > 0) bounds.lower[m->fixed_columns] = 1e-8;
  const int32_t rc = ctx->start_optimizer(ctx, &bounds);
  if (pool->free) pool->free(pool, box);
  if (rc != 0) {
    host_issue_message(kGroupZorvel, kMsgStartFailed);
    return fail_with(ctx, std::max(rc, 1012));
  }
  return 0;
}

int32_t start_values(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  const int32_t p = m->fixed_columns;
  double* v = m->parameters;
  for (int32_t k = 0; k < p && m->start_coefficients; ++k) v[k] = m->start_coefficients[k];
  if (m->scale_count > 0) v[p] = 1.0;
  // One variance per R-side group: each starts where the first does. (Blocks of several
  // parameters get their structure's own start in the sampler.)
  if (m->rside_params_per_group <= 1)
    for (int32_t k = 1; k < m->scale_count; ++k) v[p + k] = 1.0;
  dispersion_start(ctx);
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    if (r->init_count <= 0 || !r->init_values) continue;
    if (r->init_count > r->column_count) warn(ctx, kMsgInitLong);
    const int32_t n = std::min(r->init_count, r->column_count);
    for (int32_t s = 0; s < r->subject_count; ++s) {
      double* block = v + m->nonrandom_count + r->coef_offset + static_cast<int64_t>(s) * r->column_count;
      std::copy(r->init_values, r->init_values + n, block);
    }
  }
  if (p <= 0) return 0;
  if (m->init_mode == kInitPostMode) return optimise_start(ctx);
  if (m->init_mode == kInitPriorMode) {
    const double* mean = m->coeff_prior ? m->coeff_prior->mean : nullptr;
    for (int32_t k = 0; k < p; ++k) v[k] = mean ? mean[k] : 0.0;
  } else if (m->init_mode == kInitList && m->init_values) {
    int32_t L = m->init_count;
    if (L > p + m->scale_count) {
      warn(ctx, kMsgInitLong);
      L = p + m->scale_count;
    }
    if (L < p) {
      warn(ctx, kMsgInitShort);
      if (int32_t rc = optimise_start(ctx)) return rc;
    }
    std::copy(m->init_values, m->init_values + std::max(L, 0), v);
  }
  return 0;
}

}  // namespace

int64_t par_main_seed(int32_t seed) { return seed > 0 ? seed : static_cast<int64_t>(seed_clock31()); }

int64_t par_thread_seed(int64_t main_seed, int32_t thread) {
  // Not main_seed + thread: that gives thread 0 the main stream's numbers and makes runs with
  // neighbouring seeds share streams.
  return seed_derive(main_seed, kSeedKindPassThread, static_cast<uint64_t>(thread));
}

int32_t par_setup_group(RunContext* ctx) {
  if (int32_t rc = par_compute_layout(ctx)) return rc;
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  const int64_t T = m->total_params;
  m->parameters = pool_take<double>(pool, static_cast<size_t>(T + 1));
  m->main_stream = pool_take<RngStream>(pool, 1);
  const int32_t threads = std::max(ctx->nthreads, 1);
  m->thread_streams = m->parameters && m->main_stream ? pool_take<RngStream>(pool, static_cast<size_t>(threads)) : nullptr;
  if (!m->parameters || !m->main_stream || !m->thread_streams) return fail_with(ctx, 1016);
  // One effective seed for every stream, so a rerun with the seed that SYSRANDOM reports repeats
  // the whole chain.
  m->stream_seed = par_main_seed(ctx->seed);
  if (!setup_stream(m->main_stream, m->stream_seed)) return fail_with(ctx, 1016);
  for (int32_t i = 0; i < threads; ++i)
    if (!setup_stream(&m->thread_streams[i], par_thread_seed(m->stream_seed, i))) return fail_with(ctx, 1012);

  if (par_build_names(ctx)) return fail_with(ctx, 1012);

  const int32_t f = m->fixed_scale_count;
  if (f > 0) {
    m->prior_vector = pool_take<double>(pool, static_cast<size_t>(2 * f + 2));
    if (!m->prior_vector) return fail_with(ctx, 1016);
    if (par_setup_coeff_prior(ctx)) return fail_with(ctx, 1012);
  } else if (m->random_count > 0) {
    m->prior_vector = pool_take<double>(pool, 2);
    if (!m->prior_vector) return fail_with(ctx, 1016);
  }

  if (int32_t rc = start_values(ctx)) return rc;
  if (m->fixed_columns > 0 && m->print_init)
    if (int32_t rc = out_print_parameters_init(ctx)) return rc;

  if (ctx->dic) {
    auto* dic = pool_take<DicRecord>(pool, 1);
    double* sums = dic ? pool_take<double>(pool, static_cast<size_t>(T)) : nullptr;
    if (!dic || !sums) return fail_with(ctx, 1016);
    dic->parameter_sums = sums;
    dic->parameters = m->parameters;
    dic->parameter_count = static_cast<int32_t>(T);
    dic->run_context = ctx;
    ctx->dic_record = dic;
  }

  if (ctx->estimate_statements > 0) {
    if (int32_t rc = stmt_build_estimates(ctx)) return fail_with(ctx, std::max(rc, 1012));
  }
  if (int32_t rc = par_define_sample_columns(ctx)) return fail_with(ctx, std::max(rc, 1012));

  // The samplers describe the covariance priors before they run; until they land, here.
  if (m->scale_count > 0 || m->random_count > 0) par_describe_cov_priors(ctx);

  if (par_dump_requested()) {
    par_dump_start(ctx);
    stmt_dump_estimates(ctx);
  }

  // A normal identity-link model goes to its sampler, every other model to the generalized one.
  int32_t (*sampler)(RunContext*) = m->conjugate_normal ? ctx->normal_sampler : ctx->generalized_sampler;
  if (!sampler) host_log_line("ERROR: No sampler is bound for the model of this BY group.");
  if (const int32_t rc = sampler ? sampler(ctx) : -1) {
    host_issue_message(kGroupZorvel, kMsgNoSamples);
    return fail_with(ctx, std::max(rc, 1012));
  }
  if (par_dump_requested()) par_dump(ctx);
  return 0;
}

}  // namespace zyl
