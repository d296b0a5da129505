#include "special_digamma.h"

#include <cmath>

#include "host/abi/types.h"
#include "special_log1p.h"

namespace zyl {

namespace {

constexpr double kPi = 3.141592653589793;
// The positive zero of psi in two parts, so that u = x - root keeps its relative accuracy.
constexpr double kDigammaRoot = 1.4616321449683622;
constexpr double kDigammaRootLow = 9.549995429965697e-17;
constexpr double kEuler = 0.5772156649015329;
constexpr double kDigammaAsymptoticFrom = 20.0;
// The difference's series is used from 10: its ninth term is below 1e-17 of the result there.
constexpr double kDiffAsymptoticFrom = 10.0;
// Below this psi(x) = -1/x - gamma and psi'(x) = 1/x^2 to within a unit of the last place.
constexpr double kTinyArgument = 1e-9;

// psi(root + u) = u N(u)/D(u) for root + u in [1, 2]; derived by tools/fit_special.py (digamma).
constexpr double kDigammaNum[] = {
    0.9676722454476212, 1.0166766422481588, 0.3366865498811362, 0.03535905865048161,
    -0.00032558713603550465, -0.00011334463436768691, -3.75805039131864e-07};
constexpr double kDigammaDen[] = {
    1.0, 1.5081964147443856, 0.7708814802498917, 0.1557875398644843, 0.009106874000879108,
    -0.0004051868065642581, -2.7286232788214844e-05};

// B_2k/(2k) for k = 1 .. 8: psi(x) ~ log x - 1/(2x) - z S(z) with z = 1/x^2.
constexpr double kDigammaSeries[] = {0.08333333333333333,   -0.008333333333333333,
                                     0.003968253968253968,  -0.004166666666666667,
                                     0.007575757575757576,  -0.021092796092796094,
                                     0.08333333333333333,   -0.443259803921569};

// psi'(6.5 + v) = N(v)/D(v) on [5, 6); derived by tools/fit_special.py (trigamma).
constexpr double kTrigammaNum[] = {
    0.16628453574995825, 0.09937418482404346, 0.022378176766642555, 0.002250866015440968,
    8.533500280555625e-05, 2.2324259812232115e-14};
constexpr double kTrigammaDen[] = {
    1.0, 0.7635231680342955, 0.23378815006148143, 0.03589048412001725, 0.0027628760305383913,
    8.533500314338533e-05};

constexpr double kTrigammaReciprocalFrom = 1e35;
constexpr double kTrigammaAsymptoticFrom = 25.0;

template <int N>
double horner(const double (&c)[N], double x) {
  double acc = c[N - 1];
  for (int i = N - 2; i >= 0; --i) acc = acc * x + c[i];
  return acc;
}

double series_tail(double z) { return z * horner(kDigammaSeries, z); }

// x - nearest integer, exact: the circular functions of the reflections take this instead of pi x,
// whose rounding would grow with |x|. Only called for non-integer x below 0.5, so |x| < 2^52.
double distance_to_integer(double x) { return x - std::nearbyint(x); }

// cot(pi r) for r in [-1/2, 1/2], r != 0. Past 1/4 it is tan(pi (1/2 - |r|)) with 1/2 - |r| exact,
// which keeps relative accuracy next to the zero at 1/2 that a rounded pi r would lose.
double cot_pi(double r) {
  const double t = 0.5 - std::fabs(r);
  if (t < 0.25) return std::copysign(std::tan(kPi * t), r);
  return std::cos(kPi * r) / std::sin(kPi * r);
}

bool is_pole(double x) { return x <= 0.0 && x == std::floor(x); }

// psi(x) for x >= 0.5 (or NaN), plus s.
double digamma_from_half(double x, double s) {
  if (x < kDigammaAsymptoticFrom) {
    while (x > 2.0) {
      x -= 1.0;
      s += 1.0 / x;
    }
    while (x < 1.0) {
      s -= 1.0 / x;
      x += 1.0;
    }
    const double u = (x - kDigammaRoot) - kDigammaRootLow;
    return s + u * (horner(kDigammaNum, u) / horner(kDigammaDen, u));
  }
  return s + std::log(x) - 0.5 / x - series_tail(1.0 / (x * x));
}

// psi(x + d) - psi(x) for x >= kDiffAsymptoticFrom and d > 0, every term in d: with
// L = log(1 + d/x), 1/(x + d)^k - 1/x^k = x^-k expm1(-k L), so nothing cancels however close the
// arguments are. The even powers come from one expm1 by (1 + e)^k - 1 = e_(k-1) + e + e_(k-1) e,
// whose terms share their sign.
double asymptotic_difference(double x, double d) {
  const double l = num_log1p(d / x);
  const double w = 1.0 / x;
  const double z = w * w;
  const double e1 = std::expm1(-l);
  const double e2 = e1 * (2.0 + e1);  // expm1(-2 L)
  double ek = 0.0;
  double series = 0.0;
  double power = 1.0;
  for (int k = 1; k <= 8; ++k) {
    power *= z;
    ek = ek + e2 + ek * e2;
    series += kDigammaSeries[k - 1] * power * ek;
  }
  return l - 0.5 * w * e1 - series;
}

}  // namespace

int num_digamma(double x, double* out) {
  double s = 0.0;
  if (x < 0.5) {
    if (is_pole(x)) {
      *out = missing_value();
      return 1;
    }
    if (x > 0.0 && x < kTinyArgument) {
      *out = -1.0 / x - kEuler;
      return 0;
    }
    // psi(x) = psi(1 - x) - pi cot(pi x)
    s = -kPi * cot_pi(distance_to_integer(x));
    x = 1.0 - x;
  }
  *out = digamma_from_half(x, s);
  return 0;
}

int num_digamma_diff(double a, double b, double* out) {
  if (!std::isfinite(a) || !std::isfinite(b) || is_pole(a) || is_pole(b)) {
    *out = missing_value();
    return 1;
  }
  if (a == b) {
    *out = 0.0;
    return 0;
  }
  const bool a_low = a < b;
  const double hi = a_low ? b : a;
  const double lo = a_low ? a : b;
  double high_minus_low;
  if (lo > 0.0) {
    // psi(lo + d) - psi(lo) with d = hi - lo: lift both arguments by the same whole steps into the
    // asymptotic range, each step adding d/((lo + k)(lo + k + d)) > 0.
    const double d = hi - lo;
    double x = lo;
    double sum = 0.0;
    while (x < kDiffAsymptoticFrom) {
      // One division unless x (x + d) overflows or loses precision to underflow.
      const double product = x * (x + d);
      sum += x > 1e-100 && product < 1e300 ? d / product : (d / x) / (x + d);
      x += 1.0;
    }
    high_minus_low = sum + asymptotic_difference(x, d);
  } else {
    double psi_lo, psi_hi;
    // Poles leave MissingValue in the outputs, which the difference carries.
    (void)num_digamma(lo, &psi_lo);
    (void)num_digamma(hi, &psi_hi);
    high_minus_low = psi_hi - psi_lo;
  }
  *out = a_low ? -high_minus_low : high_minus_low;
  return 0;
}

double num_trigamma(double x, int* status) {
  double reflection = 0.0;
  double a = x;
  if (x < 0.5) {
    if (is_pole(x)) {
      *status = 1;
      return missing_value();
    }
    *status = 0;
    if (x > 0.0 && x < kTinyArgument) {
      const double w = 1.0 / x;
      return w * w;
    }
    const double q = kPi / std::sin(kPi * distance_to_integer(x));
    reflection = q * q;
    a = 1.0 - x;
  }
  *status = 0;
  double value;
  if (a > kTrigammaReciprocalFrom) {
    value = 1.0 / a;
  } else {
    // Upward steps only: every term is positive, so nothing cancels on the way to the series.
    double sum = 0.0;
    while (a < 5.0) {
      sum += 1.0 / (a * a);
      a += 1.0;
    }
    if (a < 6.0) {
      const double v = a - 6.5;
      value = sum + horner(kTrigammaNum, v) / horner(kTrigammaDen, v);
    } else {
      while (a <= kTrigammaAsymptoticFrom) {
        sum += 1.0 / (a * a);
        a += 1.0;
      }
      // 1/a + 1/(2a^2) + 1/(6a^3) - 1/(30a^5) + 1/(42a^7) - 1/(30a^9) + 5/(66a^11) - 691/(2730a^13)
      const double w = 1.0 / a;
      const double z = w * w;
      const double odd =
          1.0 / 6.0 +
          z * (-1.0 / 30.0 +
               z * (1.0 / 42.0 + z * (-1.0 / 30.0 + z * (5.0 / 66.0 + z * (-691.0 / 2730.0)))));
      value = sum + w * (1.0 + w * (0.5 + w * odd));
    }
  }
  return x < 0.5 ? reflection - value : value;
}

}  // namespace zyl
