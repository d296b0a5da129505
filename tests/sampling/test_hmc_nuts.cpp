// No-U-Turn transitions on objectives whose targets are known: a 3-d standard normal, a
// box-truncated normal (reflections), one variance under a flat prior (inverse gamma posterior)
// and under a half-Cauchy prior (posterior normalised numerically), each checked by KS tests on the
// last draws of many short chains of their own seeds (independent draws: the stated false-alarm
// rate holds) and, as a pin at one seed, on one long chain's thinned draws; the adapted acceptance
// rate is near its target. Also the samplers' set-up: their own streams, their boxes, the scaled
// inverse Wishart scale objective.
#include <gtest/gtest.h>

#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "rside_fixture.h"
#include "sampling/cov_objective.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/hmc_nuts.h"
#include "sampling/prior_density.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::five_point;
using zyl_test::ks_p_value;
using zyl_test::chain_mean;
using zyl_test::near_relative;
using zyl_test::PlatformHost;

struct Counted {
  int64_t calls = 0;
  double lo = -1e300, hi = 1e300;  // truncation box (support of the target)
};

int32_t standard_normal(const double* x, void* ctx, double* value, double* gradient) {
  auto* c = static_cast<Counted*>(ctx);
  ++c->calls;
  double v = 0;
  for (int i = 0; i < 3; ++i) {
    v += 0.5 * x[i] * x[i];
    if (gradient) gradient[i] = x[i];
  }
  *value = v;
  return 0;
}

int32_t normal_1d(const double* x, void* ctx, double* value, double* gradient) {
  auto* c = static_cast<Counted*>(ctx);
  ++c->calls;
  if (x[0] < c->lo || x[0] > c->hi) return -1;  // the reflection must keep us inside
  *value = 0.5 * x[0] * x[0];
  gradient[0] = x[0];
  return 0;
}

// Runs `tune` adapting transitions, then keeps every `thin`-th of `keep * thin`.
std::vector<std::vector<double>> chain(CovBlockSampler& s, int tune, int keep, int thin,
                                       double* accept) {
  s.tuning_iterations = tune;
  int it = 1;
  for (; it <= tune; ++it) EXPECT_EQ(hmc_nuts_transition(&s, it), 0) << it;
  std::vector<std::vector<double>> out;
  double acc = 0;
  for (int k = 0; k < keep * thin; ++k, ++it) {
    EXPECT_EQ(hmc_nuts_transition(&s, it), 0) << it;
    acc += s.last_accept;
    if (k % thin == 0) out.emplace_back(s.position, s.position + s.dimension);
  }
  if (accept) *accept = acc / (keep * thin);
  return out;
}

// The last position of each of `chains` samplers, sampler k opened by open(s, k) (its seed its own),
// after `tune` adapting and `run` further transitions. These draws are independent, so a KS test at
// level a raises a false alarm for a fraction a of seeds; the thinned draws of one chain are
// autocorrelated and give their KS p-value no such meaning. A transition whose objective fails
// keeps a valid position (a long step of the early tuning can reach a variance's singular edge), so
// failures are only counted: after the tuning they may not exceed one chain in a hundred.
template <class Open>
std::vector<std::vector<double>> last_of_chains(Open open, int chains, int tune, int run) {
  std::vector<std::vector<double>> out;
  int failed = 0;
  for (int k = 0; k < chains; ++k) {
    CovBlockSampler s{};
    if (open(s, k) != 0) {
      ADD_FAILURE() << "chain " << k << " did not open";
      break;
    }
    s.tuning_iterations = tune;
    for (int it = 1; it <= tune + run; ++it)
      if (hmc_nuts_transition(&s, it) != 0 && it > tune) ++failed;
    out.emplace_back(s.position, s.position + s.dimension);
    cov_sampler_close(&s);
  }
  EXPECT_LE(failed, chains / 100) << "failed transitions after the tuning";
  return out;
}

CovSamplerSettings settings(int32_t dim, CovObjectiveFn f, void* ctx, const double* start) {
  CovSamplerSettings c{};
  c.shape = CovBlockShape{COV_UN, 1, 1, dim, 0, nullptr};
  c.rside = true;
  c.seed = 20261217;
  c.step_size = 0.1;
  c.target_accept = 0.8;
  c.max_tree_depth = 10;
  c.objective = f;
  c.context = ctx;
  c.start = start;
  return c;
}

std::vector<double> column(const std::vector<std::vector<double>>& d, size_t k) {
  std::vector<double> out;
  for (const auto& r : d) out.push_back(r[k]);
  return out;
}

TEST(HmcNuts, ThreeDimensionalStandardNormal) {
  PlatformHost env;
  Counted c;
  CovBlockSampler s{};
  const double start[3] = {2.0, -1.0, 0.5};
  CovSamplerSettings cs = settings(3, &standard_normal, &c, start);
  cs.shape.type = 0;  // no box
  ASSERT_EQ(cov_sampler_open(&s, cs), 0);
  EXPECT_EQ(s.log_step_target, std::log(1.0));  // step size 0.1: mu = ln 1
  double accept = 0;
  const auto draws = chain(s, 500, 2000, 2, &accept);
  boost::math::normal n01;
  // A pin: this seed's autocorrelated draws.
  for (size_t k = 0; k < 3; ++k)
    EXPECT_GT(ks_p_value(column(draws, k), [&](double x) { return boost::math::cdf(n01, x); }),
              1e-3)
        << k;
  // The calibrated check: three KS tests at 1e-3, a false alarm for at most 0.3% of seeds.
  const auto last = last_of_chains(
      [&](CovBlockSampler& t, int k) {
        CovSamplerSettings ks = cs;
        ks.seed = cov_sampler_seed(20261217, 0, 0, k);
        return cov_sampler_open(&t, ks);
      },
      600, 80, 20);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_GT(ks_p_value(column(last, k), [&](double x) { return boost::math::cdf(n01, x); }), 1e-3)
        << "independent chains, coordinate " << k;
  // The step size is averaged afresh over the last 50 tuning iterations, after the last metric
  // window: as with Stan's warm-up the rate it gives sits up to about 0.1 above the target (0.90
  // for these seeds and tunings of 100 to 2000), never below it.
  EXPECT_GT(accept, 0.8 - 0.05);
  EXPECT_LT(accept, 0.8 + 0.15);
  EXPECT_EQ(s.metric_updates, 4);
  EXPECT_EQ(s.step_size, s.step_size_bar);  // frozen after tuning
  EXPECT_EQ(s.failed_evaluations, 0);
  cov_sampler_close(&s);
  EXPECT_EQ(host::live_pool_count(), env.pools);
}

// A Gaussian whose coordinates differ in scale by 10^4, the first two correlated as a variance and
// a covariance of one block are.
constexpr double kSpreads[3] = {300.0, 1.0, 0.03};
constexpr double kRho = 0.95;
int32_t badly_scaled(const double* x, void* ctx, double* value, double* gradient) {
  ++static_cast<Counted*>(ctx)->calls;
  const double a = x[0] / kSpreads[0], b = x[1] / kSpreads[1], c = x[2] / kSpreads[2];
  const double f = 1.0 / (1.0 - kRho * kRho);
  *value = 0.5 * f * (a * a - 2.0 * kRho * a * b + b * b) + 0.5 * c * c;
  if (gradient) {
    gradient[0] = f * (a - kRho * b) / kSpreads[0];
    gradient[1] = f * (b - kRho * a) / kSpreads[1];
    gradient[2] = c / kSpreads[2];
  }
  return 0;
}

// Stan's warm-up windows: a first buffer, windows doubling from 25 (the last one stretched to the
// final buffer), shares of a short tuning; none below 20 iterations.
TEST(HmcNuts, MetricWindowsFollowStansSchedule) {
  struct Case {
    int32_t tuning;
    std::vector<int32_t> ends;
  };
  const Case cases[] = {{1000, {100, 150, 250, 450, 950}},
                        {2000, {100, 150, 250, 450, 850, 1950}},
                        {200, {100, 150}},
                        {100, {90}},
                        {20, {18}},
                        {19, {}},
                        {0, {}}};
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    for (int32_t it = 0; it <= c.tuning + 5; ++it)
      if (hmc_metric_window_ends(c.tuning, it)) got.push_back(it);
    EXPECT_EQ(got, c.ends) << c.tuning;
  }
}

// With the identity metric the step size fits the narrowest coordinate and a trajectory of 2^8
// steps crosses the widest one's spread in hundreds of transitions; the tuning's metric puts the
// block on its own axes and spreads, so independent short chains reach the target and one chain's
// draws are nearly independent.
TEST(HmcNuts, TuningLearnsTheMetricOfABadlyScaledGaussian) {
  PlatformHost env;
  Counted c;
  const double start[3] = {2.0, -1.0, 0.5};
  CovSamplerSettings cs = settings(3, &badly_scaled, &c, start);
  cs.shape.type = 0;  // no box
  cs.max_tree_depth = 8;  // the identity metric's trees stop at 2^8 steps, which keeps the test short
  CovBlockSampler s{};
  ASSERT_EQ(cov_sampler_open(&s, cs), 0);
  double accept = 0;
  const auto draws = chain(s, 1000, 4000, 1, &accept);
  EXPECT_EQ(s.metric_updates, 5);
  // L L' is the posterior covariance.
  double cov[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) cov[i][j] += s.metric_factor[i * 3 + k] * s.metric_factor[j * 3 + k];
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(near_relative(std::sqrt(cov[k][k]), kSpreads[k], 0.25)) << k;
  EXPECT_NEAR(cov[1][0] / std::sqrt(cov[0][0] * cov[1][1]), kRho, 0.03);
  EXPECT_NEAR(accept, 0.8, 0.1);
  for (size_t k = 0; k < 3; ++k) {
    const auto x = column(draws, k);
    double m = chain_mean(x), lag = 0, var = 0;
    for (size_t i = 0; i < x.size(); ++i) var += (x[i] - m) * (x[i] - m);
    for (size_t i = 1; i < x.size(); ++i) lag += (x[i] - m) * (x[i - 1] - m);
    EXPECT_LT(std::fabs(lag / var), 0.3) << "lag-1 autocorrelation, coordinate " << k;
    EXPECT_LT(std::fabs(m), 4.0 * zyl_test::batch_mcse(x)) << "mean, coordinate " << k;
  }
  cov_sampler_close(&s);
  // Independent chains: a false alarm for 0.3% of seeds.
  const auto last = last_of_chains(
      [&](CovBlockSampler& t, int k) {
        CovSamplerSettings ks = cs;
        ks.seed = cov_sampler_seed(20261218, 0, 0, k);
        return cov_sampler_open(&t, ks);
      },
      600, 200, 20);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_GT(ks_p_value(column(last, k), [&](double x) { return boost::math::cdf(boost::math::normal(0, kSpreads[k]), x); }),
              1e-3)
        << "independent chains, coordinate " << k;
  EXPECT_EQ(host::live_pool_count(), env.pools);
}

TEST(HmcNuts, BoxTruncatedNormalStaysInsideItsBox) {
  PlatformHost env;
  Counted c;
  c.lo = -0.5;
  c.hi = 1.5;
  CovBlockSampler s{};
  const double start = 0.2;
  // AR(1)'s correlation box is [-1, 1]; a box of our own for [-0.5, 1.5].
  ASSERT_EQ(cov_sampler_open(&s, settings(1, &normal_1d, &c, &start)), 0);
  s.lower_bounds[0] = c.lo;
  s.upper_bounds[0] = c.hi;
  // On the coordinate's own scale, reflected at the box's walls; then moved on the logit of its
  // place in the box, which has no walls.
  for (const bool scaled : {false, true}) {
    if (scaled) {
      ASSERT_EQ(hmc_unbounded_scales(&s, 1e15), 0);
      ASSERT_EQ(s.coordinate_scale[0], kCoordLogit);
      ASSERT_EQ(hmc_nuts_setup(&s), 0);  // adapts afresh
      s.failed_evaluations = 0;
    } else {
      s.coordinate_scale = nullptr;
    }
    double accept = 0;
    const auto draws = chain(s, 500, 3000, 2, &accept);
    EXPECT_EQ(s.failed_evaluations, 0) << scaled;  // never outside
    boost::math::normal n01;
    const double F0 = boost::math::cdf(n01, c.lo), F1 = boost::math::cdf(n01, c.hi);
    auto F = [&](double x) { return (boost::math::cdf(n01, x) - F0) / (F1 - F0); };
    EXPECT_GT(ks_p_value(column(draws, 0), F), 1e-3) << scaled;  // a pin: this seed's chain
    // Calibrated: independent chains (a false alarm for 0.1% of seeds per mode).
    const auto last = last_of_chains(
        [&](CovBlockSampler& t, int k) {
          CovSamplerSettings ks = settings(1, &normal_1d, &c, &start);
          ks.seed = cov_sampler_seed(20261217, 0, 0, k);
          if (cov_sampler_open(&t, ks) != 0) return -1;
          t.lower_bounds[0] = c.lo;
          t.upper_bounds[0] = c.hi;
          if (!scaled) {
            t.coordinate_scale = nullptr;
            return 0;
          }
          return hmc_unbounded_scales(&t, 1e15) == 0 && hmc_nuts_setup(&t) == 0 ? 0 : -1;
        },
        600, 80, 20);
    for (const auto& v : last) ASSERT_TRUE(v[0] >= c.lo && v[0] <= c.hi) << v[0];
    EXPECT_GT(ks_p_value(column(last, 0), F), 1e-3) << "independent chains, scaled " << scaled;
    EXPECT_NEAR(accept, 0.8, 0.1) << scaled;
  }
  cov_sampler_close(&s);
}

// One variance sigma^2 of N vectors with sum of squares S, through the block objective.
struct OneVariance {
  std::vector<double> V{0}, Vinv{0}, S{0}, work;
  std::vector<char> mask{'0'};
  int32_t effect_end = 1;
  CovBlockTarget t{};
  OneVariance(double ss, double n, int32_t kind, double a) {
    S[0] = ss;
    work.assign(cov_objective_work_doubles(1, 1), 0.0);
    t.shape = CovBlockShape{COV_VC, 1, kCovNoOrder, 1, 1, &effect_end};
    t.V = V.data();
    t.V_inverse = Vinv.data();
    t.S = S.data();
    t.subjects = n;
    t.prior_kind = kind;
    t.prior_a = a;
    t.singularity_tolerance = kCovSingularityTolerance;
    t.cholesky_tolerance = kCovCholeskyTolerance;
    cov_objective_carve(&t.work, work.data(), mask.data(), 1, 1);
  }
  static int32_t objective(const double* x, void* ctx, double* value, double* gradient) {
    return cov_block_objective(x, &static_cast<OneVariance*>(ctx)->t, value, gradient, false);
  }
};

CovSamplerSettings variance_settings(OneVariance& b, int32_t kind, const double* start) {
  CovSamplerSettings c{};
  c.shape = b.t.shape;
  c.prior_kind = kind;
  c.prior_a = b.t.prior_a;
  c.seed = cov_sampler_seed(20261217, 0, 0, 0);
  c.step_size = 0.1;
  c.target_accept = 0.6;
  c.max_tree_depth = 10;
  c.objective = &OneVariance::objective;
  c.context = &b;
  c.start = start;
  return c;
}

// The last draws of 600 independent chains of the one-variance target against the CDF F by a KS
// test at 1e-3: a false alarm for 0.1% of seeds.
template <class Cdf>
void expect_independent_chains_follow(OneVariance& b, int32_t kind, double start, Cdf F) {
  const auto last = last_of_chains(
      [&](CovBlockSampler& t, int k) {
        CovSamplerSettings ks = variance_settings(b, kind, &start);
        ks.seed = cov_sampler_seed(20261217, 0, 0, k + 1);
        return cov_sampler_open(&t, ks);
      },
      600, 80, 20);
  EXPECT_GT(ks_p_value(column(last, 0), F), 1e-3) << "independent chains";
}

TEST(HmcNuts, OneVarianceUnderAFlatPriorIsInverseGamma) {
  PlatformHost env;
  const double N = 12, SS = 9.0;
  OneVariance b(SS, N, COVPRIOR_IWISHART, 0);  // kind 1 on a NUTS structure adds no term
  CovBlockSampler s{};
  const double start = 1.0;
  ASSERT_EQ(cov_sampler_open(&s, variance_settings(b, COVPRIOR_IWISHART, &start)), 0);
  EXPECT_EQ(s.lower_bounds[0], 0.0);
  double accept = 0;
  const auto draws = chain(s, 1000, 3000, 3, &accept);
  boost::math::inverse_gamma ig(N / 2 - 1, SS / 2);
  auto F = [&](double x) { return boost::math::cdf(ig, x); };
  EXPECT_GT(ks_p_value(column(draws, 0), F), 1e-3);  // a pin: this seed's chain
  expect_independent_chains_follow(b, COVPRIOR_IWISHART, start, F);  // calibrated
  EXPECT_NEAR(accept, 0.6, 0.1);
  cov_sampler_close(&s);
}

TEST(HmcNuts, HalfCauchyPriorAgainstANumericallyNormalisedPosterior) {
  PlatformHost env;
  const double N = 6, SS = 4.0, A = 2.0;
  OneVariance b(SS, N, COVPRIOR_HALFCAUCHY, A);
  CovBlockSampler s{};
  const double start = 1.0;
  ASSERT_EQ(cov_sampler_open(&s, variance_settings(b, COVPRIOR_HALFCAUCHY, &start)), 0);
  const auto draws = chain(s, 1000, 3000, 3, nullptr);
  // The posterior density on a fine grid in log x (trapezoid), its CDF by cumulative sums.
  auto log_density = [&](double x) {
    return -0.5 * N * std::log(x) - SS / (2 * x) - std::log(1 + (x / A) * (x / A));
  };
  const int M = 200000;
  const double l0 = std::log(1e-4), l1 = std::log(1e5), h = (l1 - l0) / M;
  std::vector<double> grid(M + 1), cdf(M + 1, 0.0);
  for (int i = 0; i <= M; ++i) grid[i] = std::exp(l0 + i * h);
  auto f = [&](int i) { return std::exp(log_density(grid[i])) * grid[i]; };  // dx = x dl
  for (int i = 1; i <= M; ++i) cdf[i] = cdf[i - 1] + 0.5 * h * (f(i - 1) + f(i));
  for (double& v : cdf) v /= cdf[M];
  auto F = [&](double x) {
    const double l = (std::log(x) - l0) / h;
    if (l <= 0) return 0.0;
    if (l >= M) return 1.0;
    const int i = static_cast<int>(l);
    return cdf[i] + (l - i) * (cdf[i + 1] - cdf[i]);
  };
  EXPECT_GT(ks_p_value(column(draws, 0), F), 1e-3);  // a pin: this seed's chain
  expect_independent_chains_follow(b, COVPRIOR_HALFCAUCHY, start, F);  // calibrated
  cov_sampler_close(&s);
}

TEST(HmcNuts, DepthZeroIsOneLeapfrogStepAndStartFailuresKeepThePosition) {
  PlatformHost env;
  Counted c;
  CovBlockSampler s{};
  const double start[3] = {0.3, 0.1, -0.2};
  CovSamplerSettings cs = settings(3, &standard_normal, &c, start);
  cs.shape.type = 0;
  ASSERT_EQ(cov_sampler_open(&s, cs), 0);
  s.max_tree_depth = 0;
  ASSERT_EQ(hmc_nuts_setup(&s), 0);  // max depth 0 is raised to 15 by the set-up
  EXPECT_EQ(s.max_tree_depth, 15);
  s.max_tree_depth = 0;
  c.calls = 0;
  s.tuning_iterations = 0;
  s.step_size = 0.05;
  EXPECT_EQ(hmc_nuts_transition(&s, 1), 0);
  EXPECT_EQ(c.calls, 2);  // the start and one leaf
  // No tuning: the given step size stays (no average of tuned ones exists).
  EXPECT_EQ(s.step_size, 0.05);

  // An objective failing at the start: -1 and the position stays.
  Counted d;
  d.lo = 5.0;
  CovBlockSampler f{};
  const double x0 = 0.0;
  ASSERT_EQ(cov_sampler_open(&f, settings(1, &normal_1d, &d, &x0)), 0);
  EXPECT_EQ(hmc_nuts_transition(&f, 1), -1);
  EXPECT_EQ(f.position[0], 0.0);
  EXPECT_EQ(f.not_moved, 1);
  cov_sampler_close(&s);
  cov_sampler_close(&f);
}

TEST(HmcNuts, GenericReflectionFlipsTheMomentum) {
  CovBlockSampler s{};
  double lower[2] = {0.0, -1.0}, upper[2] = {1e15, 1.0};
  s.dimension = 2;
  s.lower_bounds = lower;
  s.upper_bounds = upper;
  s.has_lower = s.has_upper = 1;
  double x[2] = {-0.25, 3.5}, m[2] = {-1.0, 2.0};
  cov_reflect_generic(&s, x, m);
  EXPECT_EQ(x[0], 0.25);
  EXPECT_EQ(m[0], 1.0);
  // 3.5 is 2.5 beyond 1 in a box of width 2: folded to 1.5, then reflected to 0.5.
  EXPECT_DOUBLE_EQ(x[1], 0.5);
  EXPECT_EQ(m[1], -2.0);
}

TEST(CovSamplerSetup, EveryBlockHasItsOwnStream) {
  std::set<int64_t> seeds;
  for (int32_t side = 0; side < 2; ++side)
    for (int32_t st = 0; st < 4; ++st)
      for (int32_t level = 0; level < 50; ++level) {
        const int64_t s = cov_sampler_seed(1234, side, st, level);
        EXPECT_GT(s, 0);
        EXPECT_TRUE(seeds.insert(s).second);
      }
  // Apart from the main and per-thread streams (seed + thread index).
  for (int64_t t = 0; t < 64; ++t) EXPECT_EQ(seeds.count(1234 + t), 0u);
  // Reproducible.
  EXPECT_EQ(cov_sampler_seed(99, 0, 1, 2), cov_sampler_seed(99, 0, 1, 2));
  EXPECT_NE(cov_sampler_seed(99, 0, 1, 2), cov_sampler_seed(100, 0, 1, 2));
}

TEST(CovSamplerSetup, BoxesByStructureAndPrior) {
  PlatformHost env;
  struct Want {
    CovBlockShape shape;
    bool rside;
    int32_t kind;
    double a, b;
    std::vector<double> lo, hi;
  };
  const double U = 1e15;
  int32_t ends[2] = {1, 3};
  const std::vector<Want> wants = {
      {{COV_VC, 3, kCovNoOrder, 2, 2, ends}, false, COVPRIOR_IGAMMA, 0, 0, {0, 0}, {U, U}},
      // COVPRIOR=UNIFORM(0.5, 3): the variance in [0.25, 9].
      {{COV_VC, 3, kCovNoOrder, 2, 2, ends}, false, COVPRIOR_UNIFORM, 0.5, 3, {0.25, 0.25}, {9, 9}},
      {{COV_UN, 2, 2, 3, 0, nullptr}, false, COVPRIOR_UNIFORM, 0.5, 3, {0.25, -U, 0.25}, {9, U, 9}},
      {{COV_UN, 2, 2, 3, 0, nullptr}, false, COVPRIOR_IWISHART, 0, 0, {0, -U, 0}, {U, U, U}},
      {{COV_AR1, 4, kCovNoOrder, 2, 0, nullptr}, true, 0, 0, 0, {0, -1}, {U, 1}},
      {{COV_ARMA11, 4, kCovNoOrder, 3, 0, nullptr}, true, 0, 0, 0, {0, -1, -1}, {U, 1, 1}},
      {{COV_CSH, 2, kCovNoOrder, 3, 0, nullptr},
       false,
       COVPRIOR_IWISHART,
       0,
       0,
       {0, 0, -1},
       {U, U, 1}},
      {{COV_CS, 3, kCovNoOrder, 2, 0, nullptr}, false, COVPRIOR_IWISHART, 0, 0, {0, -U}, {U, U}},
      {{COV_FA1, 2, kCovNoOrder, 4, 0, nullptr},
       false,
       COVPRIOR_IWISHART,
       0,
       0,
       {-U, -U, 0, 0},
       {U, U, U, U}},
      {{COV_HF, 2, kCovNoOrder, 3, 0, nullptr},
       false,
       COVPRIOR_IWISHART,
       0,
       0,
       {0, 0, -U},
       {U, U, U}},
      // A scaled inverse Wishart sampler moves one scale factor from 1.
      {{COV_UN, 3, 3, 6, 0, nullptr}, false, COVPRIOR_SIWISHART, 0, 0, {0}, {U}},
  };
  Counted c;
  for (const Want& w : wants) {
    CovSamplerSettings cs = settings(w.shape.param_count, &standard_normal, &c, nullptr);
    cs.shape = w.shape;
    cs.rside = w.rside;
    cs.prior_kind = w.kind;
    cs.prior_a = w.a;
    cs.prior_b = w.b;
    CovBlockSampler s{};
    ASSERT_EQ(cov_sampler_open(&s, cs), 0);
    ASSERT_EQ(s.dimension, static_cast<int32_t>(w.lo.size()));
    for (int32_t k = 0; k < s.dimension; ++k) {
      EXPECT_EQ(s.lower_bounds[k], w.lo[k]) << w.shape.type << " " << k;
      EXPECT_EQ(s.upper_bounds[k], w.hi[k]) << w.shape.type << " " << k;
    }
    if (w.kind == COVPRIOR_SIWISHART) {
      EXPECT_EQ(s.position[0], 1.0);
    }
    cov_sampler_close(&s);
  }
  EXPECT_EQ(host::live_pool_count(), env.pools);
}

// delta_j of G = D Q D for VC with effects of 2 and 3 columns over n_g = 4 subjects: its
// conditional is the product of the normal densities of the effect's n_g c_k values with
// variance (delta q_k)^2... times the log-normal prior; differences in s match that density.
TEST(CovSamplerSetup, ScaleFactorObjectiveIsTheConditionalDensity) {
  const double q[2] = {0.8, 1.3}, ss[2] = {3.1, 5.4}, v = 2.0, ng = 4;
  const double A[3] = {1 / q[0], 0, 1 / q[1]}, B[3] = {ss[0], 0, ss[1]};
  const double delta[2] = {1.1, 0.9}, vectors[2] = {ng * 2, ng * 3};
  SiwScaleTarget t{2, A, B, delta, vectors, v, 1};
  auto value = [&](double s) {
    double out = 0;
    EXPECT_EQ(cov_siw_scale_objective(&s, &t, &out, nullptr), 0);
    return out;
  };
  auto minus_log_conditional = [&](double s) {
    const double var = s * s * q[1];
    const double loglik = -0.5 * vectors[1] * std::log(var) - ss[1] / (2 * var);
    return -(loglik + post_lognormal_logpdf(s, v));
  };
  EXPECT_NEAR(value(1.7) - value(0.6), minus_log_conditional(1.7) - minus_log_conditional(0.6),
              1e-12);
  double g = 0, out = 0;
  const double s0 = 1.3;
  ASSERT_EQ(cov_siw_scale_objective(&s0, &t, &out, &g), 0);
  EXPECT_TRUE(near_relative(g, five_point(value, s0, 1e-4), 1e-8));
  const double bad = -0.1;
  EXPECT_NE(cov_siw_scale_objective(&bad, &t, &out, &g), 0);
  // UN: the cross terms with the other scale factors.
  const double Aun[3] = {1.2, -0.3, 0.9}, Bun[3] = {4.0, 1.5, 3.0}, n2[2] = {ng, ng};
  SiwScaleTarget u{2, Aun, Bun, delta, n2, v, 0};
  auto uv = [&](double s) {
    double o = 0;
    EXPECT_EQ(cov_siw_scale_objective(&s, &u, &o, nullptr), 0) << s;
    return o;
  };
  // -log N(u; 0, D Q D) summed over subjects, in delta_0 = s: n ln s + tr(Q^-1 D^-1 S D^-1)/2.
  auto direct = [&](double s) {
    const double d0 = s, d1 = delta[1];
    const double tr =
        Aun[0] * Bun[0] / (d0 * d0) + 2 * Aun[1] * Bun[1] / (d0 * d1) + Aun[2] * Bun[2] / (d1 * d1);
    return ng * std::log(s) + 0.5 * tr - post_lognormal_logpdf(s, v);
  };
  EXPECT_NEAR(uv(1.4) - uv(0.7), direct(1.4) - direct(0.7), 1e-12);
  double gu = 0;
  ASSERT_EQ(cov_siw_scale_objective(&s0, &u, &out, &gu), 0);
  EXPECT_TRUE(near_relative(gu, five_point(uv, s0, 1e-4), 1e-8));
}

}  // namespace
}  // namespace zyl

namespace zyl {
namespace {

// A host whose pools refuse every allocation after the first `budget` ones.
struct StingyHost {
  HostEnvironment env{};
  HostEnvironment* saved;
  int budget = 0, made = 0, live = 0;
  struct Pool {
    MemoryPool abi{};
    StingyHost* host;
    std::vector<void*> blocks;
  };
  static void* allocate(MemoryPool* p, size_t size, uint32_t) {
    auto* pool = reinterpret_cast<Pool*>(p);
    if (pool->host->made++ >= pool->host->budget) return nullptr;
    void* b = std::calloc(1, size ? size : 1);
    pool->blocks.push_back(b);
    return b;
  }
  static void destroy(MemoryPool* p) {
    auto* pool = reinterpret_cast<Pool*>(p);
    for (void* b : pool->blocks) std::free(b);
    --pool->host->live;
    delete pool;
  }
  static MemoryPool* create(HostEnvironment* env, const PoolParams*, int32_t, const char*) {
    auto* host = static_cast<StingyHost*>(env->host_private);
    auto* p = new Pool();
    p->abi.allocate = &allocate;
    p->abi.destroy = &destroy;
    p->host = host;
    ++host->live;
    return &p->abi;
  }
  StingyHost() {
    env.host_private = this;
    env.create_pool = &create;
    saved = g_module.environment;
    g_module.environment = &env;
  }
  ~StingyHost() { g_module.environment = saved; }
};

// Every allocation of a sampler's set-up may fail: the set-up then says so (1016, or 1012 for the
// stream) and its pool goes back; it never reads a block it did not get.
TEST(CovSamplerSetup, RunningOutOfMemoryAtAnyAllocationIsReported) {
  StingyHost host;
  Counted c;
  const double start[3] = {0.1, 0.2, 0.3};
  CovSamplerSettings cs = settings(3, &standard_normal, &c, start);
  bool succeeded = false;
  for (int budget = 0; budget < 40 && !succeeded; ++budget) {
    host.budget = budget;
    host.made = 0;
    CovBlockSampler s{};
    const int32_t rc = cov_sampler_open(&s, cs);
    if (rc == 0) {
      succeeded = true;
      EXPECT_EQ(hmc_nuts_transition(&s, 1), 0);
    } else {
      EXPECT_TRUE(rc == 1016 || rc == 1012) << budget << ": " << rc;
    }
    cov_sampler_close(&s);
    EXPECT_EQ(host.live, 0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace zyl
