// The G-side conjugate draws with the random effects held fixed: VC variances
// follow IG((nu + n c) / 2, (S_kk + SS) / 2) (Kolmogorov-Smirnov), a UN block's
// draws average to the inverse Wishart mean (S + sum u u') / (nu + n - q - 1)
// within 4 Monte Carlo standard errors, the unscaled VC variance of a scaled
// inverse Wishart follows its inverse gamma given the scale factor, and the
// priors, routes and starting values follow their tables. The KS tests run on independent draws
// of one conditional (the effects stay fixed), so 1e-3 is each one's false-alarm rate; the fixed
// seeds only make the verdicts repeat.
#include <gtest/gtest.h>

#include <boost/math/distributions/inverse_gamma.hpp>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/gside_update.h"
#include "records/zorvel_model_spec.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::stream_of;

// A statement's record over vectors the test owns.
struct StatementGsideUpdate {
  GsideStatement g;
  std::vector<double> block;
  std::vector<int32_t> counts, columns, ends;
  std::string mask;
  StatementGsideUpdate(int32_t type, int32_t q, int32_t band, int32_t params, int32_t kind,
            std::vector<int32_t> effect_columns = {}) {
    const int64_t e = pk_length(q);
    block.assign(static_cast<size_t>(e + 5 * e + q + gside_work_size(q)), 0.0);
    counts.assign(1, 0);
    mask.assign(static_cast<size_t>(q + 1), '0');
    columns = effect_columns;
    for (int32_t c : columns) ends.push_back((ends.empty() ? 0 : ends.back()) + c);
    g.q = q;
    g.params = params;
    g.type = type;
    g.band = band;
    g.kind = kind;
    g.effect_count = static_cast<int32_t>(columns.size());
    g.effect_columns = columns.data();
    g.effect_ends = ends.data();
    g.route = gside_route(kind, type, q, band, params);
    double h = 0;
    gside_prior_values(type, band, q, kind, 0.0, 0.0, &g.nu, &h);
    double* p = block.data();
    g.prior_scale = p;
    g.g_blocks = p + e;
    g.g_inverse = p + 2 * e;
    g.cross = p + 3 * e;
    g.unscaled = p + 4 * e;
    g.siw_scales = p + 5 * e;
    g.work = p + 5 * e + q;
    g.level_subjects = counts.data();
    g.mask = mask.data();
    pk_identity(g.prior_scale, q);
    for (int32_t i = 0; i < q; ++i) g.prior_scale[pk_offset(i, i)] = h;
    for (int32_t i = 0; i < q; ++i) g.siw_scales[i] = 1.0;
  }
};

// Fixed random effects of n subjects, q columns.
std::vector<double> effects(int32_t n, int32_t q) {
  std::vector<double> u(static_cast<size_t>(n * q));
  for (int32_t s = 0; s < n; ++s)
    for (int32_t i = 0; i < q; ++i)
      u[s * q + i] = std::sin(1.7 * s + 0.9 * i) * (1.0 + i) + 0.3 * std::cos(3.1 * s * (i + 1));
  return u;
}

TEST(GsideUpdate, VarianceComponentsFollowTheirInverseGamma) {
  // Two VC effects of 2 and 1 columns, 7 subjects, default prior nu = 4, S = 4
  // I.
  StatementGsideUpdate st(kCovVc, 3, 3, 2, kCovPriorIWishart, {2, 1});
  ASSERT_EQ(st.g.route, GsideRoute::kVarianceComponents);
  EXPECT_EQ(st.g.nu, 4.0);
  const int32_t n = 7;
  const std::vector<double> u = effects(n, 3);
  gside_cross_products(&st.g, u.data(), n, nullptr);
  EXPECT_EQ(st.counts[0], n);
  double ss[2] = {0, 0};
  for (int32_t s = 0; s < n; ++s) {
    ss[0] += u[s * 3] * u[s * 3] + u[s * 3 + 1] * u[s * 3 + 1];
    ss[1] += u[s * 3 + 2] * u[s * 3 + 2];
  }
  auto stream = stream_of(11);
  std::vector<double> draws[2];
  double theta[2];
  for (int k = 0; k < 10000; ++k) {
    ASSERT_EQ(gside_draw_level(&st.g, 0, theta, stream.get()), 0);
    draws[0].push_back(theta[0]);
    draws[1].push_back(theta[1]);
    // G holds each effect's variance on its columns' diagonal, G^-1 its
    // inverse, nothing elsewhere.
    ASSERT_EQ(st.g.g_blocks[pk_offset(1, 1)], theta[0]);
    ASSERT_EQ(st.g.g_blocks[pk_offset(2, 2)], theta[1]);
    ASSERT_DOUBLE_EQ(st.g.g_inverse[pk_offset(0, 0)], 1.0 / theta[0]);
    ASSERT_EQ(st.g.g_blocks[pk_offset(1, 0)], 0.0);
  }
  const int cols[2] = {2, 1};
  for (int k = 0; k < 2; ++k) {
    boost::math::inverse_gamma_distribution<double> ig(0.5 * (4.0 + n * cols[k]), 0.5 * (4.0 + ss[k]));
    EXPECT_GT(zyl_test::ks_p_value(draws[k], [&](double x) { return boost::math::cdf(ig, x); }), 1e-3) << k;
    // The test sees a wrong count of columns.
    boost::math::inverse_gamma_distribution<double> wrong(0.5 * (4.0 + n), 0.5 * (4.0 + ss[k]));
    if (cols[k] > 1) {
      EXPECT_LT(zyl_test::ks_p_value(draws[k], [&](double x) { return boost::math::cdf(wrong, x); }), 1e-3);
    }
  }
}

TEST(GsideUpdate, OneSubjectOneColumnDefaultPrior) {
  // tau ~ Gamma(2.5) / ((u^2 + 4) / 2).
  StatementGsideUpdate st(kCovVc, 1, 1, 1, kCovPriorIGamma, {1});
  const std::vector<double> u = {1.5};
  gside_cross_products(&st.g, u.data(), 1, nullptr);
  auto stream = stream_of(4);
  std::vector<double> draws;
  double theta = 0;
  for (int k = 0; k < 5000; ++k) {
    ASSERT_EQ(gside_draw_level(&st.g, 0, &theta, stream.get()), 0);
    draws.push_back(theta);
  }
  boost::math::inverse_gamma_distribution<double> ig(2.5, 0.5 * (1.5 * 1.5 + 4.0));
  EXPECT_GT(zyl_test::ks_p_value(draws, [&](double x) { return boost::math::cdf(ig, x); }), 1e-3);
}

TEST(GsideUpdate, UnstructuredDrawsAverageToTheInverseWishartMean) {
  const int32_t q = 2, n = 12;
  StatementGsideUpdate st(kCovUn, q, q, 3, kCovPriorIWishart);
  ASSERT_EQ(st.g.route, GsideRoute::kUnstructured);
  EXPECT_EQ(st.g.nu, 5.0);  // q + 3
  EXPECT_EQ(st.g.prior_scale[0], 5.0);
  const std::vector<double> u = effects(n, q);
  gside_cross_products(&st.g, u.data(), n, nullptr);
  double C[3] = {0, 0, 0};
  for (int32_t s = 0; s < n; ++s) {
    C[0] += u[s * 2] * u[s * 2];
    C[1] += u[s * 2 + 1] * u[s * 2];
    C[2] += u[s * 2 + 1] * u[s * 2 + 1];
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(st.g.cross[k], C[k], 1e-12);
  auto stream = stream_of(21);
  const int K = 20000;
  double sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
  double theta[3];
  for (int k = 0; k < K; ++k) {
    ASSERT_EQ(gside_draw_level(&st.g, 0, theta, stream.get()), 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(theta[i], st.g.g_blocks[i]);
      sum[i] += theta[i];
      sq[i] += theta[i] * theta[i];
    }
    // G^-1 is the inverse of G.
    const double* G = st.g.g_blocks;
    const double* Gi = st.g.g_inverse;
    ASSERT_NEAR(G[0] * Gi[0] + G[1] * Gi[1], 1.0, 1e-9);
    ASSERT_NEAR(G[1] * Gi[1] + G[2] * Gi[2], 1.0, 1e-9);
    ASSERT_NEAR(G[0] * Gi[1] + G[1] * Gi[2], 0.0, 1e-9);
  }
  const double df = 5.0 + n;
  const double S[3] = {5.0, 0.0, 5.0};
  for (int i = 0; i < 3; ++i) {
    const double mean = sum[i] / K;
    const double sd = std::sqrt((sq[i] - K * mean * mean) / (K - 1));
    EXPECT_LE(std::fabs(mean - (S[i] + C[i]) / (df - q - 1)), 4.0 * sd / std::sqrt(K)) << i;
  }
}

TEST(GsideUpdate, ScaledWishartVarianceGivenItsScaleFactor) {
  // The unscaled variance of a VC effect given delta: IG((n c + nu) / 2, (SS /
  // delta^2 + S_00) / 2); then G = delta^2 Q.
  StatementGsideUpdate st(kCovVc, 2, 2, 1, kCovPriorSIWishart, {2});
  ASSERT_EQ(st.g.route, GsideRoute::kScaledWishart);
  st.g.siw_scales[0] = 1.7;
  const int32_t n = 5;
  const std::vector<double> u = effects(n, 2);
  gside_cross_products(&st.g, u.data(), n, nullptr);
  double ss = 0;
  for (double v : u) ss += v * v;
  auto stream = stream_of(8);
  std::vector<double> draws;
  double theta = 0;
  for (int k = 0; k < 5000; ++k) {
    ASSERT_EQ(gside_draw_level(&st.g, 0, &theta, stream.get()),
              2);  // the scale factors still move
    draws.push_back(st.g.unscaled[0]);
    gside_assemble_scaled(&st.g, 0, &theta);
    ASSERT_DOUBLE_EQ(theta, 1.7 * 1.7 * st.g.unscaled[0]);
    ASSERT_EQ(st.g.g_blocks[pk_offset(1, 1)], theta);
  }
  boost::math::inverse_gamma_distribution<double> ig(0.5 * (n * 2 + 4.0), 0.5 * (ss / (1.7 * 1.7) + 4.0));
  EXPECT_GT(zyl_test::ks_p_value(draws, [&](double x) { return boost::math::cdf(ig, x); }), 1e-3);
}

TEST(GsideUpdate, PriorsRoutesAndStartingValues) {
  double nu = 0, h = 0;
  gside_prior_values(kCovUn, 2, 2, kCovPriorIGamma, 3.0, 0.5, &nu, &h);
  EXPECT_EQ(nu, 6.0);
  EXPECT_EQ(h, 1.0);
  gside_prior_values(kCovUn, 2, 2, kCovPriorIWishart, 0.0, 0.0, &nu, &h);
  EXPECT_EQ(nu, 5.0);
  EXPECT_EQ(h, 5.0);
  gside_prior_values(kCovToep, 1, 3, kCovPriorIWishart, 0.0, 2.5, &nu, &h);
  EXPECT_EQ(nu, 4.0);
  EXPECT_EQ(h, 2.5);
  struct Route {
    int32_t kind, type, q, band, params;
    GsideRoute route;
  } routes[] = {
      {kCovPriorIWishart, kCovVc, 3, 3, 2, GsideRoute::kVarianceComponents},
      {kCovPriorIGamma, kCovToep, 3, 1, 1, GsideRoute::kSingleVariance},
      {kCovPriorIWishart, kCovUn, 3, 3, 6, GsideRoute::kUnstructured},
      {kCovPriorIWishart, kCovUn, 3, 1, 3, GsideRoute::kDiagonal},
      {kCovPriorIWishart, kCovUn, 1, 1, 1, GsideRoute::kDiagonal},
      {kCovPriorIWishart, kCovUn, 3, 2, 5, GsideRoute::kNuts},
      {kCovPriorIWishart, kCovCs, 3, 3, 2, GsideRoute::kNuts},
      {kCovPriorUniform, kCovVc, 3, 3, 1, GsideRoute::kNuts},
      {kCovPriorHalfCauchy, kCovUn, 2, 2, 3, GsideRoute::kNuts},
      {kCovPriorSIWishart, kCovUn, 2, 2, 3, GsideRoute::kScaledWishart},
      {kCovPriorSIWishart, kCovUn, 2, 1, 2, GsideRoute::kScaledWishart},
  };
  for (const Route& r : routes) EXPECT_EQ(gside_route(r.kind, r.type, r.q, r.band, r.params), r.route) << r.type;
  // Starting values, two levels each.
  std::vector<double> un(6, 7.0), ar(4, 0.4), arh(8, 0.4);
  cov_init_values(un.data(), kCovUn, 2, 2, 3, 2);
  EXPECT_EQ(un, (std::vector<double>{1, 7, 1, 1, 7, 1}));
  cov_init_values(ar.data(), kCovAr, 2, 2, 2, 2);
  EXPECT_EQ(ar, (std::vector<double>{1, 0.4, 1, 0.4}));
  cov_init_values(arh.data(), kCovArh, 3, 3, 4, 2);
  EXPECT_EQ(arh, (std::vector<double>{1, 1, 1, 0, 1, 1, 1, 0}));
}

}  // namespace
}  // namespace zyl
