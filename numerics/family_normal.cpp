// Normal distribution with variance v = theta phi.
#include <cmath>

#include "host/abi/types.h"
#include "numerics/family_objectives.h"

namespace zyl {

namespace {
// Beyond this residual its square overflows.
constexpr double kMaxResidual = 1.3407807929943e154;
constexpr double kHalfLog2Pi = 0.9189385332046728;
}  // namespace

double variance(const ResponseFamily* f) { return f->parameter * f->dispersion_multiplier; }

// Half of r^2/v + log v; the constant half log 2 pi is left to fam_normal_logconst. With r = 2,
// theta = 4 and phi = 1, v is 4 and the value is (1 + log 4) / 2 = 1.193.
double fam_normal_negloglik(ResponseFamily* f) {
  const double r = f->mean - f->response;
  if (std::fabs(r) > kMaxResidual) return missing_value();
  const double v = variance(f);
  return (r * r / v + fam_log_floor(v, f->epsilon)) / 2.0;
}

double fam_normal_negloglik_d1(ResponseFamily* f) { return (f->mean - f->response) / variance(f); }

double fam_normal_negloglik_d2(ResponseFamily* f) { return 1.0 / variance(f); }

// Differentiates in theta, not in phi: v = theta phi, so the chain rule brings in dv/dtheta = phi.
// The sign turns at r^2 = v, where the result is 0.
double fam_normal_negloglik_dphi(ResponseFamily* f) {
  const double r = f->mean - f->response, v = variance(f);
  return f->dispersion_multiplier * (1.0 - r * r / v) / (2.0 * v);
}

// Second derivative in theta, hence phi squared. For r = 2, theta = 4 and phi = 1 it is (1 - 0.5)
// / 16 = 0.03125.
double fam_normal_negloglik_dphi2(ResponseFamily* f) {
  const double r = f->mean - f->response, v = variance(f), phi = f->dispersion_multiplier;
  return phi * phi * (r * r / v - 0.5) / (v * v);
}

double fam_normal_negloglik_dmu_dphi(ResponseFamily* f) {
  const double r = f->mean - f->response, v = variance(f);
  return -f->dispersion_multiplier * r / (v * v);
}

// Scaled by phi alone; theta does not enter.
double fam_normal_deviance(ResponseFamily* f) {
  const double r = f->response - f->mean;
  return r * r / f->dispersion_multiplier;
}

double fam_normal_deviance_d1(ResponseFamily* f) {
  return 2.0 * (f->mean - f->response) / f->dispersion_multiplier;
}

double fam_normal_deviance_d2(ResponseFamily* f) { return 2.0 / f->dispersion_multiplier; }

// Adds to the caller's sum with the sign of the log-likelihood, opposite to fam_normal_negloglik.
void fam_normal_logconst(double* acc, ResponseFamily* f) { *acc += -kHalfLog2Pi * f->frequency; }

double fam_normal_variance(double, double) { return 1.0; }

double fam_normal_variance_w(double, double, const double* scale, const double*, double, double) {
  return scale ? *scale : 1.0;
}

}  // namespace zyl
