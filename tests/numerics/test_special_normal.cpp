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

constexpr double kInfSpecialNormal = std::numeric_limits<double>::infinity();

// The old tables and the dense grids, which crowd the far lower tail (down to -37.6, where the
// exponent guard begins), the switch points of Cody's intervals and the region near -4.76.
TEST(NormalCdf, AgreesWithMpmath) {
  const uint64_t raised = fpx_raise_count();
  for (const char* table : {"normal_cdf.txt", "acc_normal_cdf.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0];
      const double a = 0.7071067811865476 * x;
      if (-a * a < kExpUnderflowArg) {
        EXPECT_EQ(num_normal_cdf(x), x < 0 ? 0.0 : 1.0) << "x = " << x;  // the exponent guard
      } else {
        EXPECT_LE(ulps(num_normal_cdf(x), row[1]), 4) << table << ": x = " << x;
      }
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(NormalCdf, Edges) {
  EXPECT_EQ(num_normal_cdf(-40.0), 0.0);
  EXPECT_EQ(num_normal_cdf(40.0), 1.0);
  EXPECT_EQ(num_normal_cdf(0.0), 0.5);
  EXPECT_EQ(num_normal_cdf(-kInfSpecialNormal), 0.0);
  EXPECT_EQ(num_normal_cdf(kInfSpecialNormal), 1.0);
  EXPECT_TRUE(std::isnan(num_normal_cdf(std::nan(""))));
}

TEST(NormalQuantile, AgreesWithMpmath) {
  // Relative accuracy everywhere, also next to p = 1/2 (where z is tiny) and for subnormal p.
  const uint64_t raised = fpx_raise_count();
  for (const char* table : {"normal_quantile.txt", "acc_normal_quantile.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double p = row[0], z = row[1];
      const double got = num_normal_quantile(p);
      EXPECT_LE(ulps(got, z), 3) << table << ": p = " << p << ": " << got << " against " << z;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(NormalQuantile, IncreasesUpToItsEnds) {
  // Never decreasing along the sorted grid (neighbouring p may share a z), and strictly at the
  // ends: 0 below the smallest positive p, 1 above 1 - 2^-53.
  double previous = num_normal_quantile(0.0);
  for (const auto& row : read_table("acc_normal_quantile.txt", 2)) {
    const double z = num_normal_quantile(row[0]);
    EXPECT_LE(previous, z) << "p = " << row[0];
    previous = z;
  }
  EXPECT_LT(previous, num_normal_quantile(1.0));
  EXPECT_LT(num_normal_quantile(0.0), num_normal_quantile(5e-324));
  EXPECT_LT(num_normal_quantile(1.0 - 0x1p-53), num_normal_quantile(1.0));
  EXPECT_GT(num_normal_quantile(0.5 + 0x1p-53), 0.0);
  EXPECT_LT(num_normal_quantile(0.5 - 0x1p-54), 0.0);
}

TEST(NormalQuantile, Edges) {
  EXPECT_EQ(num_normal_quantile(0.5), 0.0);
  EXPECT_EQ(num_normal_quantile(0.0), -38.467405617144351);
  EXPECT_EQ(num_normal_quantile(1.0), 8.2095361516013927);
  const double far = num_normal_quantile(1e-300);  // Newton's refinement
  EXPECT_GT(far, -37.51776241585513);
  EXPECT_NEAR(num_normal_cdf(far) / 1e-300, 1.0, 1e-12);
  for (double p : {-0.1, 1.1, std::nan(""), -kInfSpecialNormal}) {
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
    const double tol = 4;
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
  for (const char* table : {"mills.txt", "acc_mills.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0];
      double out;
      ASSERT_EQ(num_mills_ratio(x, &out), 0) << "x = " << x;
      EXPECT_LE(ulps(out, row[1]), 4) << table << ": x = " << x;
    }
  }
  EXPECT_EQ(fpx_raise_count(), raised);
}

TEST(MillsRatio, Edges) {
  double out;
  EXPECT_EQ(num_mills_ratio(10.0, &out), 0);
  EXPECT_NEAR(out, 0.0990, 5e-5);
  // Below -10 the distribution function is 1 and left out: the ratio is 1/phi(x) itself.
  EXPECT_EQ(num_mills_ratio(-20.0, &out), 0);
  EXPECT_LE(ulps(out, 1.8112830158925917e+87), 2);  // mpmath
  // 1/phi(x) beyond the doubles: MissingValue and a failure, without a floating-point exception.
  const uint64_t raised = fpx_raise_count();
  EXPECT_EQ(num_mills_ratio(-40.0, &out), 1);
  EXPECT_TRUE(is_missing(out));
  EXPECT_EQ(fpx_raise_count(), raised);
  // A NaN never converges; the fraction stops after its bounded number of convergents.
  EXPECT_EQ(num_mills_ratio(std::nan(""), &out), 1);
  EXPECT_EQ(num_mills_ratio(kInfSpecialNormal, &out), 0);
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
