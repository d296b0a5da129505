/*
 * Drives an optimizer that the host loads as an extension. The calls build on each other: load an
 * instance, create an object from it, configure it with the problem, run it, then destroy the
 * object and release the instance. Loading and creating give null on failure, and the two clean-up
 * functions accept that, but configuring and running need a real object.
 */
#include "host/optimizer.h"

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"

namespace zyl {

namespace {

constexpr double kXTolerance = 2.107342425544702e-08;
constexpr double kFTolerance = 1e-7;
constexpr int32_t kTechniqueBoxMinimiser = 11;

void initialise(OptimizerObject* o) {
  if (o->ops->initialise) o->ops->initialise(o, o->options);
}

}  // namespace

ExtensionInstance* opt_load_instance() {
  HostEnvironment* env = current_environment();
  if (!env || !env->load_extension) return nullptr;
  return env->load_extension(env, u"vxznlo", 6, nullptr);
}

OptimizerObject* opt_create(ExtensionInstance* instance) {
  if (!instance) return nullptr;
  auto create = extension_view<OptimizerInstance>(instance)->create;
  return create ? create(instance, 0) : nullptr;
}

void opt_configure(OptimizerObject* o, const OptimizerProblem& p) {
  // The callbacks are set between two initialise calls, and the options are filled in only after
  // the second, since both calls are handed that same options block.
  if (o->ops->reset) o->ops->reset(o);
  initialise(o);
  o->callbacks->objective = p.objective;
  o->callbacks->gradient = p.gradient;
  initialise(o);
  OptimizerOptions* opt = o->options;
  const double mv = missing_value();
  opt->flags &= ~1;
  opt->flag13 = 1;
  opt->technique = kTechniqueBoxMinimiser;
  opt->n = p.n;
  opt->max_iterations = -1;
  opt->flag_a4 = 1;
  opt->flag_a8 = 1;
  opt->setting_d0 = opt->setting_e0 = mv;
  opt->max_value = 1.7976931348623157e308;
  opt->setting_148 = opt->setting_158 = opt->setting_160 = opt->setting_178 = mv;
  opt->x_tolerance = mv;
  opt->f_tolerance = mv;
  // Both tolerances were set to the missing value just above, so these tests put the module's own
  // constants in place.
  if (is_missing(opt->x_tolerance)) opt->x_tolerance = kXTolerance;
  if (is_missing(opt->f_tolerance)) opt->f_tolerance = kFTolerance;
  opt->x = p.x;
  opt->lower = p.lower;
  opt->upper = p.upper;
  opt->user_data = p.user_data;
  opt->singularity_tolerance = p.singularity_tolerance;
  // Comes last because the object must already hold the size, bounds, start values and callbacks.
  if (o->ops->prepare) o->ops->prepare(o);
}

int32_t opt_run(OptimizerObject* o) { return o->ops->run ? o->ops->run(o) : kOptimizerMisuse; }

int32_t opt_rerun(OptimizerObject* o) {
  // Cleared before each repeated run; the configuration from opt_configure is kept.
  o->restart_word = 0;
  return opt_run(o);
}

void opt_finish_success(OptimizerObject* o) {
  // The finished state is written to the options, the object and its status record, if it has one,
  // before the finish operation runs.
  o->options->done = 1;
  o->state = 2;
  if (o->status) o->status->state = 2;
  if (o->ops->finish) o->ops->finish(o);
}

void opt_destroy(OptimizerObject** o) {
  // Accepts a null address or an already cleared pointer, so a repeated call does nothing.
  if (!o || !*o) return;
  if ((*o)->ops->destroy) {
    (*o)->ops->destroy(o);
  }
  *o = nullptr;
}

void opt_release(ExtensionInstance** instance) {
  if (!instance || !*instance) return;
  // The caller's pointer is cleared before the release runs, so the instance is reached through
  // this local copy.
  ExtensionInstance* e = *instance;
  *instance = nullptr;
  e->release(e);
}

}  // namespace zyl
