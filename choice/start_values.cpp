// Posterior-mode starting values of the coefficients by the host optimiser vxznlo (the one both
// procedures use): it minimises minus the log posterior under the INF= box, with the analytic
// gradient for the multinomial logit without RANDOM or bounds, derivative-free otherwise. The
// covariance of the solution is the inverse of minus the log posterior's Hessian, taken by
// differences at the optimum.
#include "choice/start_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "choice/log_posterior.h"
#include "records/kestran_model_spec.h"
#include "choice/row_partitions.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/optimizer.h"
#include "host/pool_take.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

constexpr int32_t kMsgStartSearchFailed = 234;
constexpr int32_t kMsgStartNotEvaluable = 236;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
ChoiceStartSettings* settings_of(ChoiceRunContext* ctx) {
  return ctx->optimizer_settings;
}

// The coefficients the optimiser moves.
int32_t dimension(const ChoiceModelSpec* spec) { return spec->parameter_counts[1] - spec->free_lambda_count; }

bool has_bounds(const ChoiceRunContext* ctx) {
  const auto* t = ctx->restrict_table;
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

// The search's work area, one run-pool block: the gradient's set terms (as many as the largest
// set has rows) and prior residuals, then the Hessian, the two gradients around a point, the
// sweep's work and the packed covariance, and last the sweep's pivot marks.
struct Scratch {
  double* e;
  double* z;
  double* H;
  double* gp;
  double* gm;
  double* work;
  double* cov;
  char* mask;

  static int64_t doubles(int64_t largest, int64_t n) {
    return largest + n + n * n + 3 * n + n * (n + 1) / 2 + 1 + (n + 1 + 7) / 8;
  }
  Scratch(double* block, int64_t largest, int64_t n)
      : e(block),
        z(e + largest),
        H(z + n),
        gp(H + n * n),
        gm(gp + n),
        work(gm + n),
        cov(work + n),
        mask(reinterpret_cast<char*>(cov + n * (n + 1) / 2 + 1)) {}
};

int64_t largest_set(ChoiceRunContext* ctx) {
  int64_t largest = 0;
  ch_for_each_set(ctx, [&](const DataPartition*, int64_t, int64_t size) {
    largest = std::max(largest, size);
    return true;
  });
  return largest;
}

// The gradient of the log posterior of the multinomial logit with respect to the coefficients.
void logit_gradient(ChoiceRunContext* ctx, const double* b, double* g, const Scratch& w) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t n = dimension(spec);
  std::fill(g, g + n, 0.0);
  double* e = w.e;
  ch_for_each_set(ctx, [&](const DataPartition* part, int64_t begin, int64_t size) {
    const double* last = part_row(part, begin + size - 1);
    const double m = ch_post_set_multiplier(ctx, part_row(part, begin)[0]);
    std::fill(e, e + size, 0.0);
    double sum = 1;
    for (int64_t j = 0; j + 1 < size; ++j) {
      const double* row = part_row(part, begin + j);
      double d = 0;
      for (int32_t c = 0; c < n; ++c) d += (row[3 + c] - last[3 + c]) * b[c];
      e[j] = d > kExpOverflow ? DBL_MAX : d < kExpUnderflow ? 0 : std::exp(d);
      sum += e[j];
    }
    for (int64_t j = 0; j + 1 < size; ++j) {
      const double* row = part_row(part, begin + j);
      const double weight = m * (row[shape.response] - e[j] / sum);
      for (int32_t c = 0; c < n; ++c) g[c] += weight * (row[3 + c] - last[3 + c]);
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
      double* z = w.z;
      for (int32_t c = 0; c < n; ++c) z[c] = b[c] - (spec->prior_type == 4 ? spec->prior_means[c] : 0);
      const auto* L = spec->prior_cholesky;
      pk_forward_solve(n, L, z);
      pk_back_solve(n, L, z);
      for (int32_t c = 0; c < n; ++c) g[c] -= z[c];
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
                                                   : ch_post_fixed_log_posterior(parameters, ctx);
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
  ChoiceStartSettings* s = settings_of(ctx);
  logit_gradient(ctx, s->start, g, *static_cast<const Scratch*>(s->work));
  for (int32_t c = 0; c < opt_variable_count(o); ++c) g[c] = -g[c];
  opt_report_value(o, -value);
  return 0;
}

// Minus the Hessian of the log posterior at x by central differences (of the gradient when there
// is one, else of the values), inverted by sweeping; false when it is not positive definite.
bool solution_covariance(ChoiceRunContext* ctx, double* x, int32_t n, bool with_gradient, const Scratch& w) {
  double* H = w.H;
  double* gp = w.gp;
  double* gm = w.gm;
  double* packed = w.cov;
  const double f0 = with_gradient ? 0 : objective(ctx);
  for (int32_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double h = 1e-4 * std::max(1.0, std::fabs(xi));
    if (with_gradient) {
      x[i] = xi + h;
      objective(ctx);
      logit_gradient(ctx, x, gp, w);
      x[i] = xi - h;
      objective(ctx);
      logit_gradient(ctx, x, gm, w);
      for (int32_t j = 0; j < n; ++j)
        H[static_cast<int64_t>(i) * n + j] = -(gp[j] - gm[j]) / (2 * h);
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
        H[static_cast<int64_t>(i) * n + j] = H[static_cast<int64_t>(j) * n + i] = -second;
      }
    }
    x[i] = xi;
  }
  objective(ctx);
  // Symmetrise into packed storage and invert.
  char* mask = w.mask;
  std::fill(mask, mask + n + 1, '0');
  std::fill(w.work, w.work + n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j)
      packed[static_cast<int64_t>(i) * (i + 1) / 2 + j] =
          0.5 * (H[static_cast<int64_t>(i) * n + j] + H[static_cast<int64_t>(j) * n + i]);
  for (int32_t i = 0; i < n; ++i) {
    const double d = packed[static_cast<int64_t>(i) * (i + 1) / 2 + i];
    if (!(d > 0)) return false;
    sweep_pivot(packed, i, n, mask, w.work, 1e-12 * d);
    if (mask[i] != '1') return false;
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
  const int32_t n = dimension(spec);
  // Given back, and forgotten by the settings, on every way out.
  struct Block {
    MemoryPool* pool;
    ChoiceStartSettings* settings;
    double* p = nullptr;
    ~Block() {
      settings->work = nullptr;
      if (p) pool->free(pool, p);
    }
  } block{ctx->run_pool, settings};
  const int64_t largest = largest_set(ctx);
  block.p = pool_take<double>(block.pool, Scratch::doubles(largest, n));
  if (!block.p) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  const Scratch w(block.p, largest, n);
  settings->work = &w;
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
  double* cov = w.cov;
  if (!solution_covariance(ctx, settings->start, n, with_gradient, w)) {
    std::fill(cov, cov + static_cast<int64_t>(n) * (n + 1) / 2 + 1, 0.0);
    for (int32_t i = 0; i < n; ++i) cov[static_cast<int64_t>(i) * (i + 1) / 2 + i] = 1.0;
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
  ch_smp_write_start_covariance(cov, n, lambdas, settings->covariance);
  return 0;
}

}  // namespace zyl
