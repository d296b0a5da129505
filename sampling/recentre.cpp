/*
 * Moves one subject's random effects toward the mode of their log posterior, holding the rest of
 * theta fixed. The optimizer works on that subject's slice of theta, and the objective reads the
 * whole vector. The instance and optimizer are created on first use and kept for later subjects.
 */
#include "sampling/recentre.h"

#include <algorithm>

#include "host/abi/types.h"
#include "host/optimizer.h"
#include "sampling/subject_pass.h"

namespace zyl {

namespace {

struct Objective {
  const SubjectPass* pass;
  double* theta;
  int32_t subject;
};

int32_t subject_objective(OptimizerObject* o) {
  auto* r = static_cast<Objective*>(opt_user_data(o));
  double v = 0.0;
  if (!smp_subject_log_posterior(*r->pass, r->theta, r->subject, &v)) return -1;
  // Negated because the optimizer minimizes.
  opt_report_value(o, -v);
  return 0;
}

}  // namespace

SubjectRecentring::~SubjectRecentring() {
  // The optimizer goes first, as it was created from the instance.
  opt_destroy(&optimizer_);
  opt_release(&instance_);
}

int32_t smp_recentre_subject(SubjectRecentring& r, const SubjectPass& pass, double* theta, int32_t s) {
  const int32_t q = pass.q;
  if (!r.instance_ && !(r.instance_ = opt_load_instance())) return STEP_SETUP_FAILED;
  if (!r.optimizer_ && !(r.optimizer_ = opt_create(r.instance_))) return STEP_NO_MEMORY;
  r.lower_.assign(static_cast<size_t>(q), -1e15);
  r.upper_.assign(static_cast<size_t>(q), 1e15);
  double* u = theta + pass.coef_start + static_cast<int64_t>(s) * q;
  r.saved_.assign(u, u + q);
  Objective objective{&pass, theta, s};
  const OptimizerProblem problem{
      q,      u, r.lower_.data(), r.upper_.data(), &objective, pass.singularity_tolerance, &subject_objective,
      nullptr};
  opt_configure(r.optimizer_, problem);
  const int32_t result = opt_run(r.optimizer_);
  double v = 0.0;
  // A failed run, or an end point that cannot be evaluated, restores the starting values and still
  // returns 0.
  if (result < 0 || !smp_subject_log_posterior(pass, theta, s, &v))
    std::copy(r.saved_.begin(), r.saved_.end(), u);
  return 0;
}

}  // namespace zyl
