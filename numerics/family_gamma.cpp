// Gamma distribution (also the exponential) with shape nu = theta / phi and mean mu.
#include "host/abi/types.h"
#include "numerics/family_objectives.h"
#include "numerics/special_digamma.h"
#include "numerics/special_lgamma.h"

namespace zyl {

namespace {
double shape(const ResponseFamily* f) { return f->parameter / f->dispersion_multiplier; }
}  // namespace

// scratch: L(nu y/mu).
double fam_gamma_negloglik(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  if (y <= 0.0 || mu <= 0.0) return missing_value();
  const double nu = shape(f);
  const double q = nu * y / mu;
  // Positive y and mu do not settle this: a zero or negative shape, or a product that underflows
  // to 0, would still put a nonpositive value into the logarithm.
  if (q <= 0.0) return missing_value();
  const double lq = fam_log_floor(q, f->epsilon);
  // Kept for fam_gamma_negloglik_dphi. The missing-value returns above leave the old scratch value
  // in place.
  f->scratch[kScratchNegloglik] = lq;
  // The density's log y term is left out, since it involves neither mu nor the shape;
  // fam_gamma_logconst handles it.
  return num_lgamma(nu) + q - nu * lq;
}

double fam_gamma_negloglik_d1(ResponseFamily* f) {
  const double mu = f->mean;
  return shape(f) * (1.0 - f->response / mu) / mu;
}

double fam_gamma_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean;
  // Negative when the response is below half the mean: shape 1, y = 1 and mu = 4 give (0.5 - 1) /
  // 16 = -0.03125.
  return shape(f) * (2.0 * f->response / mu - 1.0) / (mu * mu);
}

// A pole of the digamma function leaves its MissingValue in the sum.
double fam_gamma_negloglik_dphi(ResponseFamily* f) {
  double psi;
  (void)num_digamma(shape(f), &psi);  // a pole leaves psi MissingValue, which the result carries
  // The derivative is in f->parameter, which moves the shape at a rate of 1 / phi.
  // fam_gamma_negloglik must have run on this record with the same values, because the scratch
  // entry is its logarithm.
  return (f->response / f->mean - 1.0 + psi - f->scratch[kScratchNegloglik]) /
         f->dispersion_multiplier;
}

double fam_gamma_negloglik_dphi2(ResponseFamily* f) {
  const double nu = shape(f), phi = f->dispersion_multiplier;
  int status;
  const double tri = num_trigamma(nu, &status);
  if (status != 0) return missing_value();
  // The digamma term differentiates to trigamma and the logarithm to 1 / nu; phi is squared
  // because the shape's rate 1 / phi applies twice.
  return (tri - 1.0 / nu) / (phi * phi);
}

double fam_gamma_negloglik_dmu_dphi(ResponseFamily* f) {
  const double mu = f->mean;
  return (1.0 - f->response / mu) / (mu * f->dispersion_multiplier);
}

double fam_gamma_deviance(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  // Theta plays no part in the deviance or its derivatives; only phi scales them.
  return 2.0 * ((y - mu) / mu - fam_log_floor(y / mu, f->epsilon)) / f->dispersion_multiplier;
}

double fam_gamma_deviance_d1(ResponseFamily* f) {
  const double mu = f->mean;
  return 2.0 * (1.0 - f->response / mu) / mu / f->dispersion_multiplier;
}

double fam_gamma_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean;
  return 2.0 * (2.0 * f->response / mu - 1.0) / (mu * mu) / f->dispersion_multiplier;
}

double fam_gamma_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean;
  return -4.0 * (3.0 * f->response / mu - 1.0) / (mu * mu * mu) / f->dispersion_multiplier;
}

double fam_gamma_deviance_d4(ResponseFamily* f) {
  const double mu = f->mean, mu2 = mu * mu;
  return 12.0 * (4.0 * f->response / mu - 1.0) / (mu2 * mu2) / f->dispersion_multiplier;
}

void fam_gamma_logconst(double* acc, ResponseFamily* f) {
  const double y = f->response;
  if (y > 0.0) *acc += -fam_log12(y) * f->frequency;
}

double fam_gamma_variance(double mu, double) { return mu * mu; }
double fam_gamma_variance_d1(double mu, double) { return 2.0 * mu; }
double fam_gamma_variance_d2(double, double) { return 2.0; }

double fam_gamma_variance_w(double mu, double, const double* scale, const double*, double, double) {
  const double v = mu * mu;
  // A null scale counts as 1.
  return scale ? v * *scale : v;
}

}  // namespace zyl
