#include "special_erf.h"

#include <cmath>

#include "power_exp.h"

namespace zyl {

namespace {

// Cody (1969), "Rational Chebyshev approximations for the error function", as in his CALERF.
constexpr double kA[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                         3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};
constexpr double kC[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                         6.05183413124413191e-2, 2.33520497626869185e-3};

constexpr double kErfSmallArg = 4.2e-16;
constexpr double kErfcMiddleLimit = 4.0;
constexpr double kErfcZeroBeyond = 1003.7843389117924;
constexpr double kInvSqrtPi = 0.5641895835477563;

// exp(s y^2) for s = -1, -1/2 or 1/2 and |y| < 2^6, as exp(s h^2) exp(s d) with y^2 = h^2 + d: h
// keeps 20 fraction bits, so h^2 is exact and d = (y - h)(y + h) is below 2^-19 |y|; the rounding
// of the square never reaches the exponent. exp(s d) is its Taylor polynomial, whose first
// omitted term is below 1e-17.
double exp_split_square(double y, double sign) {
  const double head = std::trunc(y * 0x1p20) * 0x1p-20;
  const double t = sign * ((y - head) * (y + head));
  return num_exp(sign * (head * head)) * (1.0 + t * (1.0 + t * (0.5 + t * (1.0 / 6.0))));
}

double exp_minus_square(double y) { return exp_split_square(y, -1.0); }

// Cody's erfc ratio on (0.46875, 4] and beyond 4, without the factor exp(-y^2).
double erfc_ratio(double y) {
  if (y <= kErfcMiddleLimit) {
    double num = kC[8] * y;
    double den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + kC[i]) * y;
      den = (den + kD[i]) * y;
    }
    return (num + kC[7]) / (den + kD[7]);
  }
  const double ysq = 1.0 / (y * y);
  double num = kP[5] * ysq;
  double den = ysq;
  for (int i = 0; i < 4; ++i) {
    num = (num + kP[i]) * ysq;
    den = (den + kQ[i]) * ysq;
  }
  const double ratio = ysq * (num + kP[4]) / (den + kQ[4]);
  return (kInvSqrtPi - ratio) / y;
}

}  // namespace

double cody_erf_small(double y) {
  const double ysq = std::fabs(y) > kErfSmallArg ? y * y : 0.0;
  double num = kA[4] * ysq;
  double den = ysq;
  for (int i = 0; i < 3; ++i) {
    num = (num + kA[i]) * ysq;
    den = (den + kB[i]) * ysq;
  }
  return y * (num + kA[3]) / (den + kB[3]);
}

double cody_erfc(double y) {
  if (std::isnan(y)) return y;
  if (y <= kErfDirectLimit) return 1.0 - cody_erf_small(y);
  if (y > kErfcMiddleLimit && (y > kErfcZeroBeyond || -y * y < kExpUnderflowArg)) return 0.0;
  return exp_minus_square(y) * erfc_ratio(y);
}

double cody_erfcx(double y) { return erfc_ratio(y); }

double exp_half_square(double x, double sign) {
  // x^2/2 = (x/sqrt 2)^2 would round x/sqrt 2 first; halving the exact square costs nothing.
  return exp_split_square(std::fabs(x), 0.5 * sign);
}

}  // namespace zyl
