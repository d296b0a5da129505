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

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.141592653589793;

// The reflection evaluates a circular function at the rounded product pi x: an argument error of
// eps |pi x| moves pi cot(pi x) by pi eps |pi x| / sin^2(pi x), and (pi/sin(pi x))^2 by twice
// that times its cotangent.
double cot_reflection_error(double x) {
  const double s = std::sin(kPi * x);
  return kPi * kEps * std::fabs(kPi * x) / (s * s);
}

TEST(Digamma, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("digamma.txt", 2)) {
    const double x = row[0], want = row[1];
    double got;
    ASSERT_EQ(num_digamma(x, &got), 0) << "x = " << x;
    // Relative accuracy, absolute next to the zero at 1.46 (whose rounding the form keeps).
    double tol = 4 * kEps * std::fabs(want) + kEps;
    if (x < 0.5) tol = 8 * kEps * (std::fabs(want) + 1) + 2 * cot_reflection_error(x);
    EXPECT_LE(std::fabs(got - want), tol) << "x = " << x << ": " << got << " against " << want;
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(Digamma, Poles) {
  // Arguments within 1e-12 (relative beyond 1) of a non-positive integer count as its pole.
  for (double x : {0.0, 1e-300, -1.0, -2.0, -30.0, -3.0 + 1e-13, -1e10,
                   -std::numeric_limits<double>::infinity()}) {
    double out = 0;
    EXPECT_EQ(num_digamma(x, &out), 1) << "x = " << x;
    EXPECT_TRUE(is_missing(out)) << "x = " << x;
  }
  double out;
  EXPECT_EQ(num_digamma(-3.0 + 1e-10, &out), 0);  // outside the pole's tolerance
  EXPECT_LT(out, -1e9);
  EXPECT_EQ(num_digamma(1.0, &out), 0);
  EXPECT_LE(ulps(out, -0.5772156649015329), 4);
}

TEST(DigammaDiff, AgreesWithMpmath) {
  for (const auto& row : read_table("digamma_diff.txt", 3)) {
    const double a = row[0], b = row[1], want = row[2];
    double got;
    ASSERT_EQ(num_digamma_diff(a, b, &got), 0) << a << ", " << b;
    if (std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b))) {
      EXPECT_EQ(got, 0.0) << a << ", " << b;  // nearly equal arguments count as equal
      EXPECT_LE(std::fabs(want), 2e-12) << a << ", " << b;
      continue;
    }
    // The asymptotic difference keeps relative accuracy, but for the difference of the rounded
    // 1/(2 lo) and 1/(2 hi); the recurrence that brings the lower argument within 1 of the upper
    // one adds a rounding per step.
    const double steps = std::fmin(std::fabs(a - b), 1000.0);
    double psi_a, psi_b;
    const bool direct = std::fmax(a, b) <= 20 || std::fabs(a - b) >= 1000;
    double tol = (16 + 2 * steps) * kEps * std::fabs(want) + 2 * kEps / (std::fmax(a, b) - 1);
    if (direct && num_digamma(a, &psi_a) == 0 && num_digamma(b, &psi_b) == 0) {
      tol = 8 * kEps * (std::fabs(psi_a) + std::fabs(psi_b) + 1);
      if (std::fmin(a, b) < 0.5) tol += 2 * cot_reflection_error(std::fmin(a, b));
    }
    EXPECT_LE(std::fabs(got - want), tol) << a << ", " << b << ": " << got << " against " << want;
  }
}

TEST(DigammaDiff, AsymptoticBranchAvoidsCancellation) {
  // Subtracting two digammas of about 13.8 would leave an error near 1e-15 in a result of 5e-7.
  double out;
  ASSERT_EQ(num_digamma_diff(1e6 + 0.5, 1e6, &out), 0);
  const double want = 5.000001249999999999843750e-07;  // mpmath
  EXPECT_LE(relative_error(out, want), 1e-14);
  ASSERT_EQ(num_digamma_diff(1e6, 1e6 + 0.5, &out), 0);
  EXPECT_LE(relative_error(out, -want), 1e-14);
}

TEST(DigammaDiff, Poles) {
  struct Case {
    double a, b;
  };
  // The last two reach the asymptotic branch, whose upward recurrence would step onto the pole
  // at 0 and come back with an infinity reported as success.
  const Case cases[] = {{-2.0, 3.0}, {5.0, 0.0}, {0.0, 0.5}, {100.0, -5.0}, {-7.0, 30.0}};
  for (const Case& c : cases) {
    double out = 1;
    EXPECT_EQ(num_digamma_diff(c.a, c.b, &out), 1) << c.a << ", " << c.b;
    EXPECT_EQ(out, 0.0) << c.a << ", " << c.b;
  }
  double out;
  EXPECT_EQ(num_digamma_diff(3.0, 3.0, &out), 0);
  EXPECT_EQ(out, 0.0);
}

TEST(Trigamma, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("trigamma.txt", 2)) {
    const double x = row[0], want = row[1];
    int status = -1;
    const double got = num_trigamma(x, &status);
    ASSERT_EQ(status, 0) << "x = " << x;
    if (x >= 0.5) {
      // Between 6 and 25 the downward recurrence subtracts nearly the whole value.
      EXPECT_LE(ulps(got, want), 6 + (x > 6 && x <= 25 ? x : 0)) << "x = " << x;
    } else {
      const double s = std::sin(kPi * x);
      const double reflection = (kPi / s) * (kPi / s);
      const double cot = std::fabs(std::cos(kPi * x) / s);
      const double tol = 8 * kEps * (std::fabs(want) + reflection) +
                         2 * reflection * cot * kEps * std::fabs(kPi * x);
      EXPECT_LE(std::fabs(got - want), tol) << "x = " << x << ": " << got << " against " << want;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(Trigamma, PolesAndFarArguments) {
  for (double x : {0.0, -1.0, -7.0, -2.0 + 1e-14}) {
    int status = 0;
    EXPECT_EQ(num_trigamma(x, &status), -1e35) << "x = " << x;
    EXPECT_EQ(status, 1) << "x = " << x;
  }
  int status = -1;
  EXPECT_EQ(num_trigamma(1e36, &status), 1.0 / 1e36);
  EXPECT_EQ(status, 0);
  // -30.5 reflects to the asymptotic series at 31.5; the table holds the reference value.
  EXPECT_GT(num_trigamma(-30.5, &status), 9.8);
  EXPECT_EQ(status, 0);
}

TEST(Lgamma, AgreesWithMpmath) {
  for (const auto& row : read_table("lgamma.txt", 2)) {
    const double x = row[0], want = row[1];
    const double got = num_lgamma(x);
    // Relative accuracy, absolute next to the zeros at 1 and 2: below 1 the factor 1/x of the
    // reduction is rounded before its logarithm is taken.
    EXPECT_LE(std::fabs(got - want), 4 * kEps * std::fabs(want) + kEps)
        << "x = " << x << ": " << got << " against " << want;
  }
}

TEST(Lgamma, Edges) {
  EXPECT_EQ(num_lgamma(0.5), 0.5723649429247001);  // log sqrt(pi) through the half-integer rule
  EXPECT_EQ(num_lgamma(1.5), -0.12078223763524522);
  EXPECT_EQ(num_lgamma(1.0), 0.0);
  EXPECT_EQ(num_lgamma(2.0), 0.0);
  EXPECT_EQ(num_lgamma(1.0 + 1e-16), 0.0);
  for (double x : {-1.0, 0.0, -0.5, 1e-310, 2.225073858507202e-308}) {
    EXPECT_EQ(num_lgamma(x), kLgammaInvalid) << "x = " << x;
  }
  EXPECT_EQ(num_lgamma(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(num_lgamma(std::nan(""))));
}

TEST(Lmvgamma, AgreesWithMpmath) {
  for (const auto& row : read_table("lmvgamma.txt", 3)) {
    const double x = row[0], want = row[2];
    const int p = static_cast<int>(row[1]);
    double got;
    ASSERT_EQ(num_lmvgamma(x, p, &got), 0) << x << ", " << p;
    // p terms, each with the accuracy of num_lgamma, and p/2 logarithms chained into each.
    EXPECT_LE(std::fabs(got - want), 4 * p * kEps * (std::fabs(want) + 1)) << x << ", " << p;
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
}

}  // namespace
}  // namespace zyl
