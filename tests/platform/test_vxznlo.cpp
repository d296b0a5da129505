// The optimiser extension vxznlo: minima under box bounds with and without a gradient, points the
// objective cannot evaluate, the result codes that let a caller restart, and objects that go with
// their instance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/optimizer.h"
#include "host/abi/types.h"
#include "platform/extensions.h"

namespace zyl::host {
namespace {

// The test problems read their point from the caller's vector, as module callbacks do.
struct Problem {
  // Points at the same storage that go hands to the optimiser as its vector. A trial point written
  // there is what the callbacks evaluate, without being passed to them.
  double* x;
  int n;
  int kind;  // 0 Rosenbrock, 1 (x - 3)^2 summed, 2 x^2 summed failing below 0.5, 3 always failing
  int calls = 0;
};

// Fills g only when it is not null. For kind 0 at (-1.2, 1), a is 2.2 and b is -0.44, giving the
// value 24.2 and the gradient (-215.6, -88).
double value_of(const Problem& p, double* g) {
  const double* x = p.x;
  if (p.kind == 0) {
    const double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
    if (g) {
      g[0] = -2.0 * a - 400.0 * x[0] * b;
      g[1] = 200.0 * b;
    }
    return a * a + 100.0 * b * b;
  }
  double v = 0.0;
  for (int k = 0; k < p.n; ++k) {
    const double c = p.kind == 1 ? 3.0 : 0.0;
    v += (x[k] - c) * (x[k] - c);
    if (g) g[k] = 2.0 * (x[k] - c);
  }
  return v;
}

// The comparison for kind 2 is strict, so a coordinate of exactly 0.5 is still accepted. One
// coordinate below it is enough to fail the point.
bool fails(const Problem& p) {
  if (p.kind == 3) return true;
  if (p.kind == 2)
    for (int k = 0; k < p.n; ++k)
      if (p.x[k] < 0.5) return true;
  return false;
}

int32_t objective(OptimizerObject* o) {
  auto* p = static_cast<Problem*>(o->options->user_data);
  // Counted before the failure check, so calls includes failed evaluations while the history count
  // does not. The two agree only when no point fails.
  ++p->calls;
  if (fails(*p)) return -1;
  const double v = value_of(*p, nullptr);
  o->evaluation->value = v;
  *o->history->latest_value = v;
  o->history->evaluations += 1;
  return 0;
}

int32_t gradient(OptimizerObject* o) {
  auto* p = static_cast<Problem*>(o->options->user_data);
  ++p->calls;
  if (fails(*p)) return -1;
  // One call delivers both the value and the gradient, so it counts as a single evaluation.
  o->evaluation->value = value_of(*p, o->evaluation->gradient);
  o->history->evaluations += 1;
  return 0;
}

// Owns the instance and at most one optimiser object. The object is destroyed first because
// releasing the instance also disposes of the objects still belonging to it.
struct OptRun {
  ExtensionInstance* instance = load_extension("vxznlo");
  OptimizerObject* object = nullptr;
  ~OptRun() {
    if (object) object->ops->destroy(&object);
    if (instance) instance->release(instance);
  }
  // The bounds are taken by value and the options only point into them, so these copies have to
  // live until run returns.
  int32_t go(Problem* p, std::vector<double> lo, std::vector<double> hi, bool with_gradient) {
    auto create =
        reinterpret_cast<OptimizerCreateFn>(reinterpret_cast<void**>(instance)[kOptimizerCreateSlot / 8]);
    object = create(instance, 0);
    const OptimizerOps* ops = object->ops;
    ops->reset(object);
    ops->initialise(object, object->options);
    object->callbacks->objective = &objective;
    // A null gradient leaves only the objective to work with, which is how the derivative-free
    // cases are chosen.
    object->callbacks->gradient = with_gradient ? &gradient : nullptr;
    ops->initialise(object, object->options);
    OptimizerOptions* opt = object->options;
    opt->n = p->n;
    opt->x = p->x;
    opt->lower = lo.data();
    opt->upper = hi.data();
    opt->user_data = p;
    opt->x_tolerance = 2.107342425544702e-08;
    opt->f_tolerance = 1e-7;
    ops->prepare(object);
    return ops->run(object);
  }
};

struct Case {
  const char* name;
  int kind;
  bool with_gradient;
  std::vector<double> start, lo, hi, expect;
  double tolerance;
};

TEST(Vxznlo, MinimaUnderBoxBounds) {
  // With an active bound the expected point is the free minimum clipped to the box: (3, 3) under
  // upper bounds (1, 4) becomes (1, 3).
  const std::vector<Case> cases = {
      {"rosenbrock with gradient", 0, true, {-1.2, 1.0}, {-5, -5}, {5, 5}, {1, 1}, 1e-6},
      {"upper bound active", 1, true, {0.0, 0.0}, {-5, -5}, {1, 4}, {1, 3}, 1e-9},
      {"derivative-free, two variables", 1, false, {0.0, 0.0}, {-10, -10}, {10, 10}, {3, 3}, 1e-4},
      {"derivative-free, one variable", 1, false, {-2.0}, {-1e15}, {1e15}, {3}, 1e-4},
      {"derivative-free, bound active", 1, false, {0.0}, {-1}, {2}, {2}, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = c.start;
    Problem p{x.data(), static_cast<int>(x.size()), c.kind};
    OptRun r;
    ASSERT_NE(r.instance, nullptr);
    EXPECT_GE(r.go(&p, c.lo, c.hi, c.with_gradient), 0);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], c.expect[k], c.tolerance);
    EXPECT_EQ(r.object->history->evaluations, p.calls);
    // The reported value must belong to the point left in x, not to some other trial point
    // evaluated last.
    EXPECT_NEAR(r.object->evaluation->value, value_of(p, nullptr), 1e-12);
  }
}

TEST(Vxznlo, InfeasiblePointsAreAvoidedAndTheBestPointIsLeft) {
  for (bool with_gradient : {true, false}) {
    std::vector<double> x = {2.0, 3.0};
    Problem p{x.data(), 2, 2};
    OptRun r;
    EXPECT_GE(r.go(&p, {-10, -10}, {10, 10}, with_gradient), 0);
    // The unconstrained minimum is outside what the objective accepts: the vector holds a point
    // it did accept, near the edge.
    EXPECT_FALSE(fails(p));
    // The start (2, 3) has the value 4 + 9 = 13, so the run must improve on it and not just return
    // it. The best accepted point, (0.5, 0.5), has the value 0.5.
    EXPECT_LT(value_of(p, nullptr), 13.0);
    EXPECT_GE(x[0], 0.5);
  }
}

TEST(Vxznlo, AFailureAtTheStartLeavesTheStartAndAsksForARestart) {
  for (bool with_gradient : {true, false}) {
    std::vector<double> x = {0.25, 0.75};
    Problem p{x.data(), 2, 3};
    OptRun r;
    EXPECT_EQ(r.go(&p, {-1, -1}, {1, 1}, with_gradient), kOptimizerStartFailed);
    // Compared exactly, because the start must be put back or left untouched, not merely
    // approximated.
    EXPECT_EQ(x[0], 0.25);
    EXPECT_EQ(x[1], 0.75);
  }
}

TEST(Vxznlo, MisuseIsReportedNotRun) {
  std::vector<double> x = {1.0};
  Problem p{x.data(), 1, 1};
  OptRun r;
  auto create =
      reinterpret_cast<OptimizerCreateFn>(reinterpret_cast<void**>(r.instance)[kOptimizerCreateSlot / 8]);
  r.object = create(r.instance, 0);
  r.object->ops->reset(r.object);
  r.object->options->n = 1;
  r.object->options->x = x.data();
  r.object->options->user_data = &p;
  r.object->ops->prepare(r.object);
  EXPECT_EQ(r.object->ops->run(r.object), kOptimizerMisuse);  // no objective installed
  EXPECT_EQ(p.calls, 0);
}

TEST(Vxznlo, ObjectsLeftBehindGoWithTheirInstance) {
  // Later counts are compared with this one, so objects alive before the test do not matter.
  const size_t before = live_optimizer_count();
  ExtensionInstance* instance = load_extension("vxznlo");
  auto create =
      reinterpret_cast<OptimizerCreateFn>(reinterpret_cast<void**>(instance)[kOptimizerCreateSlot / 8]);
  // The returned pointer is dropped on purpose. Only releasing the instance can dispose of this
  // object, and the last count checks that it does.
  create(instance, 0);
  OptimizerObject* kept = create(instance, 0);
  EXPECT_EQ(live_optimizer_count(), before + 2);
  kept->ops->destroy(&kept);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(live_optimizer_count(), before + 1);
  instance->release(instance);
  EXPECT_EQ(live_optimizer_count(), before);
}

}  // namespace
}  // namespace zyl::host
