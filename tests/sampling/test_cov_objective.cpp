// The covariance block objective: for every TYPE= code its value is minus the sum of the
// multivariate normal log densities of the vectors (plus the COVPRIOR= terms, which match the
// log prior the posterior scores), and its gradient matches central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "rside_fixture.h"
#include "sampling/cov_objective.h"
#include "sampling/prior_density.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::five_point;
using zyl_test::near_relative;
using zyl_test::PlatformHost;

struct Case {
  const char* name;
  int32_t type, q, band;
  std::vector<double> theta;
  std::vector<int32_t> effect_ends;  // VC
};

// One valid parameter point per structure.
std::vector<Case> cases() {
  return {
      {"VC", COV_VC, 5, kCovNoOrder, {1.3, 0.7}, {2, 5}},
      {"CS", COV_CS, 3, kCovNoOrder, {1.2, 0.4}, {}},
      {"UN", COV_UN, 3, 3, {2.0, 0.3, 1.5, -0.2, 0.4, 1.1}, {}},
      {"UN(2)", COV_UN, 4, 2, {1.5, 1.2, 1.8, 1.1, 0.3, -0.2, 0.4}, {}},
      {"UN(1)", COV_UN, 3, 1, {1.5, 0.8, 2.2}, {}},
      {"AR(1)", COV_AR1, 4, kCovNoOrder, {1.4, 0.6}, {}},
      {"ARH(1)", COV_ARH1, 3, kCovNoOrder, {1.0, 2.0, 1.5, 0.5}, {}},
      {"TOEP(3)", COV_TOEP, 4, 3, {2.0, 0.6, 0.2}, {}},
      {"ARMA(1,1)", COV_ARMA11, 4, kCovNoOrder, {1.5, 0.5, 0.7}, {}},
      {"FA(1)", COV_FA1, 3, kCovNoOrder, {0.8, 0.5, -0.3, 0.6, 0.9, 0.7}, {}},
      {"HF", COV_HF, 3, kCovNoOrder, {2.0, 1.5, 1.8, 1.0}, {}},
      {"CSH", COV_CSH, 3, kCovNoOrder, {1.0, 2.0, 1.5, 0.4}, {}},
      {"TOEPH(3)", COV_TOEPH, 4, 3, {1.0, 1.5, 2.0, 1.2, 0.5, 0.2}, {}},
      {"ANTE(1)", COV_ANTE1, 3, kCovNoOrder, {1.0, 1.5, 2.0, 0.6, 0.4}, {}},
      {"UNR", COV_UNR, 3, 3, {1.0, 1.5, 2.0, 0.3, 0.2, -0.1}, {}},
      // FA with one specific variance common to the columns (P = q + 1), and of order 1.
      {"FA(1) common", COV_FA1, 3, kCovNoOrder, {0.8, 0.5, -0.3, 0.6}, {}},
      {"FA(1) q=1", COV_FA1, 1, kCovNoOrder, {0.9, 0.4}, {}},
  };
}

// A block with its own work areas and N pseudo-random vectors summarised by S.
struct Block {
  Case c;
  CovBlockTarget t{};
  std::vector<double> V, Vinv, S, work, vectors;
  std::vector<char> mask;
  int32_t n = 6;

  Block(const Case& k, int32_t kind = 0, double a = 0) : c(k) {
    const int32_t q = c.q, P = static_cast<int32_t>(c.theta.size());
    const int64_t e = pk_length(q);
    V.assign(e, 0.0);
    Vinv.assign(e, 0.0);
    S.assign(e, 0.0);
    work.assign(cov_objective_work_doubles(q, P), 0.0);
    mask.assign(q, '0');
    uint32_t seed = 12345;
    for (int32_t s = 0; s < n; ++s) {
      for (int32_t i = 0; i < q; ++i) {
        seed = seed * 1103515245u + 12345u;
        vectors.push_back(((seed >> 8) % 20000) / 10000.0 - 1.0);
      }
      pk_add_gram(&vectors[static_cast<size_t>(s) * q], q, 1, S.data());
    }
    t.shape = CovBlockShape{c.type,
                            q,
                            c.band,
                            P,
                            static_cast<int32_t>(c.effect_ends.size()),
                            c.effect_ends.empty() ? nullptr : c.effect_ends.data()};
    t.V = V.data();
    t.V_inverse = Vinv.data();
    t.S = S.data();
    t.subjects = n;
    t.prior_kind = kind;
    t.prior_a = a;
    t.singularity_tolerance = kCovSingularityTolerance;
    t.cholesky_tolerance = kCovCholeskyTolerance;
    cov_objective_carve(&t.work, work.data(), mask.data(), q, P);
  }
  double value(const std::vector<double>& theta) {
    double v = 0;
    EXPECT_EQ(cov_block_objective(theta.data(), &t, &v, nullptr, false), 0) << c.name;
    return v;
  }
};

TEST(CovObjective, ValueIsMinusTheNormalLogDensitiesForEveryType) {
  PlatformHost env;
  for (const Case& c : cases()) {
    Block b(c);
    const double v = b.value(c.theta);
    const std::vector<double> zero(c.q, 0.0);
    double ref = 0;
    for (int32_t s = 0; s < b.n; ++s)
      ref -=
          mvn_log_density(&b.vectors[static_cast<size_t>(s) * c.q], zero.data(), b.V.data(), c.q);
    EXPECT_TRUE(near_relative(v, ref, 1e-11)) << c.name;
    // The inverse slot holds V^-1.
    std::vector<double> I(static_cast<size_t>(c.q) * c.q);
    pk_sym_product(b.V.data(), b.Vinv.data(), I.data(), c.q);
    for (int32_t i = 0; i < c.q; ++i)
      for (int32_t j = 0; j < c.q; ++j)
        EXPECT_NEAR(I[i * c.q + j], i == j ? 1.0 : 0.0, 1e-12) << c.name;
  }
}

TEST(CovObjective, GradientMatchesCentralDifferencesForEveryType) {
  for (const Case& c : cases()) {
    Block b(c);
    std::vector<double> g(c.theta.size(), 0.0);
    double v = 0;
    ASSERT_EQ(cov_block_objective(c.theta.data(), &b.t, &v, g.data(), false), 0) << c.name;
    for (size_t k = 0; k < c.theta.size(); ++k) {
      auto at = [&](double x) {
        std::vector<double> th = c.theta;
        th[k] = x;
        return b.value(th);
      };
      EXPECT_TRUE(near_relative(g[k], five_point(at, c.theta[k], 1e-4), 1e-7, 1e-8))
          << c.name << " parameter " << k;
    }
  }
}

// Kinds 3 to 5 add minus the log prior that the posterior scores (the uniform one up to its
// constant), with their derivatives, and only on the variances.
TEST(CovObjective, PriorTermsMatchTheLogPriorAndItsDerivative) {
  const std::vector<Case> scored = {cases()[0], cases()[2], cases()[4], cases()[3]};
  for (const Case& c : scored) {
    for (int32_t kind : {COVPRIOR_HALFCAUCHY, COVPRIOR_HALFNORMAL, COVPRIOR_UNIFORM}) {
      const double a = kind == COVPRIOR_UNIFORM ? 0.0 : 2.5, bu = 10.0;
      Block plain(c), with(c, kind, a);
      const double diff = with.value(c.theta) - plain.value(c.theta);
      CovPriorView view{};
      view.kind = kind;
      view.shape = with.t.shape;
      view.a = a;
      view.b = bu;
      std::vector<double> work(8 * pk_length(c.q));
      double logprior = post_covprior_logpdf(view, with.V.data(), c.theta.data(), work.data());
      if (kind == COVPRIOR_UNIFORM) {
        // Its constant: -log(2 (b - a)) per scored variance.
        int32_t n = 0;
        for (int32_t k = 0; k < with.t.shape.param_count; ++k)
          n += cov_prior_scores_param(with.t.shape, k);
        logprior += n * std::log(2.0 * bu);
      }
      EXPECT_TRUE(near_relative(diff, -logprior, 1e-12)) << c.name << " kind " << kind;
      std::vector<double> g(c.theta.size());
      double v = 0;
      ASSERT_EQ(cov_block_objective(c.theta.data(), &with.t, &v, g.data(), false), 0);
      for (size_t k = 0; k < c.theta.size(); ++k) {
        auto at = [&](double x) {
          std::vector<double> th = c.theta;
          th[k] = x;
          return with.value(th);
        };
        EXPECT_TRUE(near_relative(g[k], five_point(at, c.theta[k], 1e-4), 1e-7, 1e-8))
            << c.name << " kind " << kind << " parameter " << k;
      }
    }
  }
  // A structure without prior terms gets none, whatever the kind.
  Block cs(cases()[1]), cs_prior(cases()[1], COVPRIOR_HALFCAUCHY, 2.0);
  EXPECT_EQ(cs.value(cases()[1].theta), cs_prior.value(cases()[1].theta));
}

TEST(CovObjective, OneByOneBlockHasItsClosedForm) {
  const double s2 = 1.7;
  Block b(Case{"VC1", COV_VC, 1, kCovNoOrder, {s2}, {1}});
  double v = 0, g = 0;
  ASSERT_EQ(cov_block_objective(&s2, &b.t, &v, &g, false), 0);
  const double S = b.S[0], N = b.n;
  EXPECT_NEAR(v, 0.5 * (S / s2 + N * std::log(s2)) + N * 0.9189385332046728, 1e-13);
  EXPECT_NEAR(g, 0.5 * (N / s2 - S / (s2 * s2)), 1e-13);
  // q = 3, N = 5: the constant is 7.5 log 2 pi (V = I, S = 0).
  Block z(Case{"VC3", COV_VC, 3, kCovNoOrder, {1.0}, {3}});
  z.n = 5;
  z.t.subjects = 5;
  std::fill(z.S.begin(), z.S.end(), 0.0);
  const double one = 1.0;
  ASSERT_EQ(cov_block_objective(&one, &z.t, &v, nullptr, false), 0);
  EXPECT_NEAR(v, 7.5 * std::log(2 * 3.141592653589793), 1e-12);
}

TEST(CovObjective, InvalidCandidatesFailWithoutWritingAndBuildOnlyWritesTheMatrixAlone) {
  Block b(cases()[1]);
  double v = 123.0, g[2] = {7.0, 8.0};
  const std::vector<double> negative = {-1.0, 0.2};
  EXPECT_NE(cov_block_objective(negative.data(), &b.t, &v, g, false), 0);
  EXPECT_EQ(v, 123.0);
  EXPECT_EQ(g[0], 7.0);
  EXPECT_EQ(g[1], 8.0);
  // CS with tau below -sigma^2/(q-1) is not positive definite.
  const std::vector<double> flat = {1.0, -0.6};
  EXPECT_EQ(cov_block_objective(flat.data(), &b.t, &v, g, false), -1);
  // A negative heterogeneous variance gives NaN elements: rejected too.
  Block h(cases()[11]);
  const std::vector<double> csh = {1.0, -2.0, 1.5, 0.4};
  EXPECT_NE(cov_block_objective(csh.data(), &h.t, &v, nullptr, false), 0);
  EXPECT_EQ(v, 123.0);
  // FA with loadings alone (P = q) is of rank one: not positive definite for q > 1.
  Block fa(Case{"FA loadings", COV_FA1, 3, kCovNoOrder, {0.8, 0.5, -0.3}, {}});
  EXPECT_EQ(cov_block_objective(fa.c.theta.data(), &fa.t, &v, nullptr, false), -1);
  // Build-only: the matrix, nothing else.
  std::fill(b.Vinv.begin(), b.Vinv.end(), 5.0);
  EXPECT_EQ(cov_block_objective(cases()[1].theta.data(), &b.t, nullptr, nullptr, true), 0);
  EXPECT_EQ(b.V[0], 1.6);
  EXPECT_EQ(b.V[1], 0.4);
  EXPECT_EQ(b.Vinv[0], 5.0);
}

}  // namespace
}  // namespace zyl
