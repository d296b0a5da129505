#include "special_digamma.h"

#include <cmath>

#include "host/abi/types.h"
#include "special_log1p.h"

namespace zyl {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDigammaRoot = 1.4616321449683622;  // the positive zero of psi
constexpr double kDigammaAsymptoticFrom = 20.0;
constexpr double kPoleTolerance = 1e-12;
constexpr double kInt32Limit = 2147483647.0;
constexpr double kTwoTo53 = 9007199254740992.0;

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

constexpr double kTrigammaPoleValue = -1e35;
constexpr double kTrigammaReciprocalFrom = 1e35;
constexpr double kTrigammaAsymptoticFrom = 25.0;

template <int N>
double horner(const double (&c)[N], double x) {
  double acc = c[N - 1];
  for (int i = N - 2; i >= 0; --i) acc = acc * x + c[i];
  return acc;
}

double series_tail(double z) { return z * horner(kDigammaSeries, z); }

bool is_digamma_pole(double x) {
  if (-x > kInt32Limit) return true;
  const double distance = std::fabs(x + std::floor(0.5 - x));
  return distance <= kPoleTolerance * std::fmax(1.0, std::fabs(x));
}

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
    const double u = x - kDigammaRoot;
    return s + u * (horner(kDigammaNum, u) / horner(kDigammaDen, u));
  }
  return s + std::log(x) - 0.5 / x - series_tail(1.0 / (x * x));
}

}  // namespace

int num_digamma(double x, double* out) {
  double s = 0.0;
  if (x < 0.5) {
    if (is_digamma_pole(x)) {
      *out = missing_value();
      return 1;
    }
    // psi(x) = psi(1 - x) - pi cot(pi x)
    const double px = kPi * x;
    s = -kPi * std::cos(px) / std::sin(px);
    x = 1.0 - x;
  }
  *out = digamma_from_half(x, s);
  return 0;
}

int num_digamma_diff(double a, double b, double* out) {
  if (std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b))) {
    *out = 0.0;
    return 0;
  }
  const bool a_low = a < b;
  const double hi = a_low ? b : a;
  double lo = a_low ? a : b;
  double low_minus_high;
  if (hi > kDigammaAsymptoticFrom && hi - lo < 1000.0 && hi < kTwoTo53) {
    // The upward recurrence would step onto the pole at 0 and give an infinity.
    if (lo < 0.5 && is_digamma_pole(lo)) {
      *out = 0.0;
      return 1;
    }
    double s = 0.0;
    while (hi - lo > 1.0) {
      s -= 1.0 / lo;
      lo += 1.0;
    }
    low_minus_high = s + num_log1p((lo - hi) / hi) - (1.0 / (2.0 * lo) - 1.0 / (2.0 * hi)) -
                     (series_tail(1.0 / (lo * lo)) - series_tail(1.0 / (hi * hi)));
  } else {
    double psi_lo, psi_hi;
    if (num_digamma(lo, &psi_lo) != 0 || num_digamma(hi, &psi_hi) != 0) {
      *out = 0.0;
      return 1;
    }
    low_minus_high = psi_lo - psi_hi;
  }
  *out = a_low ? low_minus_high : -low_minus_high;
  return 0;
}

double num_trigamma(double x, int* status) {
  double reflection = 0.0;
  double a = x;
  if (x < 0.5) {
    const double c = std::sin(kPi * x);
    if (std::fabs(c) < kPoleTolerance) {
      *status = 1;
      return kTrigammaPoleValue;
    }
    const double q = kPi / c;
    reflection = q * q;
    a = 1.0 - x;
  }
  *status = 0;
  double value;
  if (a > kTrigammaReciprocalFrom) {
    value = 1.0 / a;
  } else if (a > kTrigammaAsymptoticFrom) {
    // 1/a + 1/(2a^2) + 1/(6a^3) - 1/(30a^5) + 1/(42a^7) - 1/(30a^9) + 5/(66a^11) - 691/(2730a^13)
    const double w = 1.0 / a;
    const double z = w * w;
    const double odd =
        1.0 / 6.0 +
        z * (-1.0 / 30.0 +
             z * (1.0 / 42.0 + z * (-1.0 / 30.0 + z * (5.0 / 66.0 + z * (-691.0 / 2730.0)))));
    value = w * (1.0 + w * (0.5 + w * odd));
  } else {
    double sum = 0.0;
    while (a < 5.0) {
      sum += 1.0 / (a * a);
      a += 1.0;
    }
    while (a >= 6.0) {
      a -= 1.0;
      sum -= 1.0 / (a * a);
    }
    const double v = a - 6.5;
    value = sum + horner(kTrigammaNum, v) / horner(kTrigammaDen, v);
  }
  return x < 0.5 ? reflection - value : value;
}

}  // namespace zyl
