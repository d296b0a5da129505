// Covariance structures: the derivative matrices of every code against central differences of
// the block matrix, AR(1) and CS against nlme, the parameter counts and the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "design/cov_params.h"
#include "numerics/special_packed_index.h"
#include "sampling/cov_structure.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::five_point;
using zyl_test::read_rows;

// Checks covariance matrices and their parameter derivatives, both held as packed lower triangles.
// Each case pairs a shape with a parameter vector; build and derivatives pad that vector, attach
// the effect ends and call the code under test. The derivative test differentiates build
// numerically, so it shows only that the two agree with each other. The nlme and edge-case tests
// tie build itself to outside or hand-worked values, and the last two call cov_block_build
// directly to see which arrays it writes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The effect_ends pointer inside shape stays null in a stored case. These records are copied and
// moved, so build and derivatives point a local copy of the shape at ends just before each call.
struct BlockCovStructure {
  std::string name;
  CovBlockShape shape;
  std::vector<double> theta;
  // Running column totals, not widths: {2, 5} means columns 1 to 2 and columns 3 to 5.
  std::vector<int32_t> ends;  // VC effect ends
};

int packed(int q) { return q * (q + 1) / 2; }

// Builds V with the parameters followed by NaN, so a read beyond P shows in the result.
std::vector<double> build(const BlockCovStructure& b, const std::vector<double>& theta) {
  std::vector<double> t = theta;
  t.resize(theta.size() + 8, kNaN);
  CovBlockShape s = b.shape;
  s.effect_ends = b.ends.empty() ? nullptr : b.ends.data();
  // The -7 fill exposes an element the builder skips. Zeros outside a band must therefore be
  // written, not merely left alone.
  std::vector<double> V(packed(s.order), -7.0);
  cov_build_matrix(s, t.data(), V.data());
  return V;
}

// Returns one packed matrix per parameter, laid end to end. The derivative of element e by
// parameter k is at k * packed(q) + e. Parameters are padded with NaN as in build.
std::vector<double> derivatives(const BlockCovStructure& b) {
  std::vector<double> t = b.theta;
  t.resize(b.theta.size() + 8, kNaN);
  CovBlockShape s = b.shape;
  s.effect_ends = b.ends.empty() ? nullptr : b.ends.data();
  std::vector<double> dV(packed(s.order) * s.param_count, -7.0);
  cov_build_derivatives(s, t.data(), dV.data());
  return dV;
}

BlockCovStructure make(const std::string& name, int32_t type, int32_t q, int32_t band,
           std::vector<double> theta, std::vector<int32_t> ends = {}) {
  // Braced initialisers run left to right, so the sizes are read before theta and ends are moved
  // from.
  BlockCovStructure b{name,
          {type, q, band, static_cast<int32_t>(theta.size()), static_cast<int32_t>(ends.size()),
           nullptr},
          std::move(theta),
          std::move(ends)};
  return b;
}

// The length of theta sets the parameter count, which also selects the variant. For FA with q = 3,
// six values are 3 loadings and 3 specific variances, four share one specific variance, and three
// are loadings alone.
std::vector<BlockCovStructure> all_blocks() {
  const int32_t none = kCovNoOrder;
  return {
      make("VC 2+3 columns", COV_VC, 5, none, {1.7, 0.4}, {2, 5}),
      make("VC one effect", COV_VC, 3, none, {2.2}, {3}),
      make("CS q=4", COV_CS, 4, none, {1.5, 0.35}),
      make("CS q=1", COV_CS, 1, none, {1.5}),
      make("UN full q=3", COV_UN, 3, 3, {2.0, 0.3, 1.5, -0.2, 0.4, 1.1}),
      make("UN(1) q=3", COV_UN, 3, 1, {2.0, 1.5, 1.1}),
      make("UN(2) q=4", COV_UN, 4, 2, {2.0, 1.5, 1.1, 0.9, 0.3, -0.2, 0.25}),
      make("UN(3) q=4", COV_UN, 4, 3, {2.0, 1.5, 1.1, 0.9, 0.3, 0.1, -0.2, 0.05, 0.25}),
      make("AR(1) q=5", COV_AR1, 5, 1, {1.8, 0.55}),
      make("AR(1) negative rho", COV_AR1, 4, 1, {0.8, -0.7}),
      make("ARH(1) q=4", COV_ARH1, 4, 1, {1.2, 0.8, 2.1, 1.5, 0.45}),
      make("ARH(1) q=1", COV_ARH1, 1, 1, {1.2}),
      make("TOEP q=4", COV_TOEP, 4, none, {2.0, 0.7, 0.3, -0.1}),
      make("TOEP(2) q=3", COV_TOEP, 3, 2, {2.0, 0.7}),
      make("TOEP(1) q=3", COV_TOEP, 3, 1, {2.0}),
      make("ARMA q=5", COV_ARMA11, 5, 1, {1.6, 0.5, 0.7}),
      make("ARMA q=2", COV_ARMA11, 2, 1, {1.6, 0.5}),
      make("FA q=3", COV_FA1, 3, 1, {0.9, -0.4, 1.3, 0.5, 0.8, 0.3}),
      make("FA common specific", COV_FA1, 3, 1, {0.9, -0.4, 1.3, 0.5}),
      make("FA loadings only", COV_FA1, 3, 1, {0.9, -0.4, 1.3}),
      make("HF q=4", COV_HF, 4, none, {1.2, 0.8, 2.1, 1.5, 0.3}),
      make("CSH q=3", COV_CSH, 3, none, {1.2, 0.8, 2.1, 0.35}),
      make("TOEPH q=4", COV_TOEPH, 4, none, {1.2, 0.8, 2.1, 1.5, 0.5, 0.2, -0.1}),
      make("TOEPH(2) q=4", COV_TOEPH, 4, 2, {1.2, 0.8, 2.1, 1.5, 0.5}),
      make("ANTE q=4", COV_ANTE1, 4, 1, {1.2, 0.8, 2.1, 1.5, 0.5, -0.6, 0.7}),
      make("type 23 q=3", COV_UNR, 3, 3, {1.2, 0.8, 2.1, 0.3, -0.2, 0.45}),
      make("type 23 band 2 q=4", COV_UNR, 4, 2, {1.2, 0.8, 2.1, 1.5, 0.3, -0.2, 0.45}),
  };
}

TEST(CovStructure, DerivativesMatchCentralDifferences) {
  for (const BlockCovStructure& b : all_blocks()) {
    const int n = packed(b.shape.order);
    const std::vector<double> V = build(b, b.theta);
    // Stops at once on NaN, since a read past the parameters would otherwise fail every later
    // comparison and hide the cause.
    for (double v : V) ASSERT_FALSE(std::isnan(v)) << b.name << ": read beyond P";
    const std::vector<double> dV = derivatives(b);
    for (double v : dV) ASSERT_FALSE(std::isnan(v)) << b.name << ": read beyond P";
    for (int k = 0; k < b.shape.param_count; ++k) {
      for (int e = 0; e < n; ++e) {
        // Moves only parameter k, rebuilds the whole matrix for each evaluation and picks out
        // element e.
        const double want = five_point(
            [&](double x) {
              std::vector<double> t = b.theta;
              t[k] = x;
              return build(b, t)[e];
            },
            b.theta[k], 1e-3);
        // The tolerance is absolute near zero and relative for large values: 1e-9 when want is 0,
        // 5e-9 when it is 4.
        EXPECT_NEAR(dV[k * n + e], want, 1e-9 * (1 + std::fabs(want)))
            << b.name << ": parameter " << k << ", packed element " << e;
      }
    }
  }
}

// UN with q = 4 and band 2 has 4 variances and 3 covariances, so 7. A TOEP band of 7 is cut to the
// order 3. An unknown code or an order of 0 counts as 0.
TEST(CovStructure, ParameterCountsFollowTheTable) {
  struct Case {
    int32_t type, q, band, fa_specific, effects, want;
  };
  const int32_t none = kCovNoOrder;
  const Case cases[] = {
      {COV_VC, 5, none, 0, 2, 2}, {COV_CS, 4, none, 0, 0, 2},    {COV_CS, 1, none, 0, 0, 1},
      {COV_UN, 4, 4, 0, 0, 10},   {COV_UN, 4, 1, 0, 0, 4},       {COV_UN, 4, 2, 0, 0, 7},
      {COV_AR1, 1, 1, 0, 0, 1},   {COV_AR1, 3, 1, 0, 0, 2},      {COV_ARH1, 4, 1, 0, 0, 5},
      {COV_ARH1, 1, 1, 0, 0, 1},  {COV_TOEP, 4, none, 0, 0, 4},  {COV_TOEP, 4, 2, 0, 0, 2},
      {COV_TOEP, 3, 7, 0, 0, 3},  {COV_ARMA11, 2, 1, 0, 0, 2},   {COV_ARMA11, 5, 1, 0, 0, 3},
      {COV_FA1, 3, 1, 3, 0, 6},   {COV_FA1, 3, 1, 1, 0, 4},      {COV_FA1, 3, 1, 0, 0, 3},
      {COV_HF, 3, none, 0, 0, 4}, {COV_CSH, 1, none, 0, 0, 1},   {COV_TOEPH, 4, none, 0, 0, 7},
      {COV_TOEPH, 4, 2, 0, 0, 5}, {COV_TOEPH, 1, none, 0, 0, 1}, {COV_ANTE1, 4, 1, 0, 0, 7},
      {COV_ANTE1, 1, 1, 0, 0, 1}, {COV_UNR, 3, 3, 0, 0, 6},      {COV_UNR, 4, 2, 0, 0, 7},
      {99, 3, none, 0, 0, 0},     {COV_UN, 0, 1, 0, 0, 0},
  };
  // The design set-up counts them, the block's order as its column count and the band as the order.
  for (const Case& c : cases) {
    EXPECT_EQ(dsg_cov_param_count(c.type, c.q, c.band, c.fa_specific, c.effects, false, nullptr), c.want)
        << "type " << c.type << ", q " << c.q << ", band " << c.band;
  }
}

TEST(CovStructure, Ar1AndCsAgreeWithNlme) {
  int cases = 0;
  for (const auto& row : read_rows("cov_nlme.txt")) {
    const int32_t type = static_cast<int32_t>(row[0]), q = static_cast<int32_t>(row[1]);
    // A row holds type, order, two parameters and the packed matrix, so q = 3 needs 4 + 6 values.
    // The check comes before the loop indexes row[4 + e].
    ASSERT_EQ(row.size(), 4u + packed(q));
    const int32_t P = dsg_cov_param_count(type, q, 1, 0, 0, false, nullptr);
    BlockCovStructure b = make("nlme", type, q, 1, {row[2], row[3]});
    // Drops the second parameter when q = 1, where only the variance counts.
    b.theta.resize(P);
    b.shape.param_count = P;
    const std::vector<double> V = build(b, b.theta);
    for (int e = 0; e < packed(q); ++e) {
      EXPECT_NEAR(V[e], row[4 + e], 1e-14 * (1 + std::fabs(row[4 + e])))
          << "type " << type << ", q " << q << ", element " << e;
    }
    ++cases;
  }
  // Without this count an empty or shortened reference file would pass with little or nothing
  // compared.
  EXPECT_EQ(cases, 27);
}

// Element (i, j) of a packed matrix, 1-based as the structures are usually written.
double at(const std::vector<double>& V, int i, int j) { return V[pk_index(i - 1, j - 1)]; }

TEST(CovStructure, EdgeCases) {
  // q = 1: one parameter and V = [sigma^2]; the heterogeneous ones' derivative is [1].
  for (int32_t type :
       {COV_CS, COV_AR1, COV_ARMA11, COV_ARH1, COV_HF, COV_CSH, COV_TOEPH, COV_ANTE1}) {
    const int32_t P = dsg_cov_param_count(type, 1, 1, 0, 0, false, nullptr);
    EXPECT_EQ(P, 1) << type;
    BlockCovStructure b = make("q=1", type, 1, 1, {2.5});
    // Compared exactly: the variance must come through unchanged, as squaring a rounded square
    // root could miss 2.5 in the last bit.
    EXPECT_EQ(build(b, b.theta), std::vector<double>{2.5}) << type;
    EXPECT_EQ(derivatives(b), std::vector<double>{1.0}) << type;
  }
  // UN of order 2 for q = 4: the variances, then (2,1), (3,2), (4,3); (3,1) is outside the band.
  {
    BlockCovStructure b = make("UN(2)", COV_UN, 4, 2, {1, 2, 3, 4, 0.5, 0.6, 0.7});
    const auto V = build(b, b.theta);
    EXPECT_EQ(at(V, 4, 4), 4);
    EXPECT_EQ(at(V, 2, 1), 0.5);
    EXPECT_EQ(at(V, 3, 2), 0.6);
    EXPECT_EQ(at(V, 4, 3), 0.7);
    EXPECT_EQ(at(V, 3, 1), 0);
    EXPECT_EQ(at(V, 4, 1), 0);
  }
  // UN without an order: the lower triangle row by row.
  {
    BlockCovStructure b = make("UN", COV_UN, 3, 3, {1, 2, 3, 4, 5, 6});
    // All six values differ, so any swap in the storage order shows.
    EXPECT_EQ(build(b, b.theta), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
  // TOEP(1) is sigma^2 I; TOEP(2) of order 3 has V(3,1) = 0.
  {
    BlockCovStructure b = make("TOEP(1)", COV_TOEP, 3, 1, {2.0});
    EXPECT_EQ(build(b, b.theta), (std::vector<double>{2, 0, 2, 0, 0, 2}));
    BlockCovStructure c = make("TOEP(2)", COV_TOEP, 3, 2, {2.0, 0.5});
    EXPECT_EQ(at(build(c, c.theta), 3, 1), 0);
    EXPECT_EQ(at(build(c, c.theta), 3, 2), 0.5);
  }
  // ARMA: with q = 4, V(4,1) = sigma^2 gamma rho^2 and dV(4,1)/dgamma = sigma^2 rho^2.
  {
    BlockCovStructure b = make("ARMA", COV_ARMA11, 4, 1, {2.0, 0.5, 0.3});
    EXPECT_DOUBLE_EQ(at(build(b, b.theta), 4, 1), 2.0 * 0.5 * 0.09);
    const auto dV = derivatives(b);
    // Gamma is the second parameter, so its matrix starts at packed(4) = 10. Element (4,1) has
    // packed index 6, which makes this entry 16.
    EXPECT_DOUBLE_EQ(dV[packed(4) + pk_index(3, 0)], 2.0 * 0.09);
    // With q = 2, rho plays no part.
    BlockCovStructure c = make("ARMA q=2", COV_ARMA11, 2, 1, {2.0, 0.5});
    // The covariance is sigma^2 gamma = 2 * 0.5 = 1. A third parameter, if read, would be the NaN
    // padding.
    EXPECT_EQ(build(c, c.theta), (std::vector<double>{2, 1, 2}));
  }
  // FA with zero loadings is diag(psi).
  {
    BlockCovStructure b = make("FA", COV_FA1, 3, 1, {0, 0, 0, 1.5, 2.5, 3.5});
    EXPECT_EQ(build(b, b.theta), (std::vector<double>{1.5, 0, 2.5, 0, 0, 3.5}));
  }
  // ANTE of order 3: V(3,1) = sigma_3 sigma_1 rho_1 rho_2 and its rho_1 derivative.
  {
    // The first three parameters are variances, so 4 and 9 enter as the standard deviations 2 and
    // 3, giving -1.2.
    BlockCovStructure b = make("ANTE", COV_ANTE1, 3, 1, {4.0, 1.0, 9.0, 0.5, -0.4});
    EXPECT_DOUBLE_EQ(at(build(b, b.theta), 3, 1), 3.0 * 2.0 * 0.5 * -0.4);
    // rho_1 follows the three variances, so its matrix starts at 3 * 6 = 18 and element (3,1) is
    // entry 21.
    EXPECT_DOUBLE_EQ(derivatives(b)[3 * packed(3) + pk_index(2, 0)], 3.0 * 2.0 * -0.4);
  }
  // VC with effects of 2 and 3 columns.
  {
    BlockCovStructure b = make("VC", COV_VC, 5, kCovNoOrder, {1.5, 2.5}, {2, 5});
    const auto V = build(b, b.theta);
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(at(V, i, i), i <= 2 ? 1.5 : 2.5);
      for (int j = 1; j < i; ++j) EXPECT_EQ(at(V, i, j), 0);
    }
  }
}

TEST(CovStructure, BuildOnlyWritesTheMatrixAlone) {
  const int32_t ends[] = {3};
  const CovBlockShape s{COV_CS, 3, kCovNoOrder, 2, 0, ends};
  const double theta[] = {1.0, 0.25};
  std::vector<double> V(6, -1.0), dV(12, -1.0);
  cov_block_build(s, theta, V.data(), dV.data(), true);
  // The CS diagonal is the sum of both parameters, 1 + 0.25, and the second alone fills the rest.
  EXPECT_EQ(V, (std::vector<double>{1.25, 0.25, 1.25, 0.25, 0.25, 1.25}));
  EXPECT_EQ(dV, std::vector<double>(12, -1.0));
  cov_block_build(s, theta, V.data(), dV.data(), false);
  // The first six values are the derivative by the first parameter, the identity; the last six are
  // all ones, as the second enters every element.
  EXPECT_EQ(dV, (std::vector<double>{1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
  cov_block_build(s, theta, V.data(), nullptr, false);  // no derivative array: the matrix only
}

// Code 7 must leave both arrays as the caller filled them, so the preset identity and the -1
// values have to survive.
TEST(CovStructure, UnknownCodeLeavesTheSlot) {
  const CovBlockShape s{7, 2, kCovNoOrder, 2, 0, nullptr};
  const double theta[] = {1.0, 0.25};
  std::vector<double> V = {1, 0, 1}, dV(6, -1.0);
  cov_block_build(s, theta, V.data(), dV.data(), false);
  EXPECT_EQ(V, (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(dV, std::vector<double>(6, -1.0));
  EXPECT_FALSE(cov_structure_known(7));
}

}  // namespace
}  // namespace zyl
