/*
 * Maps means to the linear predictor eta and back, and gives the derivatives of the mean in eta.
 * The derivatives take mu rather than eta, so a caller needs only the current mean. Each order
 * follows from the one before by differentiating in mu and multiplying by dmu/deta. The routines
 * keep no state and can be called in any order; where a domain is tested, a value outside it gives
 * MissingValue.
 */
#include "numerics/link.h"

#include <cmath>

#include "host/abi/types.h"
#include "numerics/family_shared.h"
#include "numerics/power_exp.h"
#include "numerics/special_log1p.h"
#include "numerics/special_normal.h"

namespace zyl {

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;

// Standard normal density; a MissingValue of the exponential is passed on.
double normal_density(double z) {
  const double e = guarded_exp(-z * z / 2.0);
  return is_missing(e) ? e : kInvSqrt2Pi * e;
}

// Both comparisons are false for a NaN, so the routines using these tests answer MissingValue for
// it.
bool inside_open_unit(double mu) { return mu > 0.0 && mu < 1.0; }
bool inside_closed_unit(double mu) { return mu >= 0.0 && mu <= 1.0; }

}  // namespace

// No domain test here: a mean of 0 or less falls on the tangent line of fam_log12, so mu = 0 gives
// -1 - 27.631 = -28.631.
double link_log(double mu) { return fam_log12(mu); }

// 1 or more has no logit; the guarded logarithm would give a finite value there.
double link_logit(double mu) {
  if (!inside_open_unit(mu)) return missing_value();
  return fam_log12(mu / (1.0 - mu));
}

double link_probit(double mu) {
  if (!inside_open_unit(mu)) return missing_value();
  return num_normal_quantile(mu);
}

// log(1 - mu) by log1p: forming 1 - mu first would lose the digits of a small mean.
double link_cloglog(double mu) {
  if (!inside_open_unit(mu)) return missing_value();
  // log1p(-mu) is negative inside the interval, so the sign change makes the outer logarithm's
  // argument positive: mu = 0.5 gives log 0.6931 = -0.3665.
  return std::log(-num_log1p(-mu));
}

double link_loglog(double mu) {
  if (!inside_open_unit(mu)) return missing_value();
  return -std::log(-std::log(mu));
}

double link_reciprocal(double mu) { return mu != 0.0 ? 1.0 / mu : missing_value(); }

double link_power_m2(double mu) { return mu != 0.0 ? 1.0 / (mu * mu) : missing_value(); }

double link_log_inverse(double eta) { return guarded_exp(eta); }

// The exponential's argument is never positive, so it cannot overflow.
double link_logit_inverse(double eta) {
  // Splitting on the sign keeps both tails finite: eta = 800 gives 1 / (1 + 0) = 1, and eta = -800
  // gives 0 / (1 + 0) = 0.
  if (eta > 0.0) return 1.0 / (1.0 + guarded_exp(-eta));
  const double x = guarded_exp(eta);
  return x / (1.0 + x);
}

double link_probit_inverse(double eta) { return num_normal_cdf(eta); }

double link_cloglog_inverse(double eta) {
  const double u = guarded_exp(eta);
  // Past the exponential's upper limit the answer is MissingValue, not the limit 1. Well before
  // that the mean already rounds to 1, as at eta = 10, where u is about 22026.
  if (is_missing(u)) return u;
  return 1.0 - guarded_exp(-u);
}

double link_loglog_inverse(double eta) {
  const double u = guarded_exp(-eta);
  // Here the limit is met on the other side, at a large negative eta.
  if (is_missing(u)) return u;
  return guarded_exp(-u);
}

double link_reciprocal_inverse(double eta) { return eta != 0.0 ? 1.0 / eta : missing_value(); }

// Takes the positive root, so a negative mean does not come back: -2 maps to 0.25, and 0.25 maps
// to 2.
double link_power_m2_inverse(double eta) {
  return eta > 0.0 ? 1.0 / std::sqrt(eta) : missing_value();
}

double link_identity_dmu(double) { return 1.0; }

// These four make no domain test. At mu = 0.5 they give 0.25, 0, -0.125 and 0; the even orders
// vanish there by symmetry.
double link_logit_dmu(double mu) { return mu * (1.0 - mu); }
double link_logit_dmu2(double mu) { return mu * (1.0 - mu) * (1.0 - 2.0 * mu); }
double link_logit_dmu3(double mu) { return mu * (1.0 - mu) * (1.0 - 6.0 * mu + 6.0 * mu * mu); }
double link_logit_dmu4(double mu) {
  const double mu2 = mu * mu;
  return mu * (1.0 - mu) * (1.0 - 14.0 * mu + 36.0 * mu2 - 24.0 * mu2 * mu);
}

// Probit: with z = g(mu) the derivatives are Hermite polynomials times the density.
double link_probit_dmu(double mu) {
  const double z = num_normal_quantile(mu);
  if (is_missing(z)) return z;
  return normal_density(z);
}
double link_probit_dmu2(double mu) {
  const double z = num_normal_quantile(mu);
  if (is_missing(z)) return z;
  const double d = normal_density(z);
  // The density's own derivative is -z times the density, which yields this factor and the
  // polynomials of the next two orders.
  return is_missing(d) ? d : -z * d;
}
double link_probit_dmu3(double mu) {
  const double z = num_normal_quantile(mu);
  if (is_missing(z)) return z;
  const double d = normal_density(z);
  return is_missing(d) ? d : (z * z - 1.0) * d;
}
double link_probit_dmu4(double mu) {
  const double z = num_normal_quantile(mu);
  if (is_missing(z)) return z;
  const double d = normal_density(z);
  return is_missing(d) ? d : z * (3.0 - z * z) * d;
}

// Complementary log-log: with x = 1 - mu and a = log x (by log1p), dmu/deta = -x a, and each
// higher order multiplies it by a polynomial in a. A mean outside [0, 1] has no eta.
double link_cloglog_dmu(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  const double x = 1.0 - mu;
  // At mu = 1 the logarithm is minus infinity and 0 times it would be NaN; the limit of x log x is
  // 0. The higher orders need the same exit.
  if (x == 0.0) return 0.0;
  return -x * num_log1p(-mu);
}
// Since a = -exp(eta), da/deta is a itself, and differentiating x a gives the factor 1 + a.
double link_cloglog_dmu2(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  const double x = 1.0 - mu;
  if (x == 0.0) return 0.0;
  const double a = num_log1p(-mu);
  return (1.0 + a) * (-x * a);
}
double link_cloglog_dmu3(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  const double x = 1.0 - mu;
  if (x == 0.0) return 0.0;
  const double a = num_log1p(-mu), b = 1.0 + a;
  return (a + b * b) * (-x * a);
}
double link_cloglog_dmu4(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  const double x = 1.0 - mu;
  if (x == 0.0) return 0.0;
  const double a = num_log1p(-mu), b = 1.0 + a;
  // Expands to a^3 + 6 a^2 + 7 a + 1, the polynomial that link_loglog_dmu4 writes out.
  return (3.0 * a * a + 4.0 * a + b * b * b) * (-x * a);
}

// Log-log: with a = log mu, dmu/deta = -mu a.
double link_loglog_dmu(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  // Only mu = 0 needs an exit; at mu = 1 the logarithm is 0 and the product vanishes by itself.
  if (mu == 0.0) return 0.0;
  return -mu * std::log(mu);
}
double link_loglog_dmu2(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  if (mu == 0.0) return 0.0;
  const double a = std::log(mu);
  // Here da/deta is -a, so the leading sign alternates with the order: minus for odd orders, plus
  // for even ones.
  return (1.0 + a) * mu * a;
}
double link_loglog_dmu3(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  if (mu == 0.0) return 0.0;
  const double a = std::log(mu), b = 1.0 + a;
  return (a + b * b) * (-mu * a);
}
double link_loglog_dmu4(double mu) {
  if (!inside_closed_unit(mu)) return missing_value();
  if (mu == 0.0) return 0.0;
  const double a = std::log(mu), a2 = a * a;
  return (a2 * a + 6.0 * a2 + 7.0 * a + 1.0) * mu * a;
}

// With mu = 1/eta, order k is (-1)^k k! mu^(k+1), which gives the factors -1, 2, -6 and 24.
double link_reciprocal_dmu(double mu) { return -mu * mu; }
double link_reciprocal_dmu2(double mu) { return 2.0 * mu * mu * mu; }
double link_reciprocal_dmu3(double mu) {
  const double mu2 = mu * mu;
  return -6.0 * mu2 * mu2;
}
double link_reciprocal_dmu4(double mu) {
  const double mu2 = mu * mu;
  return 24.0 * mu2 * mu2 * mu;
}

// With mu = eta^(-1/2), each order multiplies by mu^2 and by the next of -1/2, -3/2, -5/2, -7/2,
// so the last factor is 1.875 * 3.5 = 6.5625.
double link_power_m2_dmu(double mu) { return -0.5 * mu * mu * mu; }
double link_power_m2_dmu2(double mu) {
  const double mu2 = mu * mu;
  return 0.75 * mu2 * mu2 * mu;
}
double link_power_m2_dmu3(double mu) {
  const double mu2 = mu * mu;
  return -1.875 * mu2 * mu2 * mu2 * mu;
}
double link_power_m2_dmu4(double mu) {
  const double mu4 = mu * mu * mu * mu;
  return 6.5625 * mu4 * mu4 * mu;
}

}  // namespace zyl
