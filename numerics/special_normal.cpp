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

// Just beyond the quantiles of the smallest positive p and of 1 - 2^-53, so that the quantile keeps
// increasing up to its ends.
constexpr double kQuantileAtZero = -38.467405617144351;
constexpr double kQuantileAtOne = 8.2095361516013927;
constexpr double kQuantileFailed = -37.51776241585513;
constexpr double kQuantileNewtonBelow = 1e-16;
constexpr int kQuantileMaxSteps = 30;
constexpr double kQuantileShift = 1.1774100225154747;  // sqrt(-2 log 0.5)
constexpr double kQuantileCentralAbove = 0.3;  // q beyond which the Newton step works on erf
constexpr double kSmallestNormal = 2.2250738585072014e-308;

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

constexpr double kErfcZeroBeyondArg = 1003.7843389117924;
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kSqrtHalfPi = 1.2533141373155003;
constexpr double kTwoPi = 6.283185307179586;

constexpr double kMillsCutoff = 5.0;
constexpr double kMillsNoCdfBelow = -10.0;
constexpr double kMillsTolerance = 5.551115123125785e-16;
constexpr int kMillsMaxConvergents = 101;

// 1 - Phi(x) for x >= 0 with |x|/sqrt 2 beyond Cody's first interval: erfc(a)/2 with the factor
// exp(-x^2/2) taken from x itself, so that the rounding of a = x/sqrt 2 does not enter the exponent.
double normal_tail(double x) {
  const double a = kInvSqrt2 * x;
  if (std::isnan(a)) return a;
  if (a > kErfcZeroBeyondArg || -a * a < kExpUnderflowArg) return 0.0;
  return 0.5 * cody_erfcx(a) * exp_half_square(x, -1.0);
}

// 1 - Phi(x) for x >= 0.
double upper_tail(double x) {
  const double a = kInvSqrt2 * x;
  return a <= kErfDirectLimit ? 0.5 * (1.0 - cody_erf_small(a)) : normal_tail(x);
}

// One Newton step on 1 - Phi(m) = q for a quantile magnitude m of the upper tail q: the tail is
// accurate relatively, so the step leaves m within about an ulp, and neighbouring p on the two
// sides of a switch between approximations keep their order. Beyond Cody's first interval the
// tail's factor exp(-m^2/2) cancels against 1/phi(m) and is left out.
double polish_tail(double q, double m) {
  // The rounding of m^2 costs the step well under an ulp of m: no split square needed here.
  const double grow = num_exp(0.5 * (m * m));
  const double a = kInvSqrt2 * m;
  const double excess = a <= kErfDirectLimit ? (upper_tail(m) - q) * grow : 0.5 * cody_erfcx(a) - q * grow;
  return m + kSqrt2Pi * excess;
}

template <int N>
double horner(const double (&c)[N], double x) {
  double acc = c[N - 1];
  for (int i = N - 2; i >= 0; --i) acc = acc * x + c[i];
  return acc;
}

// Newton's method on log Phi for p below the range of the rational forms.
double quantile_far_tail(double p) {
  const double b = std::log(p);
  // Phi(z) ~ phi(z)/|z| gives z^2 = -2 log p - log(2 pi z^2): two rounds of it start Newton's
  // method a few steps closer than -sqrt(-2 log p).
  const double t = -2.0 * b;
  double z2 = t - std::log(kTwoPi * t);
  z2 = t - std::log(kTwoPi * z2);
  double z = -std::sqrt(z2);
  const double tolerance = std::fabs(b) * 1e-12;
  for (int step = 0; step < kQuantileMaxSteps; ++step) {
    // Phi(z)/phi(z) for z < 0 is Cody's erfc ratio at |z|/sqrt 2 times sqrt(pi/2), and
    // log Phi(z) = log(that ratio) + log phi(z): no continued fraction and no exponential.
    const double ratio = kSqrtHalfPi * cody_erfcx(-kInvSqrt2 * z);
    const double log_cdf = std::log(ratio) - 0.5 * (z * z) - kLogSqrt2Pi;
    const double d = log_cdf - b;
    if (!std::isfinite(d)) return kQuantileFailed;
    z = z - ratio * d;
    if (std::fabs(d) < tolerance) return z;
  }
  return kQuantileFailed;
}

}  // namespace

double num_normal_cdf(double x) {
  const double a = kInvSqrt2 * x;
  if (std::fabs(a) <= kErfDirectLimit) return 0.5 * (1.0 + cody_erf_small(a));
  const double tail = normal_tail(std::fabs(x));
  if (x > 0.0) return 0.5 + (0.5 - tail);
  return tail;
}

double num_normal_quantile(double p) {
  if (!(p >= 0.0 && p <= 1.0)) return missing_value();
  if (p == 0.0) return kQuantileAtZero;
  if (p == 1.0) return kQuantileAtOne;
  if (p < kQuantileNewtonBelow) {
    const double z = quantile_far_tail(p);
    // Below the normal range the tail's relative accuracy, and so the step's, is gone.
    if (z == kQuantileFailed || p < kSmallestNormal) return z;
    return -polish_tail(p, -z);
  }
  const double q = p < 1.0 - p ? p : 1.0 - p;
  const double d = std::sqrt(-2.0 * std::log(q)) - kQuantileShift;
  double magnitude;
  if (q > 0.01) {
    magnitude = d * (horner(kQuantileCentralNum, d) / horner(kQuantileCentralDen, d));
  } else {
    const double e = 1.0 / d;
    magnitude = d * (horner(kQuantileTailNum, e) / horner(kQuantileTailDen, e));
  }
  if (q <= kQuantileCentralAbove) {
    const double m = polish_tail(q, magnitude);
    return p > 0.5 ? m : -m;
  }
  // Next to 1/2 the rational forms are accurate only absolutely, since d cancels. The Newton step
  // there is on Phi(z) - p = erf(z/sqrt 2)/2 - (p - 1/2), where p - 1/2 is exact and erf keeps
  // relative accuracy.
  const double z = p > 0.5 ? magnitude : -magnitude;
  const double f = 0.5 * cody_erf_small(kInvSqrt2 * z) - (p - 0.5);
  return z - f * kSqrt2Pi * num_exp(0.5 * (z * z));
}

int num_normal_log_tails(double x, double* log_cdf, double* log_sf, double* log_pdf) {
  const double lpdf = -(x * x) / 2.0 - kLogSqrt2Pi;
  const double ax = std::fabs(x);
  int status = 0;
  // The smaller tail's probability itself: exp of its logarithm would carry that logarithm's
  // rounding, |log| units, into the larger tail.
  const double small = upper_tail(ax);
  double tail;
  if (ax >= kMillsCutoff) {
    double ratio;
    status = num_mills_ratio(ax, &ratio);
    tail = std::log(ratio) + lpdf;
  } else {
    tail = std::log(small);
  }
  const double rest = num_log1p(-small);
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
    const double a = kInvSqrt2 * x;
    if (a > kErfDirectLimit) {
      // (erfc(a)/2)/phi(x): the two exponentials cancel exactly.
      *out = kSqrtHalfPi * cody_erfcx(a);
      return 0;
    }
    // 1/phi(x) leaves the doubles below about -37.6, where the ratio itself does.
    if (x * x / 2.0 + kLogSqrt2Pi >= kExpOverflowArg) {
      *out = missing_value();
      return 1;
    }
    double v = kSqrt2Pi * exp_half_square(x, 1.0);
    if (std::isinf(v)) {
      *out = missing_value();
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
