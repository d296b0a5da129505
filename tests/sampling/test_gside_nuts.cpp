// The No-U-Turn route of G blocks with the random effects held fixed: CS under no prior term
// against a posterior integrated on a grid, two GROUP= levels with their own samplers, and a
// COVPRIOR=UNIFORM variance that stays in the squared bounds of its standard deviation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "rng/rng_stream.h"
#include "rside_fixture.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/gside_nuts.h"
#include "sampling/gside_update.h"
#include "sampling/prior_density.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::batch_mcse;
using zyl_test::chain_mean;
using zyl_test::PlatformHost;

// theta: [levels x P covariance parameters | subjects x q random effects].
struct Statement {
  PlatformHost env;
  MemoryPool* pool = host::create_pool(kPoolFlagsWork, "WORKPOOL");
  std::vector<double> theta, g_blocks, g_inverse;
  std::vector<int32_t> group, counts;
  GsideNuts g{};
  std::vector<double> cross;
  std::vector<int32_t> level_subjects;
  GsideStatement sums{};  // the levels' cross-products, as the sampler forms them

  Statement(CovBlockShape shape, int32_t levels, int32_t subjects, std::vector<double> start,
            int32_t kind, double a, double b, double spread) {
    const int32_t q = shape.order, P = shape.param_count;
    for (int32_t k = 0; k < levels; ++k) theta.insert(theta.end(), start.begin(), start.end());
    RngStream s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.requested_seed = 5;
    EXPECT_EQ(rv_stream_setup(&s), 0);
    counts.assign(levels, 0);
    for (int32_t i = 0; i < subjects; ++i) {
      group.push_back(i % levels);
      ++counts[i % levels];
      const double common = rv_normal(&s) * spread;
      for (int32_t c = 0; c < q; ++c)
        theta.push_back(common + 0.7 * rv_normal(&s) * (1 + i % levels));
    }
    g_blocks.assign(levels * pk_length(q), 0.0);
    g_inverse.assign(levels * pk_length(q), 0.0);
    g.shape = shape;
    g.levels = levels;
    g.subject_count = subjects;
    g.subject_group = levels > 1 ? group.data() : nullptr;
    g.group_subjects = levels > 1 ? counts.data() : nullptr;
    g.theta = theta.data();
    g.cov_start = 0;
    g.coef_start = static_cast<int64_t>(levels) * P;
    g.prior_kind = kind;
    g.prior_a = a;
    g.prior_b = b;
    GsideNutsSettings c{20261217, 0, 0.1, 0.6, 10, 500};
    EXPECT_EQ(gside_nuts_setup(&g, pool, c), 0);
    cross.assign(levels * pk_length(q), 0.0);
    level_subjects.assign(levels, 0);
    sums.q = q;
    sums.levels = levels;
    sums.cross = cross.data();
    sums.level_subjects = level_subjects.data();
  }
  // One G update as the sampler makes it: the levels' cross-products, then a move per level.
  int32_t update(int32_t iteration) {
    gside_cross_products(&sums, theta.data() + g.coef_start, g.subject_count, g.subject_group);
    const int64_t e = pk_length(g.shape.order);
    for (int32_t k = 0; k < g.levels; ++k)
      if (gside_nuts_move_level(&g, k, iteration, cross.data() + k * e, g_blocks.data() + k * e,
                                g_inverse.data() + k * e) != 0)
        return -1;
    return 0;
  }
  ~Statement() {
    // The group's end destroys the samplers' pools.
    for (int32_t k = 0; k < g.levels; ++k) cov_sampler_close(&g.samplers[k]);
    pool->destroy(pool);
    EXPECT_EQ(host::live_pool_count(), env.pools);
  }
};

TEST(GsideNuts, RouteByStructureAndPrior) {
  // Which blocks the sampler moves by No-U-Turn transitions and which by a conjugate draw.
  const int32_t none = kCovNoOrder;
  struct Case {
    int32_t kind, type, q, band, params;
    GsideRoute route;
  } cases[] = {
      {COVPRIOR_IWISHART, COV_CS, 3, none, 2, GsideRoute::kNuts},
      {COVPRIOR_IGAMMA, COV_AR1, 3, none, 2, GsideRoute::kNuts},
      {COVPRIOR_IWISHART, COV_UN, 4, 2, 7, GsideRoute::kNuts},  // banded UN
      {COVPRIOR_IWISHART, COV_UN, 4, 4, 10, GsideRoute::kUnstructured},
      {COVPRIOR_IWISHART, COV_UN, 4, none, 10, GsideRoute::kUnstructured},
      {COVPRIOR_IGAMMA, COV_UN, 4, 1, 4, GsideRoute::kDiagonal},
      {COVPRIOR_IGAMMA, COV_VC, 2, none, 2, GsideRoute::kVarianceComponents},
      {COVPRIOR_IWISHART, COV_TOEP, 3, 1, 1, GsideRoute::kSingleVariance},
      {COVPRIOR_IWISHART, COV_CS, 1, none, 1, GsideRoute::kDiagonal},  // one parameter, one column
      {COVPRIOR_IWISHART, COV_CS, 3, none, 1, GsideRoute::kSingleVariance},
      {0, COV_CS, 3, none, 2, GsideRoute::kNuts},  // no COVPRIOR=
      {0, COV_VC, 2, none, 2, GsideRoute::kVarianceComponents},
      {COVPRIOR_HALFCAUCHY, COV_VC, 2, none, 2, GsideRoute::kNuts},
      {COVPRIOR_HALFNORMAL, COV_UN, 2, 2, 3, GsideRoute::kNuts},
      {COVPRIOR_UNIFORM, COV_UN, 1, 1, 1, GsideRoute::kNuts},
      {COVPRIOR_SIWISHART, COV_VC, 2, none, 2, GsideRoute::kScaledWishart},
      {COVPRIOR_SIWISHART, COV_UN, 3, 3, 6, GsideRoute::kScaledWishart},
      {COVPRIOR_SIWISHART, COV_UN, 3, 1, 3, GsideRoute::kScaledWishart},
      {COVPRIOR_SIWISHART, COV_UN, 3, 2, 5, GsideRoute::kNuts},
      {COVPRIOR_SIWISHART, COV_CS, 3, none, 2, GsideRoute::kNuts},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gside_route(c.kind, c.type, c.q, c.band, c.params), c.route)
        << "kind " << c.kind << ", type " << c.type << ", q " << c.q << ", band " << c.band;
}

TEST(GsideNuts, CompoundSymmetryMatchesTheGridPosterior) {
  const CovBlockShape cs{COV_CS, 3, kCovNoOrder, 2, 0, nullptr};
  Statement st(cs, 1, 40, {1.0, 0.0}, COVPRIOR_IWISHART, 0, 0, 1.0);
  std::vector<double> s2, tau;
  for (int it = 1; it <= 4500; ++it) {
    ASSERT_EQ(st.update(it), 0);
    if (it > 500) {
      s2.push_back(st.theta[0]);
      tau.push_back(st.theta[1]);
    }
  }
  // G and G^-1 follow theta.
  EXPECT_NEAR(st.g_blocks[0], st.theta[0] + st.theta[1], 1e-12);
  EXPECT_NEAR(st.g_blocks[1], st.theta[1], 1e-12);
  std::vector<double> I(9);
  pk_sym_product(st.g_blocks.data(), st.g_inverse.data(), I.data(), 3);
  EXPECT_NEAR(I[0], 1.0, 1e-10);
  EXPECT_NEAR(I[1], 0.0, 1e-10);
  // The grid over sigma^2 in (0, 5], tau in (-sigma^2/2, 5).
  double z = 0, m_s2 = 0, m_tau = 0, u0 = 0;
  std::vector<double> pt = {chain_mean(s2), chain_mean(tau)};
  ASSERT_EQ(gside_level_objective(pt.data(), &st.g, &u0, nullptr), 0);
  const int G = 500;
  for (int i = 1; i <= G; ++i)
    for (int j = 0; j <= G; ++j) {
      pt = {5.0 * i / G, -2.5 + 7.5 * j / G};
      double u = 0;
      if (gside_level_objective(pt.data(), &st.g, &u, nullptr) != 0) continue;
      const double w = std::exp(u0 - u);
      z += w;
      m_s2 += w * pt[0];
      m_tau += w * pt[1];
    }
  EXPECT_NEAR(chain_mean(s2), m_s2 / z, 4 * batch_mcse(s2));
  EXPECT_NEAR(chain_mean(tau), m_tau / z, 4 * batch_mcse(tau));
  // Trajectories that reach a matrix that is not positive definite stop there; rarely.
  EXPECT_LT(st.g.failed_transitions, 45);
}

TEST(GsideNuts, ALevelWhoseCovarianceCannotBeInvertedFailsTheUpdate) {
  // sigma^2 = 1, tau = -1: G = I - J has a zero diagonal. The transition cannot start there and
  // keeps the point, so G^-1 cannot be had: the update says so and leaves G and theta alone.
  const CovBlockShape cs{COV_CS, 3, kCovNoOrder, 2, 0, nullptr};
  Statement st(cs, 1, 20, {1.0, 0.0}, COVPRIOR_IWISHART, 0, 0, 1.0);
  st.g.samplers[0].position[0] = 1.0;
  st.g.samplers[0].position[1] = -1.0;
  st.g_blocks.assign(st.g_blocks.size(), 7.0);
  st.g_inverse.assign(st.g_inverse.size(), 7.0);
  EXPECT_EQ(st.update(1), -1);
  for (double v : st.g_blocks) EXPECT_EQ(v, 7.0);
  for (double v : st.g_inverse) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(st.theta[0], 1.0);
  EXPECT_EQ(st.theta[1], 0.0);
}

TEST(GsideNuts, GroupLevelsMoveOnTheirOwnStreams) {
  const CovBlockShape ar1{COV_AR1, 2, kCovNoOrder, 2, 0, nullptr};
  Statement st(ar1, 2, 30, {1.0, 0.0}, COVPRIOR_IGAMMA, 0, 0, 0.5);
  EXPECT_NE(st.g.samplers[0].seed, st.g.samplers[1].seed);
  for (int it = 1; it <= 50; ++it)
    ASSERT_EQ(st.update(it), 0);
  EXPECT_NE(st.theta[0], st.theta[2]);
  // Level 1's block in G.
  EXPECT_NEAR(st.g_blocks[3], st.theta[2], 1e-12);
  EXPECT_NEAR(st.g_blocks[4], st.theta[2] * st.theta[3], 1e-12);
}

TEST(GsideNuts, UniformPriorKeepsTheVarianceInTheSquaredBounds) {
  int32_t end = 1;
  const CovBlockShape vc{COV_VC, 1, kCovNoOrder, 1, 1, &end};
  // The standard deviation uniform on [0.5, 1.2]: the variance in [0.25, 1.44]; it starts at 2.
  Statement st(vc, 1, 8, {2.0}, COVPRIOR_UNIFORM, 0.5, 1.2, 1.0);
  EXPECT_EQ(st.theta[0], 1.44);
  double lo = 1e300, hi = -1e300;
  for (int it = 1; it <= 2000; ++it) {
    ASSERT_EQ(st.update(it), 0);
    lo = std::min(lo, st.theta[0]);
    hi = std::max(hi, st.theta[0]);
  }
  EXPECT_GE(lo, 0.25);
  EXPECT_LE(hi, 1.44);
  EXPECT_LT(lo, 1.0);
}

}  // namespace
}  // namespace zyl
