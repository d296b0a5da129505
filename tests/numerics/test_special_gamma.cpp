#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/special_digamma.h"
#include "numerics/special_lgamma.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::read_table;
using zyl_test::relative_error;
using zyl_test::ulps;

constexpr double kEpsSpecialGamma = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.141592653589793;
constexpr double kInfSpecialGamma = std::numeric_limits<double>::infinity();

// Below 1/2 digamma is psi(1 - x) - pi cot(pi x); next to its zeros on the negative axis the two
// terms cancel, so the error is measured against their size rather than against the result.
double digamma_scale(double x, double want) {
  if (x >= 0.5) return std::fabs(want);
  const double r = x - std::nearbyint(x);
  const double term = kPi * std::cos(kPi * r) / std::sin(kPi * r);
  return std::fabs(term) + std::fabs(want + term);
}

// The old tables and the dense grids with their hard regions: tiny positive arguments, large
// negative ones, and arguments next to the poles.
TEST(Digamma, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const char* table : {"digamma.txt", "acc_digamma.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0], want = row[1];
      double got;
      ASSERT_EQ(num_digamma(x, &got), 0) << "x = " << x;
      if (got == want) continue;  // the infinities of -1/x beyond the doubles among them
      EXPECT_LE(std::fabs(got - want), 3 * kEpsSpecialGamma * digamma_scale(x, want))
          << table << ": x = " << x << ": " << got << " against " << want;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(Digamma, PolesAreTheNonPositiveIntegersOnly) {
  for (double x : {0.0, -0.0, -1.0, -2.0, -30.0, -1e10, -0x1p52, -1e300, -kInfSpecialGamma}) {
    double out = 0;
    EXPECT_EQ(num_digamma(x, &out), 1) << "x = " << x;
    EXPECT_TRUE(is_missing(out)) << "x = " << x;
  }
  struct Case {
    double x, want;  // mpmath
  };
  // Next to a pole the value is large but finite; below 1e-9, -1/x - gamma.
  const Case cases[] = {
      {1e-300, -9.999999999999999e+299},
      {1e-13, -10000000000000.576},
      {1e-12, -1000000000000.5773},
      {-3.0 + 1e-13, -10007999171933.18},
      {-3.0 + 1e-10, -9999999171.34024},
      {1.0, -0.5772156649015329},
  };
  for (const Case& c : cases) {
    double out;
    EXPECT_EQ(num_digamma(c.x, &out), 0) << "x = " << c.x;
    EXPECT_LE(ulps(out, c.want), 3) << "x = " << c.x << ": " << out;
  }
  double out;
  EXPECT_EQ(num_digamma(5e-324, &out), 0);
  EXPECT_EQ(out, -kInfSpecialGamma) << "-1/x beyond the doubles";
  EXPECT_EQ(num_digamma(kInfSpecialGamma, &out), 0);
  EXPECT_EQ(out, kInfSpecialGamma);
}

TEST(DigammaDiff, AgreesWithMpmath) {
  // Positive arguments keep relative accuracy however close they are; with a negative argument
  // the difference of two reflections is accurate relative to the terms' size.
  for (const char* table : {"digamma_diff.txt", "acc_digamma_diff.txt"}) {
    for (const auto& row : read_table(table, 3)) {
      const double a = row[0], b = row[1], want = row[2];
      double got;
      ASSERT_EQ(num_digamma_diff(a, b, &got), 0) << a << ", " << b;
      double tol = 3 * kEpsSpecialGamma * std::fabs(want);
      if (std::fmin(a, b) <= 0.0) {
        double psi_a, psi_b;
        ASSERT_EQ(num_digamma(a, &psi_a), 0) << a;
        ASSERT_EQ(num_digamma(b, &psi_b), 0) << b;
        tol = 3 * kEpsSpecialGamma * (digamma_scale(a, psi_a) + digamma_scale(b, psi_b));
      }
      EXPECT_LE(std::fabs(got - want), tol) << table << ": " << a << ", " << b << ": " << got << " against " << want;
    }
  }
}

TEST(DigammaDiff, CloseArgumentsKeepTheirDifference) {
  // Subtracting two digammas of about 13.8 would leave an error near 1e-15 in a result of 5e-7;
  // nearly equal arguments once counted as equal and gave 0.
  struct Case {
    double a, b, want;  // mpmath
  };
  const Case cases[] = {
      {1e6 + 0.5, 1e6, 5.000001249999999999843750e-07},
      {1e6, 1e6 + 0.5, -5.000001249999999999843750e-07},
      {3.0, 3.0 + 3e-13, -1.185609073980955e-13},
      {1.5, 1.5 + 0x1p-52, -2.0756778530299318e-16},
      {1e12, 1e12 + 1e-4, -1.2207031250006104e-16},
  };
  for (const Case& c : cases) {
    double out;
    ASSERT_EQ(num_digamma_diff(c.a, c.b, &out), 0) << c.a << ", " << c.b;
    EXPECT_LE(ulps(out, c.want), 3) << c.a << ", " << c.b << ": " << out;
  }
  double out;
  EXPECT_EQ(num_digamma_diff(3.0, 3.0, &out), 0);
  EXPECT_EQ(out, 0.0);
}

TEST(DigammaDiff, PolesAndNonFiniteArgumentsAreFailures) {
  struct Case {
    double a, b;
  };
  const Case cases[] = {{-2.0, 3.0}, {5.0, 0.0}, {0.0, 0.5}, {100.0, -5.0}, {-7.0, 30.0},
                        {kInfSpecialGamma, 2.0}, {2.0, kInfSpecialGamma}, {kInfSpecialGamma, kInfSpecialGamma}, {-kInfSpecialGamma, 1.0}, {std::nan(""), 1.0}};
  for (const Case& c : cases) {
    double out = 1;
    EXPECT_EQ(num_digamma_diff(c.a, c.b, &out), 1) << c.a << ", " << c.b;
    EXPECT_TRUE(is_missing(out)) << c.a << ", " << c.b;
  }
}

TEST(Trigamma, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const char* table : {"trigamma.txt", "acc_trigamma.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0], want = row[1];
      int status = -1;
      const double got = num_trigamma(x, &status);
      ASSERT_EQ(status, 0) << "x = " << x;
      EXPECT_LE(ulps(got, want), 3) << table << ": x = " << x << ": " << got << " against " << want;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(Trigamma, PolesTinyAndFarArguments) {
  for (double x : {0.0, -1.0, -7.0, -1e10, -0x1p60, -kInfSpecialGamma}) {
    int status = 0;
    EXPECT_TRUE(is_missing(num_trigamma(x, &status))) << "x = " << x;
    EXPECT_EQ(status, 1) << "x = " << x;
  }
  int status = -1;
  EXPECT_EQ(num_trigamma(1e36, &status), 1.0 / 1e36);
  EXPECT_EQ(status, 0);
  // Next to a pole: large, finite and positive.
  EXPECT_LE(ulps(num_trigamma(-2.0 + 1e-14, &status), 1.0016004742544035e+28), 3);
  EXPECT_EQ(status, 0);
  EXPECT_LE(ulps(num_trigamma(1e-13, &status), 9.999999999999999e+25), 3);
  EXPECT_EQ(num_trigamma(1e-200, &status), kInfSpecialGamma) << "1/x^2 beyond the doubles";
  EXPECT_EQ(status, 0);
  // -30.5 reflects to the asymptotic series at 31.5; the table holds the reference value.
  EXPECT_GT(num_trigamma(-30.5, &status), 9.8);
  EXPECT_EQ(status, 0);
}

TEST(Lgamma, AgreesWithMpmath) {
  // Relative accuracy everywhere, next to the zeros at 1 and 2 and down to subnormal arguments.
  for (const char* table : {"lgamma.txt", "acc_lgamma.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0], want = row[1];
      EXPECT_LE(ulps(num_lgamma(x), want), 3) << table << ": x = " << x << ": " << num_lgamma(x) << " against " << want;
    }
  }
}

TEST(Lgamma, Edges) {
  EXPECT_EQ(num_lgamma(0.5), 0.5723649429247001);  // log sqrt(pi) through the half-integer rule
  EXPECT_EQ(num_lgamma(1.5), -0.12078223763524522);
  EXPECT_EQ(num_lgamma(1.0), 0.0);
  EXPECT_EQ(num_lgamma(2.0), 0.0);
  EXPECT_EQ(num_lgamma(1.0 + 1e-16), 0.0);  // that is 1.0
  // Neither end of [1, 2] is widened: log Gamma(1 - 2^-53) = gamma 2^-53 and so on.
  EXPECT_LE(ulps(num_lgamma(1.0 - 0x1p-53), 6.408381213480008e-17), 2);
  EXPECT_LE(ulps(num_lgamma(1.0 - 1e-13), 5.773951473346308e-14), 2);
  EXPECT_LE(ulps(num_lgamma(2.0 + 0x1p-51), 1.8775396131086244e-16), 2);
  // Subnormal and tiny arguments: -log x.
  EXPECT_EQ(num_lgamma(5e-324), 744.4400719213812);
  EXPECT_EQ(num_lgamma(2.225073858507202e-308), -std::log(2.225073858507202e-308));
  for (double x : {-1.0, 0.0, -0.0, -0.5, -kInfSpecialGamma}) {
    EXPECT_TRUE(is_missing(num_lgamma(x))) << "x = " << x;
  }
  EXPECT_EQ(num_lgamma(kInfSpecialGamma), kInfSpecialGamma);
  EXPECT_TRUE(std::isnan(num_lgamma(std::nan(""))));
}

TEST(Lmvgamma, AgreesWithMpmath) {
  for (const char* table : {"lmvgamma.txt", "acc_lmvgamma.txt"}) {
    for (const auto& row : read_table(table, 3)) {
      const double x = row[0], want = row[2];
      const int p = static_cast<int>(row[1]);
      double got;
      ASSERT_EQ(num_lmvgamma(x, p, &got), 0) << x << ", " << p;
      // p terms and p/2 chained logarithms, each within an ulp or two of its own size.
      EXPECT_LE(std::fabs(got - want), 3 * kEpsSpecialGamma * std::fmax(std::fabs(want), p * std::fabs(std::log(x)) + 1))
          << table << ": " << x << ", " << p << ": " << got << " against " << want;
    }
  }
}

TEST(Lmvgamma, InvalidArguments) {
  struct Case {
    double x;
    int p;
  };
  const Case cases[] = {{1.0, 3}, {1.0, 0}, {5.0, -1}, {0.0, 1}, {-2.5, 1}, {0.5, 2}};
  for (const Case& c : cases) {
    double out = 0;
    EXPECT_EQ(num_lmvgamma(c.x, c.p, &out), 1) << c.x << ", " << c.p;
    EXPECT_TRUE(is_missing(out)) << c.x << ", " << c.p;
  }
  double out;
  ASSERT_EQ(num_lmvgamma(3.7, 1, &out), 0);
  EXPECT_EQ(out, num_lgamma(3.7));
  // A subnormal x0 is a valid argument now that log-gamma answers there.
  ASSERT_EQ(num_lmvgamma(1e-310, 1, &out), 0);
  EXPECT_EQ(out, num_lgamma(1e-310));
}

}  // namespace
}  // namespace zyl
