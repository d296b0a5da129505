// Poisson distribution.
#include "host/abi/types.h"
#include "numerics/family_objectives.h"
#include "numerics/special_lgamma.h"

namespace zyl {

double fam_poisson_negloglik(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  // Both tests are false for a NaN, which then passes through the arithmetic. y = 0 is allowed and
  // leaves mu / phi.
  if (mu <= 0.0 || y < 0.0) return missing_value();
  return (mu - y * fam_log_floor(mu, f->epsilon)) / f->dispersion_multiplier;
}

double fam_poisson_negloglik_d1(ResponseFamily* f) {
  return (1.0 - f->response / f->mean) / f->dispersion_multiplier;
}

double fam_poisson_negloglik_d2(ResponseFamily* f) {
  const double mu = f->mean;
  return f->response / (mu * mu * f->dispersion_multiplier);
}

// y L(y/mu) vanishes with y.
double fam_poisson_deviance(ResponseFamily* f) {
  const double mu = f->mean, y = f->response;
  const double ylog = y != 0.0 ? y * fam_log_floor(y / mu, f->epsilon) : 0.0;
  // For y = 3, mu = 2 and phi = 1 this is 2 (1.216 - 3 + 2) = 0.433.
  return 2.0 * (ylog - y + mu) / f->dispersion_multiplier;
}

double fam_poisson_deviance_d1(ResponseFamily* f) {
  return 2.0 * (1.0 - f->response / f->mean) / f->dispersion_multiplier;
}

double fam_poisson_deviance_d2(ResponseFamily* f) {
  const double mu = f->mean;
  return 2.0 * f->response / (mu * mu) / f->dispersion_multiplier;
}

// Each further derivative of y / mu^2 brings down the exponent, -2 and then -3, so the factor 2
// becomes -4 here and 12 in the fourth. With y = 3, mu = 2 and phi = 1 they are -1.5 and 2.25.
double fam_poisson_deviance_d3(ResponseFamily* f) {
  const double mu = f->mean;
  return -4.0 * f->response / (mu * mu * mu) / f->dispersion_multiplier;
}

double fam_poisson_deviance_d4(ResponseFamily* f) {
  const double mu2 = f->mean * f->mean;
  return 12.0 * f->response / (mu2 * mu2) / f->dispersion_multiplier;
}

void fam_poisson_logconst(double* acc, ResponseFamily* f) {
  const double y = f->response;
  // Subtracts log y! as lgamma(y + 1), so y = 3 adds -1.792 times frequency and weight. A negative
  // or NaN y adds nothing.
  if (y >= 0.0) *acc += -num_lgamma(y + 1.0) * f->frequency * f->weight;
}

double fam_poisson_variance_d1(double, double) { return 1.0; }

double fam_poisson_variance_w(double mu, double, const double*, const double*, double,
                              double floor) {
  // A NaN mean fails the comparison and is returned as it is.
  return mu < floor ? floor : mu;
}

}  // namespace zyl
