// The probit sampler's latent step: allocation unit counts, the conditional
// tables against the precision matrix, the truncated normal draws (KS test
// against the exact distribution function, the chain's mean against rejection
// sampling) and the component that keeps its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../numerics/test_variates_support.h"
#include "choice/probit_latent.h"
#include "numerics/variates.h"

namespace zyl {
namespace {

// Checks the latent step from its smallest piece upward: shares become unit counts, a packed
// covariance becomes conditional standard deviations and weights, and those tables then drive the
// draws. Tables owns the buffers that its ProbitConditionals points into, so build has to succeed
// before cond is passed to a draw. Draws are held against a closed form where one exists and
// otherwise against a plain rejection sampler. Streams start from fixed seeds, so the statistical
// bounds see the same numbers on each run.
struct CountCase {
  std::vector<double> shares;
  int64_t n;
  std::vector<int64_t> counts;
};

TEST(ProbitAllocationCounts, RoundsHalfAwayAndCutsToWhatRemains) {
  const double nan = std::nan("");
  // Each share times n is rounded, then cut to the units still left, and the last entry takes the
  // rest. For 0.335, 0.335, 0.33 and n = 10 that is 3, 3 and then 4, although 3.3 alone would
  // round to 3. Negative and NaN shares count as 0.
  const std::vector<CountCase> cases = {
      {{0.335, 0.335, 0.33}, 10, {3, 3, 4}},
      {{0.5, 0.5, 0.0}, 1, {1, 0, 0}},
      {{0.6, 0.6, 0.0}, 10, {6, 4, 0}},
      {{0.25, 0.75}, 2, {1, 1}}, // 0.5 rounds to 1
      {{0.2, 0.3, 0.5}, 0, {0, 0, 0}},
      {{-0.2, 0.3, 0.9}, 10, {0, 3, 7}},
      {{nan, 0.4, 0.6}, 5, {0, 2, 3}},
      {{3.0, 0.0}, 4, {4, 0}},
  };
  for (const auto &c : cases) {
    std::vector<int64_t> got(c.shares.size(), -9);
    ch_smp_probit_allocation_counts(c.shares.data(),
                                    static_cast<int32_t>(c.shares.size()), c.n,
                                    got.data());
    EXPECT_EQ(got, c.counts) << "n=" << c.n << " first share " << c.shares[0];
  }
}

// cond stores pointers into tau and weights, so it must stay declared after them, and a copied
// Tables would still point into the source's buffers. There are m - 1 weights per component; the
// extra element keeps the vector non-empty for m = 1.
struct Tables {
  explicit Tables(int32_t m)
      : tau(m), weights(static_cast<size_t>(m) * (m > 1 ? m - 1 : 0) + 1),
        work(ch_smp_probit_conditionals_work(m)), cond{m, tau.data(),
                                                       weights.data()} {}
  // sigma is the lower triangle packed by rows: s00, s10, s11 for m = 2. The result is 0 on
  // success and 1 when a conditional variance is not positive.
  int32_t build(const std::vector<double> &sigma) {
    return ch_smp_probit_conditionals(sigma.data(), cond.m, &cond, work.data());
  }
  std::vector<double> tau, weights, work;
  ProbitConditionals cond;
};

// Dense 3 x 3 inverse by cofactors, an independent route to the conditionals.
std::vector<double> inverse3(const double a[3][3]) {
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  std::vector<double> inv(9);
  inv[0] = c00 / det;
  inv[1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[3] = c01 / det;
  inv[4] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[5] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[6] = c02 / det;
  inv[7] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[8] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return inv;
}

TEST(ProbitConditionals, MatchThePrecisionMatrix) {
  // tau_l^2 = 1 / Q_ll and w_l = -Q_l,-l / Q_ll for Q = Sigma^-1.
  const double s[3][3] = {{2.0, 0.6, -0.3}, {0.6, 1.5, 0.4}, {-0.3, 0.4, 1.0}};
  const std::vector<double> packed = {s[0][0], s[1][0], s[1][1],
                                      s[2][0], s[2][1], s[2][2]};
  Tables t(3);
  ASSERT_EQ(t.build(packed), 0);
  const auto q = inverse3(s);
  for (int l = 0; l < 3; ++l) {
    EXPECT_NEAR(t.tau[l], std::sqrt(1.0 / q[l * 3 + l]), 1e-13) << l;
    // Row l of the weights skips its own component, so ia advances only on the others: for l = 1,
    // a = 0 and 2 land in weights[2] and weights[3].
    for (int a = 0, ia = 0; a < 3; ++a) {
      if (a == l)
        continue;
      EXPECT_NEAR(t.weights[l * 2 + ia], -q[l * 3 + a] / q[l * 3 + l], 1e-13)
          << l << "," << a;
      ++ia;
    }
  }
  Tables one(1);
  ASSERT_EQ(one.build({4.0}), 0);
  EXPECT_DOUBLE_EQ(one.tau[0], 2.0);
}

TEST(ProbitConditionals, SingularCovarianceFails) {
  Tables t(2);
  EXPECT_EQ(t.build({1.0, 1.0, 1.0}),
            1); // perfectly correlated: zero conditional variance
  EXPECT_EQ(t.build({1.0, 0.0, -1.0}), 1);
  Tables one(1);
  EXPECT_EQ(one.build({0.0}), 1);
}

double norm_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

struct KsCase {
  double d, var;
  int8_t rule;
};

TEST(ProbitLatentDraw, TwoAlternativesFollowTheTruncatedNormal) {
  // With J = 2 the bound is 0 and every draw is independent of the last one;
  // the cases accept often enough that twenty misses in a row do not occur.
  const std::vector<KsCase> cases = {{0.5, 1.0, kProbitAbove},
                                     {-0.3, 2.0, kProbitBelow},
                                     {0.1, 0.5, kProbitBelow}};
  for (const auto &c : cases) {
    Tables t(1);
    ASSERT_EQ(t.build({c.var}), 0);
    auto stream = zyl_test::make_stream(20261217);
    const int n = 5000;
    std::vector<double> x(n);
    double u = 0.0;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(
          ch_smp_probit_draw_unit(&t.cond, &c.d, &c.rule, &u, stream.get()), 0);
      x[i] = u;
    }
    std::sort(x.begin(), x.end());
    const double sd = std::sqrt(c.var);
    const double p0 = norm_cdf(-c.d / sd); // mass below 0
    double dmax = 0.0;
    for (int i = 0; i < n; ++i) {
      const double p = norm_cdf((x[i] - c.d) / sd);
      // The distribution function is rescaled to the side that is kept. For d = 0.5 and variance
      // 1, p0 is about 0.309, so x = 0.5 with p = 0.5 gives (0.5 - 0.309) / 0.691, about 0.28.
      const double f = c.rule == kProbitAbove ? (p - p0) / (1.0 - p0) : p / p0;
      // The empirical function jumps from i/n to (i+1)/n at x[i], so the largest gap can be on
      // either side of the step.
      dmax = std::max({dmax, std::abs(f - i / double(n)),
                       std::abs(f - (i + 1) / double(n))});
    }
    EXPECT_LT(dmax, 1.95 / std::sqrt(double(n)))
        << "d=" << c.d; // alpha = 0.001
    if (c.rule == kProbitAbove)
      EXPECT_GE(x.front(), 0.0);
    else
      EXPECT_LE(x.back(), 0.0);
  }
}

TEST(ProbitLatentDraw, ChainMeanMatchesRejectionSampling) {
  // J = 3: the Gibbs chain over the unit's two components against direct draws
  // of the bivariate normal kept when they fall in the chosen alternative's
  // region.
  const double s00 = 1.3, s10 = 0.5, s11 = 0.8;
  const double d[2] = {0.3, -0.2};
  Tables t(2);
  ASSERT_EQ(t.build({s00, s10, s11}), 0);
  // Cholesky factor of the covariance, which gives two independent normals the wanted correlation;
  // here l00 is about 1.140, l10 0.439 and l11 0.780.
  const double l00 = std::sqrt(s00), l10 = s10 / l00,
               l11 = std::sqrt(s11 - l10 * l10);
  for (int chosen = 0; chosen < 3; ++chosen) {
    int8_t rule[2];
    ch_smp_probit_rules_for_alternative(chosen, 2, rule);
    auto stream = zyl_test::make_stream(777 + chosen);
    double u[2] = {0.0, 0.0};
    if (chosen < 2)
      u[chosen] = 1.0; // a start inside the region
    const int burn = 1000, n = 200000;
    double gibbs[2] = {0, 0};
    for (int i = 0; i < burn + n; ++i) {
      ch_smp_probit_draw_unit(&t.cond, d, rule, u, stream.get());
      if (i >= burn)
        gibbs[0] += u[0], gibbs[1] += u[1];
      const double top = std::max(0.0, chosen == 0 ? u[1] : u[0]);
      if (chosen < 2)
        ASSERT_GE(u[chosen], top);
      else
        ASSERT_TRUE(u[0] <= 0.0 && u[1] <= 0.0);
    }
    double direct[2] = {0, 0};
    int kept = 0;
    while (kept < n) {
      const double z0 = rv_normal(stream.get()), z1 = rv_normal(stream.get());
      const double v0 = d[0] + l00 * z0, v1 = d[1] + l10 * z0 + l11 * z1;
      const bool in = chosen == 0   ? (v0 >= 0 && v0 >= v1)
                      : chosen == 1 ? (v1 >= 0 && v1 >= v0)
                                    : (v0 <= 0 && v1 <= 0);
      if (!in)
        continue;
      direct[0] += v0, direct[1] += v1;
      ++kept;
    }
    for (int l = 0; l < 2; ++l)
      EXPECT_NEAR(gibbs[l] / n, direct[l] / n, 0.02)
          << "chosen " << chosen << " l " << l;
  }
}

TEST(ProbitLatentDraw, HopelessComponentKeepsItsValue) {
  Tables t(2);
  ASSERT_EQ(t.build({1.0, 0.0, 1.0}), 0);
  auto stream = zyl_test::make_stream(5);
  // With unit variances and no correlation the first component has conditional mean -40, so a draw
  // above 0 practically never comes. The return value counts such given-up components, and the
  // component under kProbitKeep is not counted.
  const double d[2] = {-40.0, 0.0};
  double u[2] = {0.75, -0.5};
  int8_t rule[2] = {kProbitAbove, kProbitKeep};
  EXPECT_EQ(ch_smp_probit_draw_unit(&t.cond, d, rule, u, stream.get()), 1);
  EXPECT_EQ(u[0], 0.75);
  EXPECT_EQ(u[1], -0.5);
  // A choice of 1 asks for a draw above, 0 for one below, and another value such as 0.4 leaves the
  // component as it is.
  const double y[3] = {1.0, 0.0, 0.4};
  int8_t r3[3];
  ch_smp_probit_rules_from_choice(y, 3, r3);
  EXPECT_EQ(r3[0], kProbitAbove);
  EXPECT_EQ(r3[1], kProbitBelow);
  EXPECT_EQ(r3[2], kProbitKeep);
}

} // namespace
} // namespace zyl
