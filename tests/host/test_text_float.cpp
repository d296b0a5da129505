// Scaling by powers of two through the exponent field, against the C library.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

#include "host/text.h"

namespace zyl {
namespace {

// Checks util_ldexp and util_frexp against std::ldexp and std::frexp on pseudo-random doubles,
// then pins the edges with chosen values. The generators have fixed seeds, so a failing trial
// comes back on the next run. The random loops stop at their first mismatch, while the edge checks
// carry on after one.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(UtilLdexp, AgreesWithStdLdexpInTheNormalRange) {
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-1000, 1000), shift(-1000, 1000);
  for (int trial = 0; trial < 100000; ++trial) {
    double x = std::ldexp(mantissa(gen), exponent(gen));
    int n = shift(gen);
    double want = std::ldexp(x, n);
    // Zero, subnormal and infinite results are left to the edge test: 0.5 * 2^900 scaled by 2^900,
    // for example, overflows.
    if (x == 0.0 || !std::isnormal(want)) continue;
    ASSERT_EQ(util_ldexp(x, n), want) << x << " * 2^" << n;
  }
}

TEST(UtilLdexp, EdgesOfTheExponentField) {
  EXPECT_EQ(util_ldexp(1.0, 1023), std::ldexp(1.0, 1023));
  EXPECT_EQ(util_ldexp(1.0, -1022), std::numeric_limits<double>::min());

  // The flags are sticky, so an overflow raised earlier would otherwise satisfy the check below.
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(util_ldexp(1.0, 1024), kInf);
  EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
  EXPECT_EQ(util_ldexp(1.5, 5000), kInf);
  EXPECT_EQ(util_ldexp(-1.0, 1024), -kInf);
  EXPECT_EQ(util_ldexp(1.0, INT32_MAX), kInf);

  // An exponent field of 0 keeps the mantissa without its leading one.
  EXPECT_EQ(util_ldexp(1.0, -1023), 0.0);
  // 1.5 is 1.1 in binary; without the leading one, .1 remains and counts as 0.5 * 2^-1022.
  EXPECT_EQ(util_ldexp(1.5, -1023), 0.5 * std::numeric_limits<double>::min());
  // Below that: +0 whatever the sign.
  EXPECT_FALSE(std::signbit(util_ldexp(-1.0, -1024)));
  // -0.0 == 0.0 holds, hence the separate sign check above.
  EXPECT_EQ(util_ldexp(-1.0, -1024), 0.0);
  EXPECT_EQ(util_ldexp(3.0, INT32_MIN), 0.0);

  EXPECT_EQ(util_ldexp(0.0, 7), 0.0);
  EXPECT_EQ(util_ldexp(0.0, 5000), 0.0);
  EXPECT_EQ(util_ldexp(kInf, -5), kInf);
  EXPECT_TRUE(std::isnan(util_ldexp(std::nan(""), 3)));
  EXPECT_EQ(util_ldexp(std::numeric_limits<double>::denorm_min(), 1074), 1.0);
}

TEST(UtilFrexp, AgreesWithStdFrexp) {
  std::mt19937_64 gen(2);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-1020, 1020);
  for (int trial = 0; trial < 100000; ++trial) {
    double x = std::ldexp(mantissa(gen), exponent(gen));
    if (x == 0.0) continue;
    int want_e = 0;
    double want = std::frexp(x, &want_e);
    int32_t e = 0;
    ASSERT_EQ(util_frexp(x, &e), want) << x;
    ASSERT_EQ(e, want_e) << x;
  }
  // The largest double is (1 - 2^-53) * 2^1024 and the smallest subnormal 0.5 * 2^-1073.
  struct Case { double x, m; int32_t e; } cases[] = {
      {1.0, 0.5, 1}, {0.5, 0.5, 0}, {-3.0, -0.75, 2}, {std::numeric_limits<double>::max(), 1.0 - 0x1p-53, 1024},
      {std::numeric_limits<double>::min(), 0.5, -1021}, {0.0, 0.0, 0},
      {std::numeric_limits<double>::denorm_min(), 0.5, -1073},
  };
  for (const auto& c : cases) {
    // No case expects 99, so an exponent left unwritten shows up.
    int32_t e = 99;
    EXPECT_EQ(util_frexp(c.x, &e), c.m) << c.x;
    EXPECT_EQ(e, c.e) << c.x;
  }
  int32_t e = 99;
  EXPECT_EQ(util_frexp(-kInf, &e), -kInf);
  EXPECT_EQ(e, 0);
}

}  // namespace
}  // namespace zyl
