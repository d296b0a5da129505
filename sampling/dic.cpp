/*
 * Turns the kept draws' sums into DIC in place, so a second call on the same record would average
 * averages.
 */
#include "sampling/dic.h"

#include "design/param_setup.h"
#include "sampling/log_posterior.h"

namespace zyl {

int32_t post_compute_dic(DicRecord* d, const PosteriorModel& model, PosteriorEval* eval) {
  if (d->kept_draws <= 0) return kDicNoDraws;
  const double K = d->kept_draws;
  d->loglik_sum = -2.0 * (d->loglik_sum / K);
  for (int32_t i = 0; i < d->parameter_count; ++i) {
    d->parameter_sums[i] /= K;
    d->parameters[i] = d->parameter_sums[i];
  }
  eval->with_gradient = false;
  eval->with_priors = true;
  eval->gradient = nullptr;
  eval->hessian = nullptr;
  double out = 0.0;
  if (int32_t rc = post_log_posterior(d->parameters, model, eval, &out)) return rc;
  // The evaluation leaves the log-likelihood one past the last parameter, so the array needs that
  // extra slot; out, which includes the priors, goes unused.
  d->d_mean = -2.0 * d->parameters[d->parameter_count];
  d->pd = d->loglik_sum - d->d_mean;
  d->dic = d->loglik_sum + d->pd;
  return 0;
}

}  // namespace zyl
