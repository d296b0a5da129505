// The special functions over dense random sweeps of their domains against Boost.Math evaluated in
// long double (64-bit significand), a second reference beside the mpmath tables.
#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "numerics/power_exp.h"
#include "numerics/special_digamma.h"
#include "numerics/special_lgamma.h"
#include "numerics/special_log1p.h"
#include "numerics/special_normal.h"

namespace zyl {
namespace {

namespace bm = boost::math;
using Long = long double;

// Measures double-precision functions against long double references and judges each sweep by its
// largest error. A table of sweeps pairs a function with its reference, an interval and a
// tolerance. The parameterised test draws arguments from the interval, passes the same double to
// both sides and keeps the worst error. Two standalone tests do likewise for the normal quantile
// and integer powers, whose arguments need their own construction.
constexpr int kPoints = 20000;
constexpr double kEpsSpecialBoost = std::numeric_limits<double>::epsilon();

// Error in units of the double epsilon relative to the reference's size.
double error_ulps(double got, Long want) {
  // Equal values leave early, so matching infinities do not reach the subtraction, where they
  // would give NaN.
  if (static_cast<Long>(got) == want) return 0;
  // The floor at the smallest normal double keeps the scale from vanishing: below it one unit is
  // 2^-1022 * 2^-52 = 2^-1074, the spacing of the subnormals.
  const Long scale = std::fabs(want) > static_cast<Long>(std::numeric_limits<double>::min())
                         ? std::fabs(want)
                         : static_cast<Long>(std::numeric_limits<double>::min());
  return static_cast<double>(std::fabs(static_cast<Long>(got) - want) / scale / kEpsSpecialBoost);
}

struct Sweep {
  std::string name;
  double lo, hi;
  // Needs both ends nonzero and of the same sign, since the sign is taken from lo alone.
  bool log_spaced;                     // arguments spread evenly in log |x|
  std::function<double(double)> ours;  // the library's value
  std::function<Long(Long)> reference;
  double tolerance;  // in units of 2^-52 of the reference
};

void PrintTo(const Sweep& s, std::ostream* out) { *out << s.name; }

// Taking erfc of -x keeps relative accuracy in the lower tail, where one minus the upper tail
// would cancel.
Long normal_cdf(Long x) { return 0.5L * bm::erfc(-x / std::sqrt(2.0L)); }

std::vector<Sweep> sweeps() {
  return {
      {"exp", -708.39, 709.78, false, num_exp, [](Long x) { return std::exp(x); }, 1.5},
      {"exp_small", 1e-18, 1, true, num_exp, [](Long x) { return std::exp(x); }, 1.5},
      {"normal_cdf", -37.5, 8, false, num_normal_cdf, normal_cdf, 4},
      {"mills_ratio", -37, 30, false,
       [](double x) {
         double r;
         // EXPECT, because a fatal ASSERT returns void and cannot stand in a lambda that returns a
         // double.
         EXPECT_EQ(num_mills_ratio(x, &r), 0) << x;
         return r;
       },
       [](Long x) { return 0.5L * bm::erfc(x / std::sqrt(2.0L)) / (std::exp(-x * x / 2) / std::sqrt(2 * bm::constants::pi<Long>())); },
       4},
      {"lgamma", 1e-300, 1e6, true, num_lgamma, [](Long x) { return bm::lgamma(x); }, 3},
      {"lgamma_near_1_and_2", 0.5, 2.5, false, num_lgamma, [](Long x) { return bm::lgamma(x); }, 3},
      {"digamma", 1e-300, 1e15, true,
       [](double x) {
         double r;
         EXPECT_EQ(num_digamma(x, &r), 0) << x;
         return r;
       },
       [](Long x) { return bm::digamma(x); }, 3},
      {"trigamma", 1e-150, 1e15, true,
       [](double x) {
         int status;
         return num_trigamma(x, &status);
       },
       [](Long x) { return bm::trigamma(x); }, 3},
      {"log1p", -0.99, 100, false, num_log1p, [](Long x) { return bm::log1p(x); }, 1.5},
      {"log1p_small", 1e-300, 0.5, true, num_log1p, [](Long x) { return bm::log1p(x); }, 1.5},
      {"log1p_small_negative", -0.5, -1e-300, true, num_log1p, [](Long x) { return bm::log1p(x); }, 1.5},
  };
}

class SpecialSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(SpecialSweep, AgreesWithBoostInLongDouble) {
  const Sweep& s = GetParam();
  // The fixed seed restarts for every sweep, so a failing argument can be reproduced.
  std::mt19937_64 engine(20261217);
  std::uniform_real_distribution<double> unit(0, 1);
  double worst = 0, worst_x = 0;
  for (int i = 0; i < kPoints; ++i) {
    double x;
    if (s.log_spaced) {
      const double sign = s.lo < 0 ? -1 : 1;
      // The ends may come out in descending order: for -0.5 to -1e-300, a is about -0.69 and b
      // about -690.8, and the interpolation still covers the interval.
      const double a = std::log(std::fabs(s.lo)), b = std::log(std::fabs(s.hi));
      x = sign * std::exp(a + (b - a) * unit(engine));
    } else {
      x = s.lo + (s.hi - s.lo) * unit(engine);
    }
    const double e = error_ulps(s.ours(x), s.reference(x));
    if (e > worst) {
      worst = e;
      worst_x = x;
    }
  }
  EXPECT_LE(worst, s.tolerance) << s.name << " at x = " << worst_x;
}

// The sweep names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Dense, SpecialSweep, ::testing::ValuesIn(sweeps()),
                         [](const auto& info) { return info.param.name; });

TEST(SpecialSweep, QuantileInvertsBoostsDistributionFunction) {
  // z against the long double root of Phi(z) = p, from Boost's long double erfc_inv, over p spread
  // evenly in log p on both tails.
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> unit(0, 1);
  double worst = 0, worst_p = 0;
  for (int i = 0; i < kPoints; ++i) {
    // q runs from 1 down to about 1e-304, still a normal double.
    const double q = std::exp(-700 * unit(engine));
    for (double p : {q, 1 - q}) {
      // 1 - q rounds to 1 once q is below about 5e-17, and q = 1 gives a zero partner; neither has
      // a finite quantile.
      if (p <= 0 || p >= 1) continue;
      const Long want = -std::sqrt(2.0L) * bm::erfc_inv(2.0L * static_cast<Long>(p));
      const double e = error_ulps(num_normal_quantile(p), want);
      if (e > worst) {
        worst = e;
        worst_p = p;
      }
    }
  }
  EXPECT_LE(worst, 3) << "at p = " << worst_p;
}

TEST(SpecialSweep, IntegerPowersAgreeWithLongDouble) {
  std::mt19937_64 engine(11);
  std::uniform_int_distribution<int64_t> exponent(-2147483647, 2147483647);
  std::uniform_real_distribution<double> log_value(-700, 700);
  double worst = 0;
  std::string at;
  for (int i = 0; i < kPoints; ++i) {
    const double b = static_cast<double>(exponent(engine));
    // A zero exponent would divide by zero in the choice of a.
    if (b == 0) continue;
    // For example, b = 1000 and a drawn logarithm of 500 give a = exp(0.5), about 1.6487.
    double a = std::exp(log_value(engine) / b);  // a^b well inside the doubles
    if (i % 3 == 0) a = -a;
    Long want = std::pow(static_cast<Long>(std::fabs(a)), static_cast<Long>(b));
    // fmod keeps the sign of b, giving -1 for -3, so oddness is tested against zero.
    if (a < 0 && std::fmod(b, 2.0) != 0) want = -want;
    // The long double power itself carries about |b log a| 2^-64 relative error: allowed for.
    const double e = error_ulps(num_pow(a, b), want) - 700.0 * std::ldexp(1.0, -64) / kEpsSpecialBoost;
    if (e > worst) {
      worst = e;
      at = std::to_string(a) + " ^ " + std::to_string(b);
    }
  }
  // With the allowance of 700 / 4096, about 0.17, already subtracted, the raw difference may reach
  // about 1.17 units.
  EXPECT_LE(worst, 1) << at;
}

}  // namespace
}  // namespace zyl
