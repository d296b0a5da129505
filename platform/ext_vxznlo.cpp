// The non-linear optimiser extension vxznlo over NLopt: L-BFGS under box bounds when a gradient
// callback is installed, Subplex (derivative-free, bounds honoured) when only an objective is.
//
// Settled here: +0x150 is the relative tolerance on the variables and +0x180 the relative tolerance
// on the objective; since a change of the objective near the optimum is quadratic in the step, the
// objective tolerance is applied squared, but never below 1e-12, which the rounding of a sum over
// many rows still resolves. With a gradient the run also stops when the relative gradient
// max |g_k| max(|x_k|, 1) / max(|f|, 1) is below 1e-10. +0x7c is the evaluation limit (-1: 2000 with
// a gradient, 100 (n + 1) without). A callback's non-zero status, or a value that is not finite or
// above the +0xf0 limit, marks the point infeasible. The best feasible point seen is always what the
// caller's vector holds when the run returns. A run that NLopt ends on rounding (a line search that
// can no longer resolve a decrease) has converged when it improved on the start or the start was
// already stationary by the gradient rule; otherwise it made no progress.
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "host/abi/optimizer.h"
#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

struct ObjectImpl {
  OptimizerObject abi{};  // first
  OptimizerCallbacks callbacks{};
  OptimizerOptions options{};
  OptimizerEvaluation evaluation{};
  OptimizerHistory history{};
  OptimizerStatus status{};
  double latest = 0.0;
  std::vector<double> gradient;
  ExtensionImpl* owner = nullptr;
  // The run.
  std::vector<double> best;
  double best_value = 0.0;
  double best_gradient = HUGE_VAL;  // the relative gradient at the best point (infinite: unknown)
  nlopt_opt handle = nullptr;      // while NLopt runs, for the gradient rule's stop
  bool have_best = false;
  bool start_failed = false;
  int64_t calls = 0;
};

std::mutex g_mu;
std::set<ObjectImpl*> g_live;

constexpr double kDefaultXTolerance = 2.107342425544702e-08;
constexpr double kDefaultFTolerance = 1e-7;
constexpr double kFloorFTolerance = 1e-12;
constexpr double kGradientTolerance = 1e-10;

// max |g_k| max(|x_k|, 1) / max(|f|, 1): the relative change of f that a relative step would give.
double relative_gradient(unsigned n, const double* x, const double* g, double f) {
  double r = 0.0;
  for (unsigned k = 0; k < n; ++k) r = std::max(r, std::fabs(g[k]) * std::max(std::fabs(x[k]), 1.0));
  return r / std::max(std::fabs(f), 1.0);
}

double or_default(double v, double fallback) { return is_missing(v) || !(v > 0.0) ? fallback : v; }

void reset_options(ObjectImpl* o) {
  o->options = OptimizerOptions{};
  const double mv = missing_value();
  o->options.max_iterations = -1;
  o->options.max_value = 1.7976931348623157e308;
  for (double* f :
       {&o->options.setting_d0, &o->options.setting_e0, &o->options.setting_148, &o->options.x_tolerance,
        &o->options.setting_158, &o->options.setting_160, &o->options.setting_178, &o->options.f_tolerance})
    *f = mv;
}

void op_reset(OptimizerObject* obj) {
  auto* o = reinterpret_cast<ObjectImpl*>(obj);
  o->callbacks = OptimizerCallbacks{};
  reset_options(o);
  o->abi.state = 0;
  o->abi.restart_word = 0;
  o->status.state = 0;
  o->history.evaluations = 0;
}

void op_initialise(OptimizerObject* obj, OptimizerOptions* options) {
  auto* o = reinterpret_cast<ObjectImpl*>(obj);
  if (options != &o->options) return;
  o->evaluation.value = 0.0;
  o->history.latest_value = &o->latest;
}

void op_prepare(OptimizerObject* obj) {
  auto* o = reinterpret_cast<ObjectImpl*>(obj);
  const int32_t n = std::max(o->options.n, 0);
  o->gradient.assign(static_cast<size_t>(n), 0.0);
  o->evaluation.gradient = o->gradient.empty() ? nullptr : o->gradient.data();
}

void op_finish(OptimizerObject*) {}

// One evaluation at x: the point goes into the caller's vector, then the callback runs. Returns
// the value, or +infinity for an infeasible point.
double evaluate(unsigned n, const double* x, double* grad, void* data) {
  auto* o = static_cast<ObjectImpl*>(data);
  OptimizerOptions& opt = o->options;
  std::copy(x, x + n, opt.x);
  ++o->calls;
  OptimizerCallbackFn fn = grad ? o->callbacks.gradient : o->callbacks.objective;
  const int32_t status = fn(&o->abi);
  const double v = o->evaluation.value;
  if (status != 0 || !std::isfinite(v) || v > opt.max_value) {
    if (grad) std::fill(grad, grad + n, 0.0);
    return HUGE_VAL;
  }
  if (grad) {
    for (unsigned k = 0; k < n; ++k) {
      grad[k] = o->gradient[k];
      if (!std::isfinite(grad[k])) {
        std::fill(grad, grad + n, 0.0);
        return HUGE_VAL;
      }
    }
  }
  if (!o->have_best || v < o->best_value) {
    o->have_best = true;
    o->best_value = v;
    o->best.assign(x, x + n);
    o->best_gradient = grad ? relative_gradient(n, x, grad, v) : HUGE_VAL;
    if (o->handle && o->best_gradient <= kGradientTolerance) nlopt_force_stop(o->handle);
  }
  return v;
}

int32_t op_run(OptimizerObject* obj) {
  auto* o = reinterpret_cast<ObjectImpl*>(obj);
  OptimizerOptions& opt = o->options;
  const int32_t n = opt.n;
  if (n <= 0 || !opt.x || !o->callbacks.objective || static_cast<int32_t>(o->gradient.size()) != n)
    return kOptimizerMisuse;
  std::vector<double> lo(static_cast<size_t>(n), -HUGE_VAL), hi(static_cast<size_t>(n), HUGE_VAL);
  for (int32_t k = 0; k < n; ++k) {
    if (opt.lower && !std::isnan(opt.lower[k])) lo[k] = opt.lower[k];
    if (opt.upper && !std::isnan(opt.upper[k])) hi[k] = opt.upper[k];
    if (lo[k] > hi[k]) return kOptimizerMisuse;
  }
  // A start outside the box starts on its edge.
  std::vector<double> x(opt.x, opt.x + n);
  for (int32_t k = 0; k < n; ++k)
    x[k] = std::isnan(x[k]) ? std::clamp(0.0, lo[k], hi[k]) : std::clamp(x[k], lo[k], hi[k]);
  const std::vector<double> start = x;
  o->have_best = false;
  o->best_gradient = HUGE_VAL;
  o->handle = nullptr;
  o->calls = 0;

  const bool with_gradient = o->callbacks.gradient != nullptr;
  std::vector<double> g(static_cast<size_t>(n));
  const double f0 = evaluate(static_cast<unsigned>(n), x.data(), with_gradient ? g.data() : nullptr, o);
  if (!std::isfinite(f0)) {
    std::copy(start.begin(), start.end(), opt.x);
    return kOptimizerStartFailed;
  }
  if (o->best_gradient <= kGradientTolerance) return kOptimizerConverged;

  nlopt_opt h = nlopt_create(with_gradient ? NLOPT_LD_LBFGS : NLOPT_LN_SBPLX, static_cast<unsigned>(n));
  if (!h) return kOptimizerOutOfMemory;
  nlopt_set_lower_bounds(h, lo.data());
  nlopt_set_upper_bounds(h, hi.data());
  nlopt_set_min_objective(h, &evaluate, o);
  const double xtol = or_default(opt.x_tolerance, kDefaultXTolerance);
  const double ftol = or_default(opt.f_tolerance, kDefaultFTolerance);
  nlopt_set_xtol_rel(h, xtol);
  nlopt_set_ftol_rel(h, std::max(ftol * ftol, kFloorFTolerance));
  const int32_t limit = opt.max_iterations > 0 ? opt.max_iterations : (with_gradient ? 2000 : 100 * (n + 1));
  nlopt_set_maxeval(h, limit);
  if (!with_gradient) {
    // Steps of a tenth of the distance to the nearer bound, at most 1 and at least 1e-4.
    std::vector<double> step(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) step[k] = std::max(1e-4, std::min(1.0, 0.1 * std::fabs(x[k]) + 0.1));
    nlopt_set_initial_step(h, step.data());
  }
  double fmin = f0;
  o->handle = h;
  const nlopt_result r = nlopt_optimize(h, x.data(), &fmin);
  o->handle = nullptr;
  nlopt_destroy(h);

  // The best feasible point is what the caller keeps, whatever NLopt left in x.
  std::copy(o->best.begin(), o->best.end(), opt.x);
  o->evaluation.value = o->best_value;
  o->latest = o->best_value;
  const bool progress = o->best_value < f0;
  const bool stationary = o->best_gradient <= kGradientTolerance;
  switch (r) {
    case NLOPT_SUCCESS:
    case NLOPT_STOPVAL_REACHED:
    case NLOPT_FTOL_REACHED:
    case NLOPT_XTOL_REACHED:
      return kOptimizerConverged;
    case NLOPT_FORCED_STOP:
      return stationary ? kOptimizerConverged : kOptimizerStoppedEarly;
    case NLOPT_MAXEVAL_REACHED:
    case NLOPT_MAXTIME_REACHED:
      return kOptimizerIterationLimit;
    case NLOPT_OUT_OF_MEMORY:
      return kOptimizerOutOfMemory;
    case NLOPT_ROUNDOFF_LIMITED:
    case NLOPT_FAILURE:
      // L-BFGS ends this way when its line search can resolve no further decrease.
      return progress || stationary ? kOptimizerConverged : kOptimizerNoProgress;
    default:
      return progress ? kOptimizerStoppedEarly : kOptimizerNoProgress;
  }
}

void op_destroy(OptimizerObject** holder) {
  if (!holder || !*holder) return;
  auto* o = reinterpret_cast<ObjectImpl*>(*holder);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_live.erase(o)) return;
  }
  delete o;
  *holder = nullptr;
}

const OptimizerOps g_ops = [] {
  OptimizerOps ops{};
  ops.initialise = &op_initialise;
  ops.destroy = &op_destroy;
  ops.reset = &op_reset;
  ops.prepare = &op_prepare;
  ops.run = &op_run;
  ops.finish = &op_finish;
  return ops;
}();

OptimizerObject* create_object(ExtensionInstance* instance, int32_t) {
  auto* o = new (std::nothrow) ObjectImpl();
  if (!o) return nullptr;
  o->owner = reinterpret_cast<ExtensionImpl*>(instance);
  o->abi.tag = kHostObjectTag;
  o->abi.host_private = o;
  o->abi.ops = &g_ops;
  o->abi.callbacks = &o->callbacks;
  o->abi.options = &o->options;
  o->abi.evaluation = &o->evaluation;
  o->abi.history = &o->history;
  o->abi.status = &o->status;
  o->history.latest_value = &o->latest;
  reset_options(o);
  std::lock_guard<std::mutex> lock(g_mu);
  g_live.insert(o);
  return &o->abi;
}

// Objects of an instance that the module did not destroy go with the instance.
void release_objects_of(ExtensionImpl* e) {
  std::vector<ObjectImpl*> left;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (ObjectImpl* o : g_live)
      if (o->owner == e) left.push_back(o);
    for (ObjectImpl* o : left) g_live.erase(o);
  }
  if (!left.empty()) state().log.line("WARNING: Optimiser objects were not destroyed by the step.");
  for (ObjectImpl* o : left) delete o;
}

}  // namespace

void setup_vxznlo(ExtensionImpl* e) {
  set_slot(e, kOptimizerCreateSlot, &create_object);
  e->on_release = &release_objects_of;
}

size_t live_optimizer_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_live.size();
}

}  // namespace zyl::host
