// Bases of constructed effects at one point: B-splines against R's splineDesign, the truncated
// power, natural and polynomial bases against their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "design/row_kernels.h"
#include "host/abi/types.h"

namespace zyl {
namespace {

TEST(RowKernels, BsplineBasisEqualsRsSplineDesign) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/design/data/bspline.csv");
  const double knots[11] = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double x = 0;
    s >> x;
    std::vector<double> expect;
    double v;
    while (s >> v) expect.push_back(v);
    ASSERT_EQ(expect.size(), 7u);
    double out[7], values[4], work[6];
    dsg_basis_bspline(x, 3, knots, 11, out, values, work);
    int nonzero = 0;
    for (int j = 0; j < 7; ++j) {
      EXPECT_NEAR(out[j], expect[static_cast<size_t>(j)], 1e-15) << "x = " << x << ", column " << j;
      nonzero += out[j] != 0.0;
    }
    EXPECT_LE(nonzero, 4);
    ++rows;
  }
  EXPECT_EQ(rows, 6);
}

TEST(RowKernels, TruncatedPowerDropsThePowerForARepeatedKnot) {
  const double knots[3] = {1, 2, 2};
  double out[8];
  ASSERT_EQ(dsg_basis_truncated_power(3, 2, 2, knots, 3, out), 6);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 3, 9, 4, 1, 1}));
  // Without the polynomial part, and at a point below the knots.
  ASSERT_EQ(dsg_basis_truncated_power(0.5, 2, 0, knots, 3, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 0, 0}));
  ASSERT_EQ(dsg_basis_truncated_power(-2, 3, 1, knots, 0, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{-2, 4, -8}));
}

TEST(RowKernels, NaturalBasis) {
  const double knots[4] = {0, 1, 2, 3};
  double out[6];
  ASSERT_EQ(dsg_basis_natural(0.5, 2, knots, 4, out), 4);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.5);
  EXPECT_NEAR(out[2], 0.125 / 3, 1e-16);
  EXPECT_EQ(out[3], 0.0);
  // At 2.5: (2.5^3 / 3 - m) and (1.5^3 / 2 - m) with m = 0.5^3 / 1.
  ASSERT_EQ(dsg_basis_natural(2.5, 2, knots, 4, out), 4);
  EXPECT_NEAR(out[2], 2.5 * 2.5 * 2.5 / 3 - 0.125, 1e-14);
  EXPECT_NEAR(out[3], 1.5 * 1.5 * 1.5 / 2 - 0.125, 1e-14);
  EXPECT_NEAR(out[2], 5.083333333333333, 1e-14);
  EXPECT_NEAR(out[3], 1.5625, 1e-14);
}

TEST(RowKernels, PolynomialTermsInLexicographicOrder) {
  double scaled[3], out[20];
  const double x = 2;
  ASSERT_EQ(dsg_basis_polynomial(&x, 1, 3, 0, nullptr, nullptr, scaled, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2, 4, 8}));
  const double a = 1, b = 2;
  ASSERT_EQ(dsg_basis_polynomial(&x, 1, 3, 1, &a, &b, scaled, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1, 1, 1}));
  ASSERT_EQ(dsg_basis_polynomial(&x, 1, 2, 3, &a, &b, scaled, out), 2);
  EXPECT_EQ(std::vector<double>(out, out + 2), (std::vector<double>{0.5, 0.25}));
  // Three variables of degree 3: C(6, 3) - 1 = 19 terms, as itertools.combinations_with_replacement
  // orders them per degree.
  const double u[3] = {2, 3, 5};
  ASSERT_EQ(dsg_basis_polynomial(u, 3, 3, 0, nullptr, nullptr, scaled, out), 19);
  const std::vector<double> expect = {2, 3, 5, 4, 6, 10, 9, 15, 25, 8, 12, 20, 18, 30, 50, 27, 45, 75, 125};
  EXPECT_EQ(std::vector<double>(out, out + 19), expect);
  // A variable without a value: every term it enters is MissingValue.
  const double missing[2] = {missing_value(), 3};
  ASSERT_EQ(dsg_basis_polynomial(missing, 2, 2, 0, nullptr, nullptr, scaled, out), 5);
  EXPECT_TRUE(is_missing(out[0]));
  EXPECT_EQ(out[1], 3.0);
  EXPECT_TRUE(is_missing(out[2]));
  EXPECT_TRUE(is_missing(out[3]));
  EXPECT_EQ(out[4], 9.0);
}

}  // namespace
}  // namespace zyl
