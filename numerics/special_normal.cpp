#include "special_normal.h"

#include <cmath>

#include "host/abi/types.h"
#include "power_exp.h"
#include "special_erf.h"
#include "special_log1p.h"

namespace zyl {

namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kLogSqrt2Pi = 0.9189385332046728;

constexpr double kQuantileAtZero = -37.64030867301702;
constexpr double kQuantileAtOne = 7.941345326170997;
constexpr double kQuantileFailed = -37.51776241585513;
constexpr double kQuantileNewtonBelow = 1e-16;
constexpr int kQuantileMaxSteps = 30;
constexpr double kQuantileShift = 1.1774100225154747;  // sqrt(-2 log 0.5)

// Rational approximations of the quantile magnitude over d = sqrt(-2 log q) - sqrt(2 log 2), q the
// smaller tail. Coefficients derived by tools/fit_special.py (quantile1, quantile2).
// q in (0.01, 0.5]: magnitude = d N(d)/D(d).
constexpr double kQuantileCentralNum[] = {
    1.4756646266356057, 3.827787912267817,   3.9282492107185205,   2.055382249001769,
    0.592311919170762,  0.09470130299527735, 0.007772714178658913, 0.00023850990628812184};
constexpr double kQuantileCentralDen[] = {
    1.0,                2.757985744718407,  3.0204715573394947,   1.6875794201377465,
    0.5169480246447349, 0.0870939692319582, 0.007496768802937691, 0.00023846703626855347};
// q in [1e-16, 0.01]: magnitude = d N(e)/D(e) with e = 1/d.
constexpr double kQuantileTailNum[] = {
    1.3896718225467155e-05, 0.000992784709734035, 0.021341621787516793, 0.19820222136245036,
    0.9317555548016557, 2.3396062068460197, 2.9790872463453817, 1.4891435346795885,
    1.4764726852647708e-07};
constexpr double kQuantileTailDen[] = {
    1.389640654034189e-05, 0.0009765274473995828, 0.02027570841385977, 0.17861390402981153,
    0.7883942153296686, 1.8489568996591754, 2.1843504932730284, 1.0091348580919595};

constexpr double kMillsCutoff = 5.0;
constexpr double kMillsNoCdfBelow = -10.0;
constexpr double kMillsTolerance = 5.551115123125785e-16;
constexpr int kMillsMaxConvergents = 101;

template <int N>
double horner(const double (&c)[N], double x) {
  double acc = c[N - 1];
  for (int i = N - 2; i >= 0; --i) acc = acc * x + c[i];
  return acc;
}

// Newton's method on log Phi for p below the range of the rational forms.
double quantile_far_tail(double p) {
  const double b = std::log(p);
  double z = -std::sqrt(-2.0 * b);
  const double tolerance = std::fabs(b) * 1e-12;
  for (int step = 0; step < kQuantileMaxSteps; ++step) {
    double log_cdf, log_sf, log_pdf;
    if (num_normal_log_tails(z, &log_cdf, &log_sf, &log_pdf) != 0) return kQuantileFailed;
    const double d = log_cdf - b;
    z = z - num_exp(log_cdf - log_pdf) * d;
    if (std::fabs(d) < tolerance) return z;
  }
  return kQuantileFailed;
}

}  // namespace

double num_normal_cdf(double x) {
  const double a = kInvSqrt2 * x;
  if (std::fabs(a) <= kErfDirectLimit) return 0.5 * (1.0 + cody_erf_small(a));
  const double erfc = cody_erfc(std::fabs(a));
  if (x > 0.0) return 0.5 * (1.0 + (1.0 - erfc));
  return 0.5 * erfc;
}

double num_normal_quantile(double p) {
  if (!(p >= 0.0 && p <= 1.0)) return missing_value();
  if (p == 0.0) return kQuantileAtZero;
  if (p == 1.0) return kQuantileAtOne;
  if (p < kQuantileNewtonBelow) return quantile_far_tail(p);
  const double q = p < 1.0 - p ? p : 1.0 - p;
  const double d = std::sqrt(-2.0 * std::log(q)) - kQuantileShift;
  double magnitude;
  if (q > 0.01) {
    magnitude = d * (horner(kQuantileCentralNum, d) / horner(kQuantileCentralDen, d));
  } else {
    const double e = 1.0 / d;
    magnitude = d * (horner(kQuantileTailNum, e) / horner(kQuantileTailDen, e));
  }
  return p > 0.5 ? magnitude : -magnitude;
}

int num_normal_log_tails(double x, double* log_cdf, double* log_sf, double* log_pdf) {
  const double lpdf = -(x * x) / 2.0 - kLogSqrt2Pi;
  const double ax = std::fabs(x);
  int status = 0;
  double tail;
  if (ax >= kMillsCutoff) {
    double ratio;
    status = num_mills_ratio(ax, &ratio);
    tail = std::log(ratio) + lpdf;
  } else {
    tail = std::log(cody_erfc(ax * kInvSqrt2) / 2.0);
  }
  const double rest = num_log1p(-num_exp(tail));
  if (x <= 0.0) {
    *log_cdf = tail;
    *log_sf = rest;
  } else {
    *log_sf = tail;
    *log_cdf = rest;
  }
  *log_pdf = lpdf;
  return status;
}

int num_mills_ratio(double x, double* out) {
  if (x < kMillsCutoff) {
    // 1/phi(x) leaves the doubles below about -37.6, where the ratio itself does.
    double v = guarded_exp(x * x / 2.0 + kLogSqrt2Pi);
    if (is_missing(v)) {
      *out = v;
      return 1;
    }
    if (x >= kMillsNoCdfBelow) v *= num_normal_cdf(-x);
    *out = v;
    return 0;
  }
  // Laplace's continued fraction 1/(x + 1/(x + 2/(x + ...))) = a/(1 + b/(1 + 2b/(1 + ...))),
  // convergents A_k/B_k by the forward three-term recurrence.
  const double a = 1.0 / x;
  const double b = 1.0 / (x * x);
  double a_prev = 0.0, b_prev = 1.0;
  double a_cur = a, b_cur = 1.0;
  double previous = a_cur / b_cur;
  for (int k = 1; k < kMillsMaxConvergents; ++k) {
    const double a_next = a_cur + k * b * a_prev;
    const double b_next = b_cur + k * b * b_prev;
    a_prev = a_cur;
    b_prev = b_cur;
    a_cur = a_next;
    b_cur = b_next;
    const double current = a_cur / b_cur;
    if (std::fabs(current - previous) <= kMillsTolerance * current) {
      *out = current;
      return 0;
    }
    previous = current;
  }
  *out = previous;
  return 1;
}

}  // namespace zyl
