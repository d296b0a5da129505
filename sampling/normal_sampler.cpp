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

// Running mean and sum of squared deviations of the kept draws, for DEBUG=POST.
struct Moments {
  double* mean;
  double* m2;
  int64_t n;
  int64_t count = 0;
  void add(const double* x) {
    ++count;
    for (int64_t k = 0; k < n; ++k) {
      const double d = x[k] - mean[k];
      mean[k] += d / static_cast<double>(count);
      m2[k] += d * (x[k] - mean[k]);
    }
  }
};

// The ESTIMATE columns' moments, named by their labels.
void dump_estimate_moments(const RunContext* ctx, const Moments& s) {
  int64_t k = 0;
  for (int32_t e = 0; e < ctx->estimate_row_count && k < s.n; ++e) {
    const EstimateRows* r = ctx->estimate_rows[e];
    for (int column = 0; column < (r->exponentiate ? 2 : 1) && k < s.n; ++column, ++k) {
      const double sd = s.count > 1 ? std::sqrt(s.m2[k] / static_cast<double>(s.count - 1)) : 0.0;
      host_log_line("POST: ESTIMATE %.*s%s mean %.10g sd %.10g", static_cast<int>(r->label_length), r->label,
                    column ? " ExpMean" : "", s.mean[k], sd);
    }
  }
}

void dump_moments(const ModelSpec* m, const Moments& s) {
  host_log_line("POST: %lld kept draws", static_cast<long long>(s.count));
  for (int64_t k = 0; k < s.n; ++k) {
    std::string name;
    if (k < m->names.names.count) {
      const ParamNameEntry& e = m->names.names.entries[k];
      name.assign(e.text, static_cast<size_t>(std::max<int64_t>(e.length, 0)));
    } else {
      name = "theta" + std::to_string(k);
    }
    const double sd = s.count > 1 ? std::sqrt(s.m2[k] / static_cast<double>(s.count - 1)) : 0.0;
    host_log_line("POST: %s mean %.10g sd %.10g", name.c_str(), s.mean[k], sd);
  }
}

}  // namespace

bool smp_post_dump_requested() {
  int32_t length = 0;
  const char* text = host_option_text("DEBUG", &length);
  if (!text) return false;
  std::string up(text);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up.find("POST") != std::string::npos;
}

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
  double* moment_block = take<double>(pool, 2 * T);
  if (!arrays || !fp.work || !fp.mask || !sums || !moment_block) return fail(ctx, STEP_NO_MEMORY);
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

  const bool dump = smp_post_dump_requested();
  Moments moments{moment_block, moment_block + T, T};
  Moments estimate_moments{nullptr, nullptr, 0};
  if (dump && step.estimate_count > 0) {
    int64_t columns = 0;
    for (int32_t e = 0; e < ctx->estimate_row_count; ++e) columns += ctx->estimate_rows[e]->exponentiate ? 2 : 1;
    double* block = take<double>(pool, 3 * columns);
    if (!block) return fail(ctx, STEP_NO_MEMORY);
    estimate_moments = Moments{block, block + columns, columns};
    step.estimate_values = block + 2 * columns;
  }
  const int32_t nbi = std::max(ctx->nbi, 0), nmc = std::max(ctx->nmc, 0), thin = std::max(ctx->thin, 1);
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
    dump_moments(m, moments);
    if (step.estimate_values) dump_estimate_moments(ctx, estimate_moments);
  }
  if (step.table->ops && step.table->ops->finish && step.table->ops->finish(step.table) != 0) return fail(ctx, kFailed);
  return 0;
}

}  // namespace zyl
