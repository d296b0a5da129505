#include "numerics/power_exp.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/cpu_dispatch.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::read_table;
using zyl_test::ulps;

constexpr double kInfPowerExp = std::numeric_limits<double>::infinity();

double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

uint64_t pow_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Counts the continuable exceptions raised while it lives.
class RaiseWatch {
 public:
  RaiseWatch() : start_(fpx_raise_count()) {}
  uint64_t raised() const { return fpx_raise_count() - start_; }

 private:
  uint64_t start_;
};

TEST(NumExp, AgreesWithMpmath) {
  // The reduction r = x - n ln 2 takes ln 2 in two parts, so the result stays within an ulp up to
  // the ends of the range, where a single constant once cost hundreds of units.
  RaiseWatch watch;
  for (const char* table : {"exp.txt", "acc_exp.txt"}) {
    for (const auto& row : read_table(table, 2)) {
      const double x = row[0];
      EXPECT_LE(ulps(num_exp(x), row[1]), 1) << table << ": x = " << x;
    }
  }
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumExp, ExactValuesAndGuards) {
  struct Case {
    double x, expected;
  };
  const Case cases[] = {
      {1e-21, 1.0},
      {-1e-21, 1.0},
      {0.0, 1.0},
      {0.5, 1.6487212707001282},
      {1.0, 2.7182818284590455},  // an ulp above the correctly rounded value, from the rational form
      {-709.0, 0.0},
      {std::nextafter(-708.3964185, -kInfPowerExp), 0.0},
      {-1e300, 0.0},
      {-kInfPowerExp, 0.0},
  };
  RaiseWatch watch;
  for (const Case& c : cases) EXPECT_EQ(num_exp(c.x), c.expected) << "x = " << c.x;
  EXPECT_GT(num_exp(-708.3964185), 0.0);
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumExp, OverflowRaisesAndContinuesWithInfinity) {
  // Beyond the threshold, and also the arguments between log(DBL_MAX) and the threshold, whose
  // result overflows the final scaling: an infinity is never handed back unannounced.
  const double xs[] = {std::nextafter(709.78271289339, kInfPowerExp), 710.0, 1e300, kInfPowerExp,
                       std::nextafter(709.782712893384, kInfPowerExp), 709.78271289339, 709.7827128933870};
  for (double x : xs) {
    RaiseWatch watch;
    EXPECT_EQ(num_exp(x), kInfPowerExp) << "x = " << x;
    EXPECT_EQ(watch.raised(), 1u) << "x = " << x;
    EXPECT_EQ(fpx_last_code(), kExcFltOverflow);
  }
  RaiseWatch watch;
  const double below = num_exp(709.78271289338);
  EXPECT_TRUE(std::isfinite(below));
  EXPECT_GT(below, 1.7976e308);
  // log(DBL_MAX) rounded to a double lies below it: finite, as mpmath has it.
  EXPECT_LE(ulps(num_exp(709.782712893384), 1.7976931348622732e+308), 1);
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumExp, NotANumberPassesThrough) {
  RaiseWatch watch;
  EXPECT_TRUE(is_missing(num_exp(missing_value())));
  EXPECT_TRUE(std::isnan(num_exp(std::nan(""))));
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(GuardedExp, AnswersMissingInsteadOfRaising) {
  RaiseWatch watch;
  EXPECT_TRUE(is_missing(guarded_exp(kExpOverflowArg)));
  EXPECT_TRUE(is_missing(guarded_exp(800.0)));
  EXPECT_TRUE(is_missing(guarded_exp(kInfPowerExp)));
  EXPECT_EQ(guarded_exp(std::nextafter(kExpOverflowArg, 0)),
            num_exp(std::nextafter(kExpOverflowArg, 0)));
  EXPECT_EQ(guarded_exp(-800.0), 0.0);
  EXPECT_EQ(guarded_exp(1.0), num_exp(1.0));
  EXPECT_EQ(watch.raised(), 0u);
}

// The array form gives guarded_exp's bits for every argument, in both processor builds, across the
// chunk boundary and in place: edges of each short-cut, the subnormal border, and random arguments
// over the whole range.
TEST(GuardedExp, ArrayFormEqualsTheScalarBitForBit) {
  std::vector<double> x = {0.0, -0.0, 1e-300, -1e-300, 2.7e-20, -2.7e-20, 2.710505e-20, 1.0, -1.0, 0.5,
                           0.34657359027997264, -0.34657359027997264, 709.7, -708.39, kExpOverflowArg,
                           std::nextafter(kExpOverflowArg, 0.0), kExpUnderflowArg,
                           std::nextafter(kExpUnderflowArg, 0.0), std::nextafter(kExpUnderflowArg, -1.0),
                           -745.2, -745.0, 710.0, 1e300, -1e300, kInfPowerExp, -kInfPowerExp, std::nan(""), missing_value()};
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(state >> 11) * 0x1p-53;
    x.push_back(i % 2 ? -750.0 + 1462.0 * u : -2.0 + 4.0 * u);
  }
  RaiseWatch watch;
  std::vector<const KernelTable*> builds = {&kernel_table_generic()};
  if (cpu_has_avx2()) builds.push_back(&kernel_table_avx2());
  std::vector<double> out(x.size()), inplace;
  for (const KernelTable* table : builds) {
    std::vector<double> raw(x.size());
    table->exp_block(x.data(), raw.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = x[i];
      if (v >= kExpUnderflowArg && v < kExpOverflowArg && std::fabs(v) >= 2.710505e-20) {
        const double want = num_exp(v);
        ASSERT_EQ(std::memcmp(&raw[i], &want, sizeof want), 0) << v;
      }
    }
  }
  vec_guarded_exp(x.data(), out.data(), static_cast<int64_t>(x.size()));
  inplace = x;
  vec_guarded_exp(inplace.data(), inplace.data(), static_cast<int64_t>(inplace.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    const double want = guarded_exp(x[i]);
    ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << x[i];
    ASSERT_EQ(std::memcmp(&inplace[i], &want, sizeof want), 0) << x[i];
  }
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumPow, DefinedValues) {
  struct Case {
    double a, b, expected;
  };
  const Case cases[] = {
      {0.0, -1.0, 0.0},   {0.0, 0.0, 1.0},    {-0.0, 0.0, 1.0},  {-0.0, 2.5, 0.0},
      {0.0, -1e10, 0.0},  {-2.0, 3.0, -8.0},  {2.0, -2.0, 0.25}, {-2.0, -3.0, -0.125},
      {-3.0, 0.0, 1.0},   {2.0, -3e9, 0.0},   {0.5, 3e9, 0.0},   {1.0, 3e9, 1.0},
      {2.0, 1024.0, kInfPowerExp},  // integer powers do not test for overflow
      {4.0, 0.5, 2.0},    {1.0, 0.3, 1.0},    {kInfPowerExp, 0.5, kInfPowerExp}, {kInfPowerExp, -0.5, 0.0},
  };
  RaiseWatch watch;
  for (const Case& c : cases) {
    EXPECT_EQ(num_pow(c.a, c.b), c.expected) << c.a << " ^ " << c.b;
  }
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumPow, FailuresRaiseAndContinueWithLargestDouble) {
  struct Case {
    double a, b;
    uint32_t code;
  };
  const Case cases[] = {
      {-8.0, 1.0 / 3.0, kExcNegativePower},
      {-2.0, 3e9, kExcNegativePower},
      {-2.0, -3e9, kExcNegativePower},
      {-0.5, 2.5, kExcNegativePower},
      {2.0, 3e9, kExcFltOverflow},
      {0.5, -3e9, kExcFltOverflow},
      {kInfPowerExp, 3e9, kExcFltOverflow},
  };
  for (const Case& c : cases) {
    RaiseWatch watch;
    EXPECT_EQ(num_pow(c.a, c.b), DBL_MAX) << c.a << " ^ " << c.b;
    EXPECT_EQ(watch.raised(), 1u) << c.a << " ^ " << c.b;
    EXPECT_EQ(fpx_last_code(), c.code) << c.a << " ^ " << c.b;
  }
}

TEST(NumPow, IntegerAndLogarithmicBranchesAgreeWithMpmath) {
  // Integer exponents up to 2^31 - 1 and the exponents beyond it: within an ulp, where repeated
  // squaring once lost about |b| units and exp(b log a) |b log a| units.
  RaiseWatch watch;
  for (const char* table : {"pow.txt", "acc_pow.txt"}) {
    for (const auto& row : read_table(table, 3)) {
      const double a = row[0], b = row[1];
      EXPECT_LE(ulps(num_pow(a, b), row[2]), 1) << table << ": " << a << " ^ " << b;
      int status = -1;
      const double checked = num_pow_checked(a, b, &status);
      if (std::isfinite(row[2]) && std::fabs(std::log(std::fabs(row[2]))) < 700 && (a > 0 || std::fabs(b) < 2147483647.0)) {
        EXPECT_EQ(status, POW_OK) << table << ": " << a << " ^ " << b;
        EXPECT_LE(ulps(checked, row[2]), 1) << table << ": " << a << " ^ " << b;
      }
    }
  }
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumPow, NonIntegerBranchIsFdlibm) {
  // StrictMath.pow is fdlibm's result bit for bit; where fdlibm overflows the answer is
  // MissingValue, and nothing is raised for a positive base.
  RaiseWatch watch;
  int compared = 0, overflowed = 0;
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/numerics/data/pow_fdlibm.txt");
  std::string a_hex, b_hex, r_hex;
  while (in >> a_hex) {
    if (a_hex[0] == '#') {
      std::getline(in, a_hex);
      continue;
    }
    in >> b_hex >> r_hex;
    const double a = from_bits(std::stoull(a_hex, nullptr, 16));
    const double b = from_bits(std::stoull(b_hex, nullptr, 16));
    const double expected = from_bits(std::stoull(r_hex, nullptr, 16));
    const double got = num_pow(a, b);
    if (std::isinf(expected) && !std::isinf(a)) {
      EXPECT_TRUE(is_missing(got)) << a << " ^ " << b;
      ++overflowed;
    } else {
      EXPECT_EQ(pow_bits(got), pow_bits(expected)) << std::hexfloat << a << " ^ " << b << " = " << got
                                                 << ", fdlibm " << expected;
    }
    ++compared;
  }
  EXPECT_GT(compared, 4000);
  EXPECT_GT(overflowed, 50);
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumPowChecked, StatusesAndValues) {
  const double missing = missing_value();
  struct Case {
    double a, b, expected;
    int status;
  };
  const Case cases[] = {
      {-8.0, 1.0 / 3.0, missing, POW_NEGATIVE_BASE},
      {-2.0, 1e10, missing, POW_NEGATIVE_BASE},  // beyond 2^31: not counted as an integer
      {0.0, -1.0, missing, POW_ZERO_BASE},
      {0.0, 0.0, missing, POW_ZERO_BASE},
      {-0.0, -2.5, missing, POW_ZERO_BASE},
      {0.0, 2.0, 0.0, POW_OK},
      {10.0, 400.0, missing, POW_OVERFLOW},
      {2.0, 1e155, missing, POW_OVERFLOW},
      {0.5, -1e155, missing, POW_OVERFLOW},
      {0.5, 1e155, 0.0, POW_OK},
      {2.0, -1e155, 0.0, POW_OK},
      {10.0, -400.0, 0.0, POW_OK},
      {-1.0, 3.0, -1.0, POW_OK},
      {-1.0, 4.0, 1.0, POW_OK},
      {-1.0, 1e300, missing, POW_NEGATIVE_BASE},
      {1.0, 1e300, 1.0, POW_OK},
      {-2.0, 3.0, -8.0, POW_OK},
      {-2.0, -3.0, -0.125, POW_OK},
      {-2.0, 31.0, -2147483648.0, POW_OK},
      {-3.0, 1.0, -3.0, POW_OK},
      {-3.0, 0.0, 1.0, POW_OK},
      {4.0, 0.5, 2.0, POW_OK},
      {2.0, -1074.0, 0.0, POW_OK},  // t below the underflow threshold
  };
  RaiseWatch watch;
  for (const Case& c : cases) {
    int status = -1;
    const double got = num_pow_checked(c.a, c.b, &status);
    EXPECT_EQ(status, c.status) << c.a << " ^ " << c.b;
    if (is_missing(c.expected)) {
      EXPECT_TRUE(is_missing(got)) << c.a << " ^ " << c.b;
    } else {
      EXPECT_EQ(got, c.expected) << c.a << " ^ " << c.b;
    }
  }
  EXPECT_EQ(watch.raised(), 0u);
}

TEST(NumPowChecked, PathsBelowTheMargin) {
  // Integer powers go through repeated squaring while |t| < 104 ln 2, beyond it through num_pow;
  // the margin on t leaves values just under the largest double computable.
  int status = -1;
  EXPECT_LE(ulps(num_pow_checked(10.0, 308.0, &status), 1e308), 1);
  EXPECT_EQ(status, POW_OK);
  EXPECT_EQ(num_pow_checked(1.5, 200.0, &status), num_pow(1.5, 200.0));
  EXPECT_EQ(status, POW_OK);
  EXPECT_EQ(num_pow_checked(-1.5, 201.0, &status), -num_pow(1.5, 201.0));
  EXPECT_EQ(num_pow_checked(3.0, -40.0, &status), num_pow(3.0, -40.0));
  EXPECT_LE(ulps(num_pow_checked(3.0, -40.0, &status), 8.225263339969959e-20), 1);  // mpmath
  EXPECT_EQ(num_pow_checked(2.5, 3.5, &status), num_pow(2.5, 3.5));
  EXPECT_EQ(status, POW_OK);
}

}  // namespace
}  // namespace zyl
