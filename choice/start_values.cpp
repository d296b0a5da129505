// Posterior-mode starting values of the coefficients by the host optimiser vxznlo (the one both
// procedures use): it minimises minus the log posterior under the INF= box, with the analytic
// gradient for the multinomial logit without RANDOM or bounds, derivative-free otherwise. The
// covariance of the solution is the inverse of minus the log posterior's Hessian, taken by
// differences at the optimum.
#include "choice/start_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "choice/log_posterior.h"
#include "choice/model_spec.h"
#include "choice/row_partitions.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/optimizer.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

constexpr int32_t kMsgStartSearchFailed = 234;
constexpr int32_t kMsgStartNotEvaluable = 236;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return static_cast<ChoiceModelSpec*>(ctx->model_spec); }
ChoiceStartSettings* settings_of(ChoiceRunContext* ctx) {
  return static_cast<ChoiceStartSettings*>(ctx->optimizer_settings);
}

// The coefficients the optimiser moves.
int32_t dimension(const ChoiceModelSpec* spec) { return spec->parameter_counts[1] - spec->free_lambda_count; }

bool has_bounds(const ChoiceRunContext* ctx) {
  const auto* t = static_cast<const RestrictTable*>(ctx->restrict_table);
  return ctx->restrict_present && t && t->inequality_count > 0;
}

// Minus the log posterior at the settings' start vector (the optimiser's current point).
double objective(ChoiceRunContext* ctx) {
  ChoiceStartSettings* s = settings_of(ctx);
  ctx->logpost_evaluated = 0;
  double value = s->log_posterior(s->start, s->user_data);
  // Under RESTRICT bounds the samplers move the free values, whose density carries the
  // transform's Jacobian: its mode is finite even when the bounded mode lies on a bound, and its
  // curvature there gives the random walk a proposal covariance of the right shape.
  if (has_bounds(ctx)) value += ch_smp_bounded_log_jacobian(ctx, s->start);
  s->last_value = value;
  s->evaluations += 1;
  return value;
}

// The gradient of the log posterior of the multinomial logit with respect to the coefficients.
void logit_gradient(ChoiceRunContext* ctx, const double* b, double* g) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t n = dimension(spec);
  std::fill(g, g + n, 0.0);
  std::vector<double> e;
  ch_for_each_set(ctx, [&](const DataPartition* part, int64_t begin, int64_t size) {
    const double* last = part_row(part, begin + size - 1);
    const double m = ch_post_set_multiplier(ctx, part_row(part, begin)[0]);
    e.assign(static_cast<size_t>(size), 0.0);
    double sum = 1;
    for (int64_t j = 0; j + 1 < size; ++j) {
      const double* row = part_row(part, begin + j);
      double d = 0;
      for (int32_t c = 0; c < n; ++c) d += (row[3 + c] - last[3 + c]) * b[c];
      e[static_cast<size_t>(j)] = d > kExpOverflow ? DBL_MAX : d < kExpUnderflow ? 0 : std::exp(d);
      sum += e[static_cast<size_t>(j)];
    }
    for (int64_t j = 0; j + 1 < size; ++j) {
      const double* row = part_row(part, begin + j);
      const double w = m * (row[shape.response] - e[static_cast<size_t>(j)] / sum);
      for (int32_t c = 0; c < n; ++c) g[c] += w * (row[3 + c] - last[3 + c]);
    }
    return true;
  });
  // The coefficient prior.
  switch (spec->prior_type) {
    case 1:
      for (int32_t c = 0; c < n; ++c) g[c] -= spec->common_precision * b[c];
      break;
    case 2:
    case 5:
      for (int32_t c = 0; c < n; ++c)
        g[c] -= spec->prior_precisions[c] * (b[c] - (spec->prior_type == 5 ? spec->prior_means[c] : 0));
      break;
    case 3:
    case 4: {
      std::vector<double> z(static_cast<size_t>(n));
      for (int32_t c = 0; c < n; ++c)
        z[static_cast<size_t>(c)] = b[c] - (spec->prior_type == 4 ? spec->prior_means[c] : 0);
      const auto* L = static_cast<const double*>(spec->prior_cholesky);
      pk_forward_solve(n, L, z.data());
      pk_back_solve(n, L, z.data());
      for (int32_t c = 0; c < n; ++c) g[c] -= z[static_cast<size_t>(c)];
      break;
    }
    default:
      break;
  }
}

// The rows' utilities at the coefficients b: false when one is not a finite number.
bool utilities_finite(ChoiceRunContext* ctx, const double* b, int32_t n) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t columns = std::min(n, shape.w - 1);
  bool finite = true;
  ch_for_each_set(ctx, [&](const DataPartition* part, int64_t begin, int64_t size) {
    for (int64_t j = begin; j < begin + size && finite; ++j) {
      const double* row = part_row(part, j);
      double u = 0;
      for (int32_t c = 0; c < columns; ++c) u += row[3 + c] * b[c];
      finite = std::isfinite(u);
    }
    return finite;
  });
  return finite;
}

}  // namespace

int32_t ch_smp_check_start(ChoiceRunContext* ctx, double* parameters) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const char* what = nullptr;
  if (spec->model_type == 3) {
    // The latent utilities are drawn around the rows' utilities.
    const int32_t n = spec->parameter_counts[1] - spec->parameter_counts[2];
    if (!utilities_finite(ctx, parameters, n)) what = "utility of the choice alternatives";
  } else if (spec->model_type == 1 || spec->model_type == 2) {
    // The evaluation leaves its values in the model; the sampler finds them as they were.
    const int32_t total = spec->parameter_counts[0];
    double* current = spec->current_parameters;
    const double slot = parameters[total], current_slot = current[total], log_value = spec->log_value;
    const uint8_t evaluated = ctx->logpost_evaluated;
    ctx->logpost_evaluated = 0;
    const double posterior = spec->model_type == 2 ? ch_post_host_log_posterior(parameters, ctx)
                                                   : ch_post_log_posterior(parameters, ctx);
    const double likelihood = spec->log_value;
    const double prior = posterior - likelihood;
    ctx->logpost_evaluated = evaluated;
    spec->current_parameters = current;
    spec->log_value = log_value;
    parameters[total] = slot;
    current[total] = current_slot;
    // An overflow inside the likelihood, or a lambda outside its range, scores -1e15.
    if (is_missing(likelihood) || !std::isfinite(likelihood) || likelihood <= kLogLikOverflow)
      what = "log likelihood";
    else if (is_missing(prior) || !std::isfinite(prior) || prior <= kLogLikOverflow)
      what = "log prior";
  }
  return what ? ch_smp_start_not_evaluable(ctx, what) : 0;
}

int32_t ch_smp_start_not_evaluable(ChoiceRunContext* ctx, const char* what) {
  host_issue_message(kGroupKestran, kMsgStartNotEvaluable, what);
  raise_code(ctx, STEP_SETUP_FAILED);
  return ctx->max_return_code;
}

int32_t ch_post_start_objective(OptimizerObject* o) {
  auto* ctx = static_cast<ChoiceRunContext*>(opt_user_data(o));
  const double value = objective(ctx);
  if (is_missing(value) || !std::isfinite(value)) return -1;
  opt_report_value(o, -value);
  return 0;
}

namespace {

int32_t gradient_callback(OptimizerObject* o) {
  auto* ctx = static_cast<ChoiceRunContext*>(opt_user_data(o));
  const double value = objective(ctx);
  if (is_missing(value) || !std::isfinite(value)) return -1;
  double* g = opt_gradient(o);
  logit_gradient(ctx, settings_of(ctx)->start, g);
  for (int32_t c = 0; c < opt_variable_count(o); ++c) g[c] = -g[c];
  opt_report_value(o, -value);
  return 0;
}

// Minus the Hessian of the log posterior at x by central differences (of the gradient when there
// is one, else of the values), inverted by sweeping; false when it is not positive definite.
bool solution_covariance(ChoiceRunContext* ctx, double* x, int32_t n, bool with_gradient, double* packed) {
  ChoiceStartSettings* s = settings_of(ctx);
  std::vector<double> H(static_cast<size_t>(n) * static_cast<size_t>(n)), gp(static_cast<size_t>(n)),
      gm(static_cast<size_t>(n));
  const double f0 = with_gradient ? 0 : objective(ctx);
  for (int32_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double h = 1e-4 * std::max(1.0, std::fabs(xi));
    if (with_gradient) {
      x[i] = xi + h;
      objective(ctx);
      logit_gradient(ctx, x, gp.data());
      x[i] = xi - h;
      objective(ctx);
      logit_gradient(ctx, x, gm.data());
      for (int32_t j = 0; j < n; ++j)
        H[static_cast<size_t>(i) * n + j] = -(gp[static_cast<size_t>(j)] - gm[static_cast<size_t>(j)]) / (2 * h);
    } else {
      for (int32_t j = 0; j <= i; ++j) {
        const double xj = x[j];
        const double k = 1e-4 * std::max(1.0, std::fabs(xj));
        auto f = [&](double di, double dj) {
          x[i] += di;
          x[j] += dj;
          const double v = objective(ctx);
          x[i] = xi;
          x[j] = xj;
          return v;
        };
        double second;
        if (i == j)
          second = (f(h, 0) - 2 * f0 + f(-h, 0)) / (h * h);
        else
          second = (f(h, k) - f(h, -k) - f(-h, k) + f(-h, -k)) / (4 * h * k);
        H[static_cast<size_t>(i) * n + j] = H[static_cast<size_t>(j) * n + i] = -second;
      }
    }
    x[i] = xi;
  }
  objective(ctx);
  (void)s;
  // Symmetrise into packed storage and invert.
  std::vector<char> mask(static_cast<size_t>(n) + 1, '0');
  std::vector<double> work(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j)
      packed[static_cast<int64_t>(i) * (i + 1) / 2 + j] =
          0.5 * (H[static_cast<size_t>(i) * n + j] + H[static_cast<size_t>(j) * n + i]);
  for (int32_t i = 0; i < n; ++i) {
    const double d = packed[static_cast<int64_t>(i) * (i + 1) / 2 + i];
    if (!(d > 0)) return false;
    sweep_pivot(packed, i, n, mask.data(), work.data(), 1e-12 * d);
    if (mask[static_cast<size_t>(i)] != '1') return false;
  }
  // Sweeping every pivot leaves the inverse itself (a positive definite covariance).
  return true;
}

}  // namespace

void ch_smp_write_start_covariance(const double* cov, int32_t n, int32_t lambdas, double* out) {
  const int32_t p = n + lambdas;
  std::fill(out, out + static_cast<int64_t>(p) * (p + 1) / 2, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j)
      out[static_cast<int64_t>(i) * (i + 1) / 2 + j] = cov[static_cast<int64_t>(i) * (i + 1) / 2 + j];
  for (int32_t k = n; k < p; ++k) out[static_cast<int64_t>(k) * (k + 1) / 2 + k] = 1.0;
}

int32_t ch_smp_optimize_start_values(ChoiceRunContext* ctx, ChoiceStartSettings* settings) {
  ChoiceModelSpec* spec = spec_of(ctx);
  ctx->optimizer_settings = settings;
  // A missing optimiser is a set-up failure (the host says which extension), not a lack of memory.
  ExtensionInstance* instance = opt_load_instance();
  if (!instance) {
    raise_code(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  }
  OptimizerObject* object = opt_create(instance);
  if (!object) {
    opt_release(&instance);
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  const int32_t n = dimension(spec);
  const bool with_gradient = spec->model_type == 1 && ctx->random_statements == 0 && !has_bounds(ctx);
  OptimizerProblem problem{};
  problem.n = n;
  problem.x = settings->start;
  problem.lower = settings->lower;
  problem.upper = settings->upper;
  problem.user_data = ctx;
  problem.singularity_tolerance = 1e-8;
  problem.objective = &ch_post_start_objective;
  problem.gradient = with_gradient ? &gradient_callback : nullptr;
  opt_configure(object, problem);
  if (settings->iteration_limit > 0) object->options->max_iterations = settings->iteration_limit;
  settings->evaluations = 0;
  const int32_t result = opt_run(object);
  if (result < 0) {
    opt_destroy(&object);
    opt_release(&instance);
    host_issue_message(kGroupKestran, kMsgStartSearchFailed);
    raise_code(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  }
  opt_finish_success(object);
  opt_destroy(&object);
  opt_release(&instance);

  // The covariance of the solution over the coefficients, then an identity for the free lambdas
  // in their own diagonal block.
  const int32_t lambdas = spec->free_lambda_count;
  const int32_t p = n + lambdas;
  std::vector<double> cov(static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2 + 1, 0.0);
  if (!solution_covariance(ctx, settings->start, n, with_gradient, cov.data())) {
    std::fill(cov.begin(), cov.end(), 0.0);
    for (int32_t i = 0; i < n; ++i) cov[static_cast<size_t>(i) * (i + 1) / 2 + i] = 1.0;
  }
  if (!settings->covariance) {
    MemoryPool* pool = ctx->run_pool;
    settings->covariance = static_cast<double*>(pool->allocate(
        pool, sizeof(double) * static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(p) * (p + 1) / 2, 1)),
        kPoolZeroFill));
    if (!settings->covariance) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->max_return_code;
    }
  }
  ch_smp_write_start_covariance(cov.data(), n, lambdas, settings->covariance);
  return 0;
}

}  // namespace zyl
