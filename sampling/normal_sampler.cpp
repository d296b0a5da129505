#include "sampling/normal_sampler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "design/coeff_prior.h"
#include "design/estimates.h"
#include "design/param_names.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "numerics/packed_kernels.h"
#include "sampling/normal_fast_path.h"
#include "sampling/post_dump.h"
#include "sampling/store_estimates.h"
#include "sampling/store_step.h"
#include "shell/model_spec.h"
#include "shell/run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgBurnIn = 171;
constexpr int32_t kMsgSampling = 172;
constexpr int32_t kFailed = 1012;

template <typename T>
T* take(MemoryPool* pool, int64_t n) {
  return static_cast<T*>(pool->allocate(pool, sizeof(T) * static_cast<size_t>(std::max<int64_t>(n, 1)), kPoolZeroFill));
}

int32_t fail(RunContext* ctx, int32_t code) {
  raise_code(ctx, code);
  return ctx->highest_code;
}

// What this build cannot sample yet, or null when the conjugate path covers the model.
const char* unbuilt_part(const RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  if (m->random_count > 0 || m->repeated_spec) return "models with RANDOM or REPEATED statements";
  if (m->missing_responses > 0) return "models with missing responses";
  if (ctx->offset_variable) return "models with an OFFSET= variable";
  if (m->scale_count != 1) return "this residual structure";
  if (ctx->dic || ctx->logpost) return "the log densities that DIC and LOGPOST need";
  return nullptr;
}

}  // namespace

int32_t smp_run_normal_model(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  if (!m) return fail(ctx, kFailed);
  if (const char* part = unbuilt_part(ctx)) {
    host_log_line("NOTE: This build does not sample %s yet; the posterior sample holds the starting values alone.",
                  part);
    return kSamplerNotBuilt;
  }
  MemoryPool* pool = ctx->group_pool;
  const int32_t p = m->fixed_columns;
  const int32_t f = m->design_columns;
  const int64_t T = m->total_params;

  NormalFastPath fp;
  double* arrays = take<double>(pool, normal_fast_array_size(p));
  fp.work = take<double>(pool, normal_fast_work_size(std::max(p, f)));
  fp.mask = take<char>(pool, f + 2);
  double* sums = take<double>(pool, T);
  if (!arrays || !fp.work || !fp.mask || !sums) return fail(ctx, STEP_NO_MEMORY);
  normal_fast_carve(fp, p, arrays);
  if (p > 0 && (!m->cross_products || !m->swept_cross_products || !m->column_mask)) return fail(ctx, kFailed);
  if (p > 0 || f > 0) {
    if (normal_fast_setup(fp, m->cross_products, m->swept_cross_products, m->column_mask, f) != p)
      return fail(ctx, kFailed);
  } else if (m->cross_products) {
    fp.kr[0] = m->cross_products[0];  // y'y alone
  }

  // A normal coefficient prior: its precision and precision-weighted mean over the kept columns.
  const CoeffPriorSpec* prior = m->coeff_prior;
  if (p > 0 && prior && prior->form != kPriorFormConstant && prior->cov) {
    double* precision = take<double>(pool, pk_length(p) + p);
    if (!precision) return fail(ctx, STEP_NO_MEMORY);
    const bool has_mean = (prior->form == kPriorFormCovMean || prior->form == kPriorFormPrecisionsMean) && prior->mean;
    normal_fast_prior_precision(prior->cov, has_mean ? prior->mean : nullptr, p, precision,
                                has_mean ? precision + pk_length(p) : nullptr, fp.mask, fp.work);
    fp.prior_precision = precision;
    fp.prior_precision_mean = has_mean ? precision + pk_length(p) : nullptr;
  }
  fp.shape = m->scale_prior_shape != 0.0 ? 2.0 * m->scale_prior_shape : 4.0;
  fp.scale = m->scale_prior_scale != 0.0 ? 2.0 * m->scale_prior_scale : 4.0;
  fp.observations = m->observations_used;

  double* theta = m->parameters;
  // The chain's variance must start positive whatever the starting values said.
  if (!(theta[p] > 0.0)) theta[p] = 1.0;

  double log_likelihood = 0.0;
  StoreStep step{};
  step.table = static_cast<OutputTable*>(ctx->sample_table);
  step.theta = theta;
  step.n = T;
  step.p = p;
  step.no_imputed_columns = true;
  step.log_likelihood = &log_likelihood;
  step.parameter_sums = sums;
  step.scale_count = m->scale_count;
  step.fixed_scale_count = m->fixed_scale_count;
  step.nonrandom_count = m->nonrandom_count;
  if (!step.table) return fail(ctx, kFailed);
  if (smp_bind_estimates(ctx, pool, &step) != 0) return fail(ctx, STEP_NO_MEMORY);

  const int32_t nbi = std::max(ctx->nbi, 0), nmc = std::max(ctx->nmc, 0), thin = std::max(ctx->thin, 1);
  const bool dump = smp_post_dump_requested();
  PostMoments moments, estimate_moments;
  if (dump && smp_post_dump_setup(ctx, pool, &step, (nmc + thin - 1) / thin, &moments, &estimate_moments) != 0)
    return fail(ctx, STEP_NO_MEMORY);
  if (nbi >= 1) host_issue_message(kGroupZorvel, kMsgBurnIn);
  for (int32_t it = 1; it <= nbi; ++it) normal_fast_step(fp, theta, m->main_stream);
  if (nmc >= 1) host_issue_message(kGroupZorvel, kMsgSampling);
  double iteration = static_cast<double>(nbi) + 1.0;
  for (int32_t i = 0; i < nmc; ++i) {
    normal_fast_step(fp, theta, m->main_stream);
    if (i % thin != 0) continue;
    if (smp_store_draw(step, iteration) != 0) return fail(ctx, kFailed);
    if (dump) {
      moments.add(theta);
      if (step.estimate_values) estimate_moments.add(step.estimate_values);
    }
    iteration += thin;
  }
  if (dump) {
    moments.dump(m);
    if (step.estimate_values) smp_dump_estimate_moments(ctx, estimate_moments);
  }
  if (step.table->ops && step.table->ops->finish && step.table->ops->finish(step.table) != 0) return fail(ctx, kFailed);
  return 0;
}

}  // namespace zyl
