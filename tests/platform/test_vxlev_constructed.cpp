// The stand-in levelization's constructed columns against R (data/constructed, made by
// make_constructed.R): B-spline columns equal splines::bs with the same knots and degree, the
// natural and truncated-power bases span splines::ns and bs exactly, knots follow the placement
// rules, and a model's design row carries a constructed effect's columns times its CLASS columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {
namespace {

using Matrix = std::vector<std::vector<double>>;

Matrix read_numbers(const std::string& name, bool header = false) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/platform/data/constructed/" + name);
  Matrix m;
  std::string line;
  if (header) std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) row.push_back(std::stod(cell));
    if (!row.empty()) m.push_back(row);
  }
  return m;
}

std::vector<double> column(const Matrix& m, size_t j) {
  std::vector<double> out;
  for (const auto& r : m) out.push_back(r[j]);
  return out;
}

struct Data {
  std::vector<double> y, x, z;
};
const Data& data() {
  static const Data d = [] {
    Matrix m = read_numbers("data.csv", true);
    return Data{column(m, 0), column(m, 1), column(m, 2)};
  }();
  return d;
}

LevConstructed spline(int32_t degree, int32_t basis, int32_t method, int32_t count, std::vector<double> list = {},
                      int32_t percentile_kind = 2) {
  LevConstructed c;
  c.type = kLevConstructedSpline;
  c.degree = degree;
  c.basis = basis;
  c.knot_method = method;
  c.knot_count = count;
  c.list = std::move(list);
  c.percentile_kind = percentile_kind;
  c.lower = c.upper = missing_value();
  return c;
}

Matrix rows_of(const LevConstructed& c, const std::vector<double>& x) {
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<double> K = lev_place_knots(c, sorted, 0);
  const int32_t n = static_cast<int32_t>(K.size());
  const int32_t cols = lev_spline_block_columns(c, n);
  Matrix out;
  for (double v : x) {
    std::vector<double> row(static_cast<size_t>(std::max(cols, 0)));
    if (c.basis == 1) {
      lev_bspline_row(K.data(), n, c.degree, v, row.data());
    } else if (c.natural) {
      lev_natural_row(K.data(), n, c.polynomial_kind, v, row.data());
    } else {
      lev_truncated_power_row(K.data(), n, c.degree, c.polynomial_kind, v, row.data());
    }
    out.push_back(row);
  }
  return out;
}

TEST(VxlevConstructed, BSplineColumnsEqualSplinesBs) {
  struct Case {
    const char* file;
    LevConstructed c;
  };
  const Case cases[] = {
      // Three equally spaced interior knots over [0, 4]: 1, 2, 3.
      {"bs_cubic.csv", spline(3, 1, 1, 3)},
      // Knots at the type-7 quartiles of the data.
      {"bs_quadratic.csv", spline(2, 1, 5, 3)},
      // A listed knot given twice.
      {"bs_linear.csv", spline(1, 1, 3, 4, {0.5, 2, 2, 3.5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Matrix want = read_numbers(c.file);
    const Matrix got = rows_of(c.c, data().x);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size());
      for (size_t j = 0; j < got[i].size(); ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-14) << i << "," << j;
    }
  }
}

// Least squares of B on A (columns of rows): the largest residual of the fit B = A W.
double span_residual(const Matrix& A, const Matrix& B) {
  const size_t p = A[0].size(), q = B[0].size();
  std::vector<std::vector<double>> M(p, std::vector<double>(p + q, 0.0));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t a = 0; a < p; ++a) {
      for (size_t b = 0; b < p; ++b) M[a][b] += A[i][a] * A[i][b];
      for (size_t b = 0; b < q; ++b) M[a][p + b] += A[i][a] * B[i][b];
    }
  for (size_t k = 0; k < p; ++k) {
    size_t pivot = k;
    for (size_t r = k + 1; r < p; ++r)
      if (std::fabs(M[r][k]) > std::fabs(M[pivot][k])) pivot = r;
    std::swap(M[k], M[pivot]);
    for (size_t r = 0; r < p; ++r) {
      if (r == k) continue;
      const double f = M[r][k] / M[k][k];
      for (size_t c = k; c < p + q; ++c) M[r][c] -= f * M[k][c];
    }
  }
  double worst = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t b = 0; b < q; ++b) {
      double fit = 0;
      for (size_t a = 0; a < p; ++a) fit += A[i][a] * M[a][p + b] / M[a][a];
      worst = std::max(worst, std::fabs(fit - B[i][b]));
    }
  return worst;
}

TEST(VxlevConstructed, NaturalAndTruncatedPowerBasesSpanNsAndBs) {
  // Four natural-spline knots over [0, 4] (both boundaries among them): ns with two interior knots.
  LevConstructed natural = spline(3, 2, 1, 4);
  natural.natural = 1;
  const Matrix N = rows_of(natural, data().x);
  ASSERT_EQ(N[0].size(), 4u);
  EXPECT_LT(span_residual(N, read_numbers("ns.csv")), 1e-10);
  EXPECT_LT(span_residual(read_numbers("ns.csv"), N), 1e-10);
  // The cubic truncated power basis with knots 1, 2, 3: 1, x, x^2, x^3 and three knot terms.
  const Matrix T = rows_of(spline(3, 2, 1, 3), data().x);
  ASSERT_EQ(T[0].size(), 7u);
  EXPECT_LT(span_residual(T, read_numbers("bs_cubic.csv")), 1e-9);
  EXPECT_LT(span_residual(read_numbers("bs_cubic.csv"), T), 1e-9);
}

TEST(VxlevConstructed, ClosedFormBasisValues) {
  // Knots 0..3, natural, with the constant: 1, x, then 0.125 / 3 and 0 at x = 0.5.
  const double K4[] = {0, 1, 2, 3};
  double out[8];
  lev_natural_row(K4, 4, 2, 0.5, out);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  EXPECT_NEAR(out[2], 0.125 / 3, 1e-15);
  EXPECT_EQ(out[3], 0.0);
  // Degree 2 truncated powers at x = 3 over knots 1, 2, 2: the repeated knot uses power 1.
  const double K3[] = {1, 2, 2};
  lev_truncated_power_row(K3, 3, 2, 2, 3.0, out);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 3, 9, 4, 1, 1}));
  // The cubic B-spline over 0,0,0,0,1,2,3,4,4,4,4 at 0.5 and 2.5.
  const double B[] = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
  lev_bspline_row(B, 11, 3, 0.5, out);
  const double at05[] = {0.125, 0.59375, 0.2604166666666667, 0.0208333333333333, 0, 0, 0};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(out[j], at05[j], 1e-15);
  lev_bspline_row(B, 11, 3, 2.5, out);
  const double at25[] = {0, 0, 0.0208333333333333, 0.4791666666666667, 0.46875, 0.03125, 0};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(out[j], at25[j], 1e-15);
}

TEST(VxlevConstructed, KnotPlacement) {
  const std::vector<double> sorted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* what;
    LevConstructed c;
    int32_t scale;
    std::vector<double> knots;
  };
  LevConstructed widened = spline(1, 1, 3, 2, {-2, 5});
  LevConstructed bounded = spline(1, 1, 1, 1);
  bounded.lower = -10;
  bounded.upper = 20;
  LevConstructed data_only = bounded;
  data_only.boundary_switch = 1;
  LevConstructed natural = spline(3, 2, 5, 3);
  natural.natural = 1;
  const Case cases[] = {
      {"equal", spline(1, 1, 1, 4), 0, {0, 0, 2, 4, 6, 8, 10, 10}},
      {"scale 1: two interior knots", spline(0, 1, 2, 0), 1, {0, 10.0 / 3, 20.0 / 3, 10}},
      {"quantiles of a list of percents", spline(1, 1, 5, 2, {10, 75}, 1), 0, {0, 0, 1, 7.5, 10, 10}},
      {"the boundaries widen to a list knot", widened, 0, {-2, -2, -2, 5, 10, 10}},
      {"LOWER= and UPPER= widen the boundaries", bounded, 0, {-10, -10, 5, 20, 20}},
      {"the boundary switch keeps the data's", data_only, 0, {0, 0, 5, 10, 10}},
      {"fractions of the range", spline(1, 1, 6, 3, {0, 0.5, 1}), 0, {0, 0, 5, 10, 10}},
      {"truncated power: the interior knots", spline(2, 2, 1, 1), 0, {5}},
      {"natural: quantiles with the ends", natural, 0, {0, 5, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lev_place_knots(c.c, sorted, c.scale), c.knots);
  }
}

}  // namespace
}  // namespace zyl::host
