// Bases of constructed effects at one point: B-splines against R's splineDesign, the truncated
// power, natural and polynomial bases against their closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "design/effect_table.h"
#include "design/row_kernels.h"
#include "host/abi/types.h"

namespace zyl {
namespace {

// Evaluates spline and polynomial bases at single points and compares the resulting columns with
// reference values from a data file or from arithmetic done by hand. The kernels write into arrays
// supplied by the caller, so each test sizes its buffers from the degree and the number of knots.
// Polynomial bases also need a term list, which the Poly helper turns into a spec over its own
// vectors and evaluates through at().
TEST(RowKernels, BsplineBasisEqualsRsSplineDesign) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/design/data/bspline.csv");
  // Degree 3 with 11 knots gives 11 - 3 - 1 = 7 columns. Each boundary knot appears four times,
  // degree + 1, so the basis is complete up to both ends.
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
    // Stops on a malformed line before expect is indexed up to 6 below.
    ASSERT_EQ(expect.size(), 7u);
    double out[7], values[4], work[6];
    dsg_basis_bspline(x, 3, knots, 11, out, values, work);
    int nonzero = 0;
    for (int j = 0; j < 7; ++j) {
      EXPECT_NEAR(out[j], expect[static_cast<size_t>(j)], 1e-15) << "x = " << x << ", column " << j;
      nonzero += out[j] != 0.0;
    }
    // At any point at most degree + 1 = 4 B-splines differ from zero, so the tolerance above
    // cannot hide small leftovers in the other columns.
    EXPECT_LE(nonzero, 4);
    ++rows;
  }
  // A file that cannot be opened would skip the loop and pass silently; the row count catches
  // that.
  EXPECT_EQ(rows, 6);
}

TEST(RowKernels, TruncatedPowerDropsThePowerForARepeatedKnot) {
  const double knots[3] = {1, 2, 2};
  double out[8];
  ASSERT_EQ(dsg_basis_truncated_power(3, 2, 2, knots, 3, out), 6);
  // The powers 1, 3, 9 come first, then (3 - 1)^2 = 4 and (3 - 2)^2 = 1. The second knot at 2
  // lowers the power to 1 and gives (3 - 2)^1 = 1.
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 3, 9, 4, 1, 1}));
  // Without the polynomial part, and at a point below the knots.
  ASSERT_EQ(dsg_basis_truncated_power(0.5, 2, 0, knots, 3, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 0, 0}));
  // Without knots only the polynomial part is left, here without the constant: -2, 4, -8.
  ASSERT_EQ(dsg_basis_truncated_power(-2, 3, 1, knots, 0, out), 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{-2, 4, -8}));
}

TEST(RowKernels, NaturalBasis) {
  const double knots[4] = {0, 1, 2, 3};
  double out[6];
  ASSERT_EQ(dsg_basis_natural(0.5, 2, knots, 4, out), 4);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.5);
  // 0.5 cubed over the distance 3 - 0 from the first knot to the last. The next function starts at
  // knot 1 and is still exactly zero.
  EXPECT_NEAR(out[2], 0.125 / 3, 1e-16);
  EXPECT_EQ(out[3], 0.0);
  // At 2.5: (2.5^3 / 3 - m) and (1.5^3 / 2 - m) with m = 0.5^3 / 1.
  ASSERT_EQ(dsg_basis_natural(2.5, 2, knots, 4, out), 4);
  EXPECT_NEAR(out[2], 2.5 * 2.5 * 2.5 / 3 - 0.125, 1e-14);
  EXPECT_NEAR(out[3], 1.5 * 1.5 * 1.5 / 2 - 0.125, 1e-14);
  EXPECT_NEAR(out[2], 5.083333333333333, 1e-14);
  EXPECT_NEAR(out[3], 1.5625, 1e-14);
}

// A PolynomialSpec over the variables at continuous positions 0 .. u - 1 whose terms are the
// given factor lists, degree by degree.
struct Poly {
  std::vector<int32_t> terms, cumulative;
  std::vector<double> a, b, c;
  PolynomialSpec spec{};
  // The terms are stored back to back without their lengths. cumulative[d] counts the terms of
  // degree d or less, for example 0, 1, 2, 3 for x, x^2, x^3, so the list must be sorted by degree
  // for a reader to find where each term begins.
  Poly(int32_t u, const std::vector<std::vector<int32_t>>& list, int scaling = 0) {
    int32_t D = 0;
    for (const auto& t : list) D = std::max<int32_t>(D, static_cast<int32_t>(t.size()));
    cumulative.assign(static_cast<size_t>(D) + 1, 0);
    for (const auto& t : list) {
      terms.insert(terms.end(), t.begin(), t.end());
      for (size_t d = t.size(); d <= static_cast<size_t>(D); ++d) ++cumulative[d];
    }
    a.assign(static_cast<size_t>(u), 0.0);
    b.assign(static_cast<size_t>(u), 1.0);
    c.assign(static_cast<size_t>(u), 0.0);
    spec.var_count = u;
    spec.degree = D;
    spec.term_count = static_cast<int32_t>(list.size());
    // The spec points into this object's own vectors, so a copied Poly would still refer to the
    // original's storage.
    spec.terms = terms.data();
    spec.cumulative = cumulative.data();
    spec.scaling_kind = static_cast<uint8_t>(scaling);
    spec.scale_a = a.data();
    spec.scale_b = b.data();
    spec.scale_c = c.data();
  }
  std::vector<double> at(const std::vector<double>& values) {
    // Every term has at least one factor, so this is never smaller than term_count; the surplus is
    // cut off before the comparison.
    std::vector<double> out(terms.size());
    dsg_basis_polynomial(values.data(), static_cast<int32_t>(values.size()), spec, c.data(), out.data());
    out.resize(static_cast<size_t>(spec.term_count));
    return out;
  }
};

TEST(RowKernels, PolynomialTermsFollowTheTermList) {
  Poly cubic(1, {{0}, {0, 0}, {0, 0, 0}});
  EXPECT_EQ(cubic.at({2}), (std::vector<double>{2, 4, 8}));
  // Scaling kind 1 subtracts a, so every power of 2 - 1 is 1. Kind 3 below also divides by b: (2 -
  // 1) / 2 = 0.5, squared 0.25.
  Poly centred(1, {{0}, {0, 0}, {0, 0, 0}}, 1);
  centred.a[0] = 1;
  EXPECT_EQ(centred.at({2}), (std::vector<double>{1, 1, 1}));
  Poly both(1, {{0}, {0, 0}}, 3);
  both.a[0] = 1;
  both.b[0] = 2;
  EXPECT_EQ(both.at({2}), (std::vector<double>{0.5, 0.25}));
  // Three variables of degree 3 in lexicographic order (itertools.combinations_with_replacement).
  std::vector<std::vector<int32_t>> list;
  // For lower degrees the unused inner loops run once. Starting j at i and k at j avoids repeated
  // products, which leaves 3 + 6 + 10 = 19 terms.
  for (int32_t d = 1; d <= 3; ++d)
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = d >= 2 ? i : 0; j < (d >= 2 ? 3 : 1); ++j)
        for (int32_t k = d >= 3 ? j : 0; k < (d >= 3 ? 3 : 1); ++k) {
          std::vector<int32_t> t{i};
          if (d >= 2) t.push_back(j);
          if (d >= 3) t.push_back(k);
          list.push_back(t);
        }
  Poly three(3, list);
  // The variables are the primes 2, 3 and 5, so each product identifies its term; 30, for
  // instance, can only be 2 * 3 * 5.
  const std::vector<double> expect = {2, 3, 5, 4, 6, 10, 9, 15, 25, 8, 12, 20, 18, 30, 50, 27, 45, 75, 125};
  EXPECT_EQ(three.at({2, 3, 5}), expect);
  // A maximum power of 1 keeps x, z and x*z only.
  Poly filtered(2, {{0}, {1}, {0, 1}});
  EXPECT_EQ(filtered.at({2, 3}), (std::vector<double>{2, 3, 6}));
  // A variable without a value: every term it enters is MissingValue.
  Poly two(2, {{0}, {1}, {0, 0}, {0, 1}, {1, 1}});
  const std::vector<double> out = two.at({missing_value(), 3});
  EXPECT_TRUE(is_missing(out[0]));
  EXPECT_EQ(out[1], 3.0);
  EXPECT_TRUE(is_missing(out[2]));
  EXPECT_TRUE(is_missing(out[3]));
  EXPECT_EQ(out[4], 9.0);
}

TEST(RowKernels, BsplineAtAndPastTheRightBoundaryIsTheLastFunction) {
  const double knots[11] = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
  double out[7], values[4], work[6];
  // 4 is the last knot and 4.5 lies beyond it. Knot intervals that are open on the right would
  // give a row of zeros at both points.
  for (double x : {4.0, 4.5}) {
    dsg_basis_bspline(x, 3, knots, 11, out, values, work);
    EXPECT_EQ(std::vector<double>(out, out + 7), (std::vector<double>{0, 0, 0, 0, 0, 0, 1})) << x;
  }
}

}  // namespace
}  // namespace zyl
