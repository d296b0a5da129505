#include "special_lgamma.h"

#include <cmath>

#include "host/abi/types.h"

namespace zyl {

namespace {

constexpr double kLgammaStirlingFrom = 15.0;
constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kLgammaThreeHalves = -0.12078223763524522;
constexpr double kQuarterLogPi = 0.28618247146235004;

// log Gamma(1 + c) = c N(c)/D(c) for c in [0, 0.5); derived by tools/fit_special.py (lgamma1).
constexpr double kLgammaNear1Num[] = {
    -0.5772156649015329, -0.8369661973358555, 0.17618537874640086, 0.775405506501194,
    0.3947422526482455, 0.06525956195141516, 0.002589162324713872};
constexpr double kLgammaNear1Den[] = {
    1.0, 2.8748929241950707, 3.0969943304408534, 1.5426170848031364, 0.35271670487284174,
    0.03130017001286651, 0.000632710382261595};
// log Gamma(2 + d) = d N(d)/D(d) for d in [-0.5, 0]; derived by tools/fit_special.py (lgamma2).
constexpr double kLgammaNear2Num[] = {
    0.42278433509846713, 0.6507741545421354, 0.15908059123125978, -0.1254402773217042,
    -0.0653460113636059, -0.009122439672860166, -0.00030747717476442966};
constexpr double kLgammaNear2Den[] = {
    1.0, 0.7765356799266456, -0.0567056600236728, -0.17842173568705239, -0.04784075376681957,
    -0.004022869577038579, -7.329605512239524e-05};

template <int N>
double horner(const double (&c)[N], double x) {
  double acc = c[N - 1];
  for (int i = N - 2; i >= 0; --i) acc = acc * x + c[i];
  return acc;
}

// log Gamma(1 + c) for c in [0, 0.5) and log Gamma(2 + d) for d in [-0.5, 0].
double lgamma_near1(double c) { return c * (horner(kLgammaNear1Num, c) / horner(kLgammaNear1Den, c)); }
double lgamma_near2(double d) { return d * (horner(kLgammaNear2Num, d) / horner(kLgammaNear2Den, d)); }

}  // namespace

double num_lgamma(double x) {
  if (std::isnan(x)) return x;
  if (!(x > 0.0)) return missing_value();
  if (x == 1.0 || x == 2.0) return 0.0;
  if (std::isinf(x)) return x;
  if (x >= kLgammaStirlingFrom) {
    const double w = 1.0 / x;
    const double z = w * w;
    const double correction =
        w * (1.0 / 12.0 +
             z * (-1.0 / 360.0 +
                  z * (1.0 / 1260.0 +
                       z * (-1.0 / 1680.0 + z * (1.0 / 1188.0 + z * (-691.0 / 360360.0))))));
    return kLogSqrt2Pi - x + (x - 0.5) * std::log(x) + correction;
  }
  if (x - 0.5 == std::trunc(x)) {
    // Half-integers: log Gamma(1.5) and the exact product down to it.
    double product = 1.0;
    for (double y = x; y > 1.5; y -= 1.0) product *= y - 1.0;
    if (x < 1.0) product = 2.0;
    return std::log(product) + kLgammaThreeHalves;
  }
  // Below 1 the argument itself goes into the forms: x + 1 would be rounded, and near 1 the
  // rounding would swamp log Gamma(x), which vanishes there.
  if (x < 0.5) return lgamma_near1(x) - std::log(x);        // log Gamma(1 + x) - log x
  if (x < 1.0) return lgamma_near2(x - 1.0) - std::log(x);  // log Gamma(2 + (x - 1)) - log x
  double product = 1.0;
  double y = x;
  while (y > 2.0) {
    product *= y - 1.0;
    y -= 1.0;
  }
  const double value = y < 1.5 ? lgamma_near1(y - 1.0) : lgamma_near2(y - 2.0);
  return product == 1.0 ? value : std::log(product) + value;
}

int num_lmvgamma(double x, int p, double* out) {
  const double x0 = x - 0.5 * (p - 1.0);
  if (p <= 0 || !(x0 > 0.0)) {
    *out = missing_value();
    return 1;
  }
  const double g0 = num_lgamma(x0);
  if (is_missing(g0)) {
    *out = missing_value();
    return 1;
  }
  const double pd = static_cast<double>(p);
  double sum = kQuarterLogPi * pd * (pd - 1.0) + g0;
  if (p > 1) {
    const double g1 = num_lgamma(x0 + 0.5);
    if (is_missing(g1)) {
      *out = missing_value();
      return 1;
    }
    sum += g1;
    // log Gamma(z + 1) = log Gamma(z) + log z, alternating between the chains at x0 and x0 + 1/2.
    double chain[2] = {g0, g1};
    double z = x0;
    for (int k = 2; k < p; ++k) {
      chain[k & 1] += std::log(z);
      sum += chain[k & 1];
      z += 0.5;
    }
  }
  *out = sum;
  return 0;
}

}  // namespace zyl
