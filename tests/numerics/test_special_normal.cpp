#include "numerics/special_normal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/power_exp.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::read_table;
using zyl_test::ulps;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();

// x/sqrt 2 is rounded before it is squared in exp(-x^2/2), so the relative error of a normal
// tail grows with x^2 (plus num_exp's own share, which grows the same way).
double tail_tolerance_ulps(double x) { return 4 + 2 * x * x; }

TEST(NormalCdf, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("normal_cdf.txt", 2)) {
    const double x = row[0];
    const double a = 0.7071067811865476 * x;
    if (-a * a < kExpUnderflowArg) {
      EXPECT_EQ(num_normal_cdf(x), x < 0 ? 0.0 : 1.0) << "x = " << x;  // the exponent guard
    } else {
      EXPECT_LE(ulps(num_normal_cdf(x), row[1]), tail_tolerance_ulps(x)) << "x = " << x;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(NormalCdf, Edges) {
  EXPECT_EQ(num_normal_cdf(-40.0), 0.0);
  EXPECT_EQ(num_normal_cdf(40.0), 1.0);
  EXPECT_EQ(num_normal_cdf(0.0), 0.5);
  EXPECT_EQ(num_normal_cdf(-kInf), 0.0);
  EXPECT_EQ(num_normal_cdf(kInf), 1.0);
  EXPECT_TRUE(std::isnan(num_normal_cdf(std::nan(""))));
}

TEST(NormalQuantile, AgreesWithMpmath) {
  // Relative accuracy, except next to p = 1/2 where d = sqrt(-2 log q) - sqrt(2 log 2) cancels:
  // there the error is a few units of 2^-52 in absolute terms.
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("normal_quantile.txt", 2)) {
    const double p = row[0], z = row[1];
    const double got = num_normal_quantile(p);
    EXPECT_TRUE(ulps(got, z) <= 4 || std::fabs(got - z) <= 2 * kEps)
        << "p = " << p << ": " << got << " against " << z;
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(NormalQuantile, Edges) {
  EXPECT_EQ(num_normal_quantile(0.5), 0.0);
  EXPECT_EQ(num_normal_quantile(0.0), -37.64030867301702);
  EXPECT_EQ(num_normal_quantile(1.0), 7.941345326170997);
  const double far = num_normal_quantile(1e-300);  // Newton's refinement
  EXPECT_GT(far, -37.51776241585513);
  EXPECT_NEAR(num_normal_cdf(far) / 1e-300, 1.0, 1e-12);
  for (double p : {-0.1, 1.1, std::nan(""), -kInf}) {
    EXPECT_TRUE(is_missing(num_normal_quantile(p))) << "p = " << p;
  }
}

TEST(NormalLogTails, AgreeWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("normal_log_tails.txt", 4)) {
    const double x = row[0];
    double log_cdf, log_sf, log_pdf;
    ASSERT_EQ(num_normal_log_tails(x, &log_cdf, &log_sf, &log_pdf), 0) << "x = " << x;
    EXPECT_LE(ulps(log_pdf, row[3]), 2) << "x = " << x;
    // The larger tail, log1p(-exp(smaller)), is 0 once exp underflows: allow that absolutely.
    const double tol = tail_tolerance_ulps(x);
    const double floor = 2.3e-308;
    EXPECT_TRUE(ulps(log_cdf, row[1]) <= tol || std::fabs(log_cdf - row[1]) <= floor)
        << "x = " << x << ": log_cdf " << log_cdf << " against " << row[1];
    EXPECT_TRUE(ulps(log_sf, row[2]) <= tol || std::fabs(log_sf - row[2]) <= floor)
        << "x = " << x << ": log_sf " << log_sf << " against " << row[2];
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(MillsRatio, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const auto& row : read_table("mills.txt", 2)) {
    const double x = row[0];
    double out;
    ASSERT_EQ(num_mills_ratio(x, &out), 0) << "x = " << x;
    // Below 5 the ratio is exp(x^2/2 + c) Phi(-x), with the rounding of the exponent; above it
    // the continued fraction is accurate to a few units.
    EXPECT_LE(ulps(out, row[1]), x < 5 ? tail_tolerance_ulps(x) : 8) << "x = " << x;
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(MillsRatio, Edges) {
  double out;
  EXPECT_EQ(num_mills_ratio(10.0, &out), 0);
  EXPECT_NEAR(out, 0.0990, 5e-5);
  // Below -10 the distribution function is 1 and left out: the ratio is 1/phi(x) itself.
  EXPECT_EQ(num_mills_ratio(-20.0, &out), 0);
  EXPECT_EQ(out, num_exp(-20.0 * -20.0 / 2.0 + 0.9189385332046728));
  // 1/phi(x) beyond the doubles: MissingValue and a failure, without a floating-point exception.
  const uint64_t raised = fpx_raise_count();
  EXPECT_EQ(num_mills_ratio(-40.0, &out), 1);
  EXPECT_TRUE(is_missing(out));
  EXPECT_EQ(fpx_raise_count(), raised);
  // A NaN never converges; the fraction stops after its bounded number of convergents.
  EXPECT_EQ(num_mills_ratio(std::nan(""), &out), 1);
  EXPECT_EQ(num_mills_ratio(kInf, &out), 0);
  EXPECT_EQ(out, 0.0);
}

TEST(NormalLogTails, FarTailsStayFinite) {
  double log_cdf, log_sf, log_pdf;
  EXPECT_EQ(num_normal_log_tails(-1e5, &log_cdf, &log_sf, &log_pdf), 0);
  EXPECT_EQ(log_sf, 0.0);
  EXPECT_EQ(log_pdf, -5e9 - 0.9189385332046728);
  EXPECT_NEAR(log_cdf, log_pdf - std::log(1e5), 4e-6);  // log R(x) = -log x - 1/x^2 + ...
  EXPECT_EQ(num_normal_log_tails(0.0, &log_cdf, &log_sf, &log_pdf), 0);
  EXPECT_EQ(log_cdf, log_sf);
}

}  // namespace
}  // namespace zyl
