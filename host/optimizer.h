// The modules' side of the host optimiser vxznlo: load, create, configure and run a minimiser under
// box bounds, and the callbacks' view of the object. Generic: the caller's context travels as the
// options' user data.
#pragma once
#include <cstdint>

#include "host/abi/optimizer.h"

namespace zyl {

// One minimisation: n variables in x (start, then the optimiser's points), box bounds, the
// callbacks and their context. A null gradient asks for the derivative-free method.
struct OptimizerProblem {
  int32_t n;
  double* x;
  const double* lower;
  const double* upper;
  void* user_data;
  double singularity_tolerance;
  OptimizerCallbackFn objective;
  OptimizerCallbackFn gradient;
};

// The extension instance, or NULL when the host cannot load it.
ExtensionInstance* opt_load_instance();
// A new object of the instance, or NULL.
OptimizerObject* opt_create(ExtensionInstance* instance);
// Reset, initialise, install the callbacks, initialise again, write the options, prepare.
void opt_configure(OptimizerObject* object, const OptimizerProblem& problem);
// Runs the object: its result, or kOptimizerMisuse when the object has no run slot.
[[nodiscard]] int32_t opt_run(OptimizerObject* object);
// A second run from the values now in x (after the caller reset them).
[[nodiscard]] int32_t opt_rerun(OptimizerObject* object);
// Marks a successful run and finishes the object.
void opt_finish_success(OptimizerObject* object);
// Destroys the object (clears the holder) and releases the instance (clears it too).
void opt_destroy(OptimizerObject** object);
void opt_release(ExtensionInstance** instance);

// The callbacks' side.
inline void* opt_user_data(OptimizerObject* o) { return o->options->user_data; }
inline double* opt_gradient(OptimizerObject* o) { return o->evaluation->gradient; }
[[nodiscard]] inline int32_t opt_variable_count(OptimizerObject* o) { return o->options->n; }
// The value of the point just evaluated: current value, latest-value entry, one more evaluation.
inline void opt_report_value(OptimizerObject* o, double value) {
  o->evaluation->value = value;
  if (o->history->latest_value) *o->history->latest_value = value;
  o->history->evaluations += 1;
}

}  // namespace zyl
