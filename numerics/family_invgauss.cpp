// Inverse Gaussian distribution with mean mu and dispersion s2 = theta phi.
#include "host/abi/types.h"
#include "numerics/family_objectives.h"

namespace zyl {

namespace {
// Half of log(2 pi), a constant that fam_invgauss_negloglik omits and fam_invgauss_logconst
// supplies.
constexpr double kHalfLog2Pi = 0.9189385332046728;
}  // namespace

double dispersion(const ResponseFamily* f) { return f->parameter * f->dispersion_multiplier; }

double fam_invgauss_negloglik(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  if (y <= 0.0 || mu <= 0.0) return missing_value();
  const double s2 = dispersion(f), t = (y - mu) / mu;
  // Dividing the residual by mu first puts the mu^2 of the density inside t. With y = 1, mu = 2
  // and s2 = 1, t is -0.5 and the first term contributes 0.25 / 2 = 0.125.
  return (t * t / (y * s2) + fam_log_floor(s2, f->epsilon)) / 2.0;
}

double fam_invgauss_negloglik_d1(ResponseFamily* f) {
  const double mu = f->mean;
  return (mu - f->response) / (dispersion(f) * mu * mu * mu);
}

double fam_invgauss_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean, mu2 = mu * mu;
  // Turns negative once the mean exceeds 1.5 times the response, so callers cannot count on
  // positive curvature.
  return (3.0 * f->response - 2.0 * mu) / (dispersion(f) * mu2 * mu2);
}

double fam_invgauss_negloglik_dphi(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, s2 = dispersion(f), t = (y - mu) / mu;
  // The derivative is in f->parameter, so the leading multiplier is the rate at which s2 changes
  // with it. All values are recomputed from the record, so no earlier call has to fill scratch,
  // unlike in the gamma version.
  return f->dispersion_multiplier * (1.0 / s2 - t * t / (y * s2 * s2)) / 2.0;
}

double fam_invgauss_negloglik_dphi2(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, s2 = dispersion(f), t = (y - mu) / mu;
  const double phi = f->dispersion_multiplier, s22 = s2 * s2;
  // The multiplier appears squared because the chain factor applies twice.
  return phi * phi * (t * t / (y * s22 * s2) - 1.0 / (2.0 * s22));
}

double fam_invgauss_negloglik_dmu_dphi(ResponseFamily* f) {
  const double mu = f->mean, s2 = dispersion(f), t = (f->response - mu) / mu;
  // t / mu^2 equals (y - mu) / mu^3, so this is the first derivative in mu differentiated in s2,
  // which turns its sign.
  return f->dispersion_multiplier * t / (mu * mu * s2 * s2);
}

double fam_invgauss_deviance(ResponseFamily* f) {
  const double mu = f->mean, y = f->response, r = y - mu;
  // Only phi divides here; theta is not used. With y = 2, mu = 1 and phi = 1 the deviance is 1 / 2
  // = 0.5.
  return r * r / (y * mu * mu) / f->dispersion_multiplier;
}

double fam_invgauss_deviance_d1(ResponseFamily* f) {
  const double mu = f->mean;
  return -2.0 * (f->response - mu) / (mu * mu * mu) / f->dispersion_multiplier;
}

double fam_invgauss_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean, mu2 = mu * mu;
  return (6.0 * f->response - 4.0 * mu) / (mu2 * mu2) / f->dispersion_multiplier;
}

double fam_invgauss_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean, mu2 = mu * mu;
  // From here each derivative raises the power of mu below by one: differentiating 6y / mu^4 - 4 /
  // mu^3 gives -24y / mu^5 + 12 / mu^4, which is this expression factored.
  return -12.0 * (2.0 * f->response - mu) / (mu2 * mu2 * mu) / f->dispersion_multiplier;
}

double fam_invgauss_deviance_d4(ResponseFamily* f) {
  const double mu = f->mean, mu2 = mu * mu;
  return 24.0 * (5.0 * f->response - 2.0 * mu) / (mu2 * mu2 * mu2) / f->dispersion_multiplier;
}

void fam_invgauss_logconst(double* acc, ResponseFamily* f) {
  const double y = f->response;
  // The terms carry minus signs because they belong to the log-likelihood, not its negative. A
  // response at or below 0 adds nothing, which keeps it out of the logarithm.
  if (y > 0.0) *acc += (-kHalfLog2Pi - 1.5 * fam_log12(y)) * f->frequency;
}

double fam_invgauss_variance(double mu, double) { return mu * mu * mu; }
double fam_invgauss_variance_d1(double mu, double) { return 3.0 * mu * mu; }
double fam_invgauss_variance_d2(double mu, double) { return 6.0 * mu; }

double fam_invgauss_variance_w(double mu, double, const double* scale, const double*, double,
                               double) {
  const double v = mu * mu * mu;
  return scale ? v * *scale : v;
}

}  // namespace zyl
