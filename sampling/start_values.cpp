#include "sampling/start_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/optimizer.h"
#include "host/pdata.h"
#include "records/run_options.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_normal.h"
#include "sampling/posterior_model.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr double kStartTolerance = 1.110223024625157e-12;
constexpr int32_t kMsgStartNotEvaluable = 906;

// What the callbacks evaluate: the group's model and the buffers of one evaluation. The optimiser
// works on scaled variables u = x * scale, so that a covariate measured in thousands and one in
// thousandths give it steps of the same size; the model sees x.
struct StartProblem {
  RunContext* ctx;
  PosteriorModel model{};
  std::vector<PosteriorRandom> random;
  std::vector<double> work, gradient, hessian;
  std::vector<double> scaled, scale, lower, upper;
};

StartProblem* problem_of(OptimizerObject* o) { return static_cast<StartProblem*>(opt_user_data(o)); }

int32_t evaluate(OptimizerObject* o, bool with_gradient) {
  StartProblem* s = problem_of(o);
  PosteriorEval e{};
  e.with_gradient = with_gradient;
  e.with_priors = false;
  e.gradient = with_gradient ? s->gradient.data() : nullptr;
  e.hessian = with_gradient ? s->hessian.data() : nullptr;
  double loglik = 0.0;
  double* theta = s->ctx->model_spec->parameters;
  const int32_t n = opt_variable_count(o);
  for (int32_t k = 0; k < n; ++k) theta[k] = s->scaled[static_cast<size_t>(k)] / s->scale[static_cast<size_t>(k)];
  if (post_log_posterior(theta, s->model, &e, &loglik) != 0) return -1;
  opt_report_value(o, -loglik);
  if (with_gradient) {
    double* g = opt_gradient(o);
    for (int32_t k = 0; k < n; ++k) g[k] = -s->gradient[static_cast<size_t>(k)] / s->scale[static_cast<size_t>(k)];
  }
  return 0;
}

// Scales from the curvature at the start: 1 / sqrt of the diagonal of minus the log-likelihood's
// Hessian is each coefficient's standard error, the natural unit of its steps. 1 where the
// curvature is not usable (the start cannot be evaluated, or the direction is flat).
void set_scales(StartProblem& s, int32_t n) {
  s.scale.assign(static_cast<size_t>(n), 1.0);
  PosteriorEval e{};
  e.with_gradient = true;
  e.with_priors = false;
  e.gradient = s.gradient.data();
  e.hessian = s.hessian.data();
  double loglik = 0.0;
  if (post_log_posterior(s.ctx->model_spec->parameters, s.model, &e, &loglik) != 0 || !std::isfinite(loglik)) return;
  for (int32_t k = 0; k < n; ++k) {
    const double h = std::fabs(s.hessian[static_cast<size_t>(pk_offset(k, k))]);
    if (std::isfinite(h) && h > 0.0 && std::isfinite(std::sqrt(h))) s.scale[static_cast<size_t>(k)] = std::sqrt(h);
  }
}

// The scaled start and box from the model's parameters and the caller's bounds.
void scale_in(StartProblem& s, const StartBounds* bounds, int32_t n) {
  const double* theta = s.ctx->model_spec->parameters;
  for (int32_t k = 0; k < n; ++k) {
    const auto i = static_cast<size_t>(k);
    s.scaled[i] = theta[k] * s.scale[i];
    s.lower[i] = bounds->lower ? bounds->lower[k] * s.scale[i] : -HUGE_VAL;
    s.upper[i] = bounds->upper ? bounds->upper[k] * s.scale[i] : HUGE_VAL;
  }
}

// log x, continued linearly below 1e-13 so that a mean of 0 or 1 still gives a number.
double lg(double x) { return x > 1e-13 ? std::log(x) : -29.933606208922594 + (x - 1e-13) / 1e-13; }

// The ERROR of a start at which the model cannot be evaluated, naming what could not be.
int32_t start_not_evaluable(RunContext* ctx, const char* what) {
  host_issue_message(kGroupZorvel, kMsgStartNotEvaluable, what);
  return fail_with(ctx, STEP_SETUP_FAILED);
}

// Every row's linear predictor at theta: false when one is not a finite number (the likelihood's
// floors would hide it).
bool linear_predictors_finite(const PosteriorModel& model, const double* theta) {
  PartitionedData* data = model.rows;
  for (int32_t i = 0; data && i < data->partition_count; ++i) {
    const DataPartition* part = pdata_partition(data, i);
    const int64_t rows = part ? part_row_count(part) : 0;
    for (int64_t j = 0; j < rows; ++j) {
      double eta = 0.0;
      if (post_row_eta(model, theta, part_row(part, j), &eta) && !std::isfinite(eta)) return false;
    }
  }
  return true;
}

}  // namespace

int32_t post_start_objective(OptimizerObject* optimizer) { return evaluate(optimizer, false); }
int32_t post_start_gradient(OptimizerObject* optimizer) { return evaluate(optimizer, true); }

// The intercept's start on each link's scale: a new link row needs its case here.
static_assert(kLinkCount == 8, "a new link row needs its start here");

void smp_closed_form_start(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  double* theta = m->parameters;
  const int32_t p = m->fixed_columns;
  for (int32_t k = 0; k < p; ++k) theta[k] = 0.0;
  auto* data = ctx->partitioned_data;
  const double rows = data ? static_cast<double>(data->row_count) : 0.0;
  const double N = rows - m->missing_responses;
  const auto* response = ctx->response_count > 0 ? ctx->responses : nullptr;
  const double total = response ? response->response_total : 0.0;
  const double ybar = N > 0 ? total / N : 0.0;
  double s2 = 0.0;
  if (m->scale_count > 0 && N > 0 && m->cross_products)
    s2 = (m->cross_products[m->cross_last] - total * ybar) / N;
  if (p > 0) {
    double b0 = 0.0;
    const bool inside = ybar > 0.0 && ybar < 1.0;
    switch (m->link) {
      case kLinkIdentity:
        b0 = ybar;
        break;
      case kLinkLog:
        b0 = ybar > 0.0 ? lg(ybar) : 0.0;
        break;
      case kLinkLogit:
        b0 = ybar > 0.0 ? lg(ybar / (1.0 - ybar)) : 0.0;
        break;
      case kLinkProbit:
        b0 = inside ? num_normal_quantile(ybar) : 0.5;
        break;
      case kLinkLogLog:
        b0 = inside ? -lg(-lg(ybar)) : 0.0;
        break;
      case kLinkCLogLog: {
        const double c = 1.0 - ybar;
        const double inner = c > 1e-13 ? std::log(c) : (0.9999999999999 - ybar) / 1e-13 - 29.933606208922594;
        b0 = inside ? lg(-inner) : 0.0;
        break;
      }
      case kLinkReciprocal:
        b0 = ybar > 0.0 ? 1.0 / ybar : 1.0;
        break;
      case kLinkPowerMinus2:
        b0 = ybar > 0.0 ? 1.0 / (ybar * ybar) : 1.0;
        break;
      default:
        break;
    }
    theta[0] = b0;
  }
  if (m->scale_count <= 0) return;
  double v = theta[p];
  switch (m->dist) {
    case kDistNormal:
      v = s2;
      break;
    case kDistGamma:
      v = ybar != 0.0 ? s2 / (ybar * ybar) : 0.0;
      break;
    case kDistInvGaussian:
      v = ybar != 0.0 ? s2 / (ybar * ybar * ybar) : 0.0;
      break;
    case kDistNegBinomial:
      if (s2 > 0.0 && ybar > 0.0 && s2 > ybar) {
        const double sd = std::sqrt(s2);
        v = sd > ybar ? (sd - ybar) / (ybar * ybar) : (s2 - ybar) / (ybar * ybar);
      } else {
        v = 0.0;
      }
      if (v > 1.0) v = 1.0;
      break;
    default:
      return;
  }
  theta[p] = v > 0.0 ? v : 1.0;
}

int32_t smp_check_start(RunContext* ctx, const PosteriorModel& model, double* gradient, double* hessian) {
  ModelSpec* m = ctx->model_spec;
  double* theta = m->parameters;
  const int32_t n = m->fixed_scale_count;
  const int64_t Z = pk_length(n);
  auto finite = [](const double* v, int64_t k) { return std::all_of(v, v + k, [](double x) { return std::isfinite(x); }); };
  // The evaluation writes the log likelihood behind the parameters; the chain finds that slot as it
  // was.
  const double slot = theta[m->total_params];
  PosteriorEval e{};
  e.with_gradient = gradient && hessian && n > 0;
  e.gradient = e.with_gradient ? gradient : nullptr;
  e.hessian = e.with_gradient ? hessian : nullptr;
  double value = 0.0;
  const char* what = nullptr;
  // The normal likelihood's guarded logarithm would give a variance below 0 a value: test it here.
  bool variances_positive = true;
  for (int32_t k = model.p; model.normal_identity && m->rside_params_per_group <= 1 && k < n; ++k)
    variances_positive = variances_positive && theta[k] > 0.0 && std::isfinite(theta[k]);
  if (!linear_predictors_finite(model, theta)) {
    what = "linear predictor";
  } else if (!variances_positive) {
    what = "log likelihood";
  } else if (post_log_posterior(theta, model, &e, &value) != 0 || !std::isfinite(value)) {
    what = "log likelihood";
  } else if (e.with_gradient && !finite(gradient, n)) {
    what = "gradient of the log likelihood";
  } else if (e.with_gradient && !finite(hessian, Z)) {
    what = "Hessian of the log likelihood";
  } else {
    // With its constants (a variance's logarithm among them) the log likelihood again, then the
    // priors. The evaluation fills the slot only once the log likelihood is a number.
    PosteriorEval p{};
    p.with_priors = true;
    theta[m->total_params] = std::numeric_limits<double>::quiet_NaN();
    const int32_t rc = post_log_posterior(theta, model, &p, &value);
    if (std::isnan(theta[m->total_params]) || !std::isfinite(p.log_likelihood))
      what = "log likelihood";
    else if (rc != 0 || !std::isfinite(value))
      what = "log prior";
  }
  theta[m->total_params] = slot;
  // The sampler's own arrays lent to the check go back as they were taken.
  if (e.with_gradient) {
    std::fill(gradient, gradient + n, 0.0);
    std::fill(hessian, hessian + Z, 0.0);
  }
  return what ? start_not_evaluable(ctx, what) : 0;
}

int32_t smp_optimize_start_values(RunContext* ctx, StartBounds* bounds) {
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (!m || !bounds || !m->parameters) return fail_with(ctx, STEP_SETUP_FAILED);
  const int32_t n = m->fixed_scale_count;
  if (n <= 0) return 0;
  StartProblem problem;
  problem.ctx = ctx;
  problem.random.resize(static_cast<size_t>(std::max(m->random_count, 1)));
  if (post_model_from_group(ctx, &problem.model, problem.random.data()) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  problem.work.assign(static_cast<size_t>(post_log_posterior_work_size(problem.model)), 0.0);
  problem.model.work = problem.work.data();
  problem.gradient.assign(static_cast<size_t>(n), 0.0);
  problem.hessian.assign(static_cast<size_t>(pk_length(n)), 0.0);
  problem.scaled.assign(static_cast<size_t>(n), 0.0);
  problem.lower.assign(static_cast<size_t>(n), 0.0);
  problem.upper.assign(static_cast<size_t>(n), 0.0);
  set_scales(problem, n);
  scale_in(problem, bounds, n);

  // A missing optimiser is a set-up failure (the host says which extension), not a lack of memory.
  ExtensionInstance* instance = opt_load_instance();
  if (!instance) return fail_with(ctx, STEP_SETUP_FAILED);
  OptimizerObject* optimizer = opt_create(instance);
  if (!optimizer) {
    opt_release(&instance);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  OptimizerProblem setup{};
  setup.n = n;
  setup.x = problem.scaled.data();
  setup.lower = problem.lower.data();
  setup.upper = problem.upper.data();
  setup.user_data = &problem;
  setup.singularity_tolerance = kStartTolerance;
  setup.objective = &post_start_objective;
  setup.gradient = &post_start_gradient;
  opt_configure(optimizer, setup);
  bounds->status = 0;
  int32_t result = opt_run(optimizer);
  if (result == kOptimizerStartFailed || result == kOptimizerNoProgress) {
    smp_closed_form_start(ctx);
    set_scales(problem, n);
    scale_in(problem, bounds, n);
    bounds->status = 0;
    result = opt_rerun(optimizer);
  }
  // The optimiser leaves its best point in the scaled vector.
  for (int32_t k = 0; k < n; ++k)
    m->parameters[k] = problem.scaled[static_cast<size_t>(k)] / problem.scale[static_cast<size_t>(k)];
  if (result < 0) {
    opt_destroy(&optimizer);
    opt_release(&instance);
    // Not even the closed-form start could be evaluated: say so before the search's own failure.
    return result == kOptimizerStartFailed ? start_not_evaluable(ctx, "log likelihood")
                                           : fail_with(ctx, STEP_SETUP_FAILED);
  }
  opt_finish_success(optimizer);
  opt_destroy(&optimizer);
  opt_release(&instance);
  return 0;
}

}  // namespace zyl
