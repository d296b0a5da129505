// The R-side update over rows kept by the stand-in host's vxpdata (keyed by subject, two
// partitions): the residual pass and its cross-products, the subject form of the objective
// against the normal densities of each subject's observed levels, the completion of missing
// levels, the conjugate draws (inverse gamma, UN(1), UN by Wishart) against their closed forms,
// an AR(1) block by NUTS against a posterior integrated on a grid, and DIC. With the residuals
// fixed the conjugate draws are independent, so 1e-3 is each KS test's false-alarm rate.
#include <gtest/gtest.h>

#include <boost/math/distributions/inverse_gamma.hpp>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "numerics/variates.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "rng/rng_stream.h"
#include "rside_fixture.h"
#include "sampling/dic_rside.h"
#include "sampling/rside_setup.h"
#include "sampling/rside_update.h"
#include "records/zorvel_model_spec.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::batch_mcse;
using zyl_test::chain_mean;
using zyl_test::ks_p_value;
using zyl_test::near_relative;
using zyl_test::RsideData;
using zyl_test::seed_stream;

// Rows 1, y, level, subject: y = beta + e with e_s ~ N(0, R0) over d levels; subjects listed in
// `dropped` lack the level given there. Subject s belongs to group s % groups.
struct Generated {
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<double>> e;  // per subject, d residuals
};

Generated generate(int32_t d, int32_t n, const std::vector<double>& R,
                   const std::vector<std::pair<int32_t, int32_t>>& dropped) {
  Generated g;
  RngStream gen;
  seed_stream(&gen, 99);
  std::vector<double> L(R), z(d);
  for (int32_t i = 0; i < d; ++i) pk_cholesky_row(i, L.data(), 0.0);
  for (int32_t s = 0; s < n; ++s) {
    std::vector<double> es(d, 0.0);
    for (int32_t i = 0; i < d; ++i) z[i] = rv_normal(&gen);
    for (int32_t i = 0; i < d; ++i)
      for (int32_t j = 0; j <= i; ++j) es[i] += L[pk_index(i, j)] * z[j];
    g.e.push_back(es);
    for (int32_t l = 0; l < d; ++l) {
      bool lacks = false;
      for (auto& p : dropped) lacks = lacks || (p.first == s && p.second == l);
      if (!lacks)
        g.rows.push_back({1.0, 0.5 + es[l], static_cast<double>(l), static_cast<double>(s)});
    }
  }
  return g;
}

struct FixtureRsideUpdate : Generated, RsideData {
  std::vector<std::pair<int32_t, int32_t>> dropped;
  FixtureRsideUpdate(int32_t d_, int32_t n, int32_t groups_, const std::vector<double>& R,
          std::vector<std::pair<int32_t, int32_t>> drop = {})
      : Generated(generate(d_, n, R, drop)),
        RsideData(rows, 1, 2, 3, d_, n, groups_),
        dropped(std::move(drop)) {}
  bool lacks(int32_t s, int32_t l) const {
    for (auto& p : dropped)
      if (p.first == s && p.second == l) return true;
    return false;
  }
  // The state for a structure with P parameters per group, starting at `start`.
  int32_t make(CovBlockShape shape, const std::vector<double>& start, double nu, double scale) {
    std::vector<double> t0(1, 0.5);
    for (int32_t g = 0; g < groups; ++g) t0.insert(t0.end(), start.begin(), start.end());
    return RsideData::make(shape, t0, nu, scale);
  }
};

const CovBlockShape kUn3{COV_UN, 3, 3, 6, 0, nullptr};
const std::vector<double> kR3 = {2.0, 0.6, 1.5, 0.3, 0.4, 1.0};

TEST(RsideUpdate, ResidualPassAndSubjectFormAgreeWithTheNormalDensities) {
  FixtureRsideUpdate f(3, 30, 1, kR3);
  ASSERT_EQ(f.make(kUn3, kR3, 6, 6), 0);
  double cross_form = 0;
  ASSERT_EQ(rside_minus_loglik(&f.st, &cross_form), 0);
  // Sum of e e' over the subjects, from the rows.
  std::vector<double> C(6, 0.0);
  for (auto& es : f.e) pk_add_gram(es.data(), 3, 1, C.data());
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(f.st.cross[k], C[k], 1e-12);
  double ref = 0;
  const std::vector<double> zero(3, 0.0);
  for (auto& es : f.e) ref -= mvn_log_density(es.data(), zero.data(), kR3.data(), 3);
  EXPECT_TRUE(near_relative(cross_form, ref, 1e-12));
  // The subject form over the same (complete) subjects.
  f.st.incomplete = true;
  double subject_form = 0;
  ASSERT_EQ(rside_minus_loglik(&f.st, &subject_form), 0);
  EXPECT_TRUE(near_relative(subject_form, ref, 1e-12));
}

TEST(RsideUpdate, SubjectFormScoresEachSubjectsObservedLevels) {
  FixtureRsideUpdate f(3, 20, 1, kR3, {{0, 1}, {3, 0}, {3, 2}, {7, 2}, {12, 0}});
  ASSERT_EQ(f.make(kUn3, kR3, 6, 6), 0);
  double v = 0;
  ASSERT_EQ(rside_minus_loglik(&f.st, &v), 0);
  double ref = 0;
  for (int32_t s = 0; s < 20; ++s) {
    std::vector<int32_t> L;
    std::vector<double> r;
    for (int32_t l = 0; l < 3; ++l)
      if (!f.lacks(s, l)) {
        L.push_back(l);
        r.push_back(f.e[s][l]);
      }
    const int32_t n = static_cast<int32_t>(L.size());
    std::vector<double> sub(pk_length(n)), zero(n, 0.0);
    pk_gather(n, L.data(), sub.data(), kR3.data());
    ref -= mvn_log_density(r.data(), zero.data(), sub.data(), n);
  }
  EXPECT_TRUE(near_relative(v, ref, 1e-12));
}

// UN(2) with one missing level: r_m = (R_mo / R_oo) r_o + sqrt(v) z.
TEST(RsideUpdate, MissingLevelsAreCompletedFromTheirConditional) {
  const std::vector<double> R = {2.0, 0.8, 1.0};
  FixtureRsideUpdate f(2, 6, 1, R, {{2, 0}});
  ASSERT_EQ(f.make(CovBlockShape{COV_UN, 2, 2, 3, 0, nullptr}, R, 5, 5), 0);
  const double ro = f.e[2][1], w = 0.8 / 1.0, var = 2.0 - 0.8 * 0.8 / 1.0;
  double sum = 0, sum2 = 0;
  const int K = 20000;
  for (int k = 0; k < K; ++k) {
    ASSERT_EQ(rside_residual_pass(&f.st), 0);
    // Subject 2's completed vector sits in its partition's second slot values.
    for (int32_t t = 0; t < 2; ++t) {
      const int32_t slot = f.entries[t].subject_work[2];
      if (slot < 0) continue;
      const double rm = f.work[t]->rside_slot_values2[slot * 2 + 0];
      EXPECT_EQ(f.work[t]->rside_slot_values2[slot * 2 + 1], ro);  // observed: unchanged
      sum += rm;
      sum2 += rm * rm;
    }
  }
  const double mean = sum / K, vhat = sum2 / K - mean * mean;
  EXPECT_NEAR(mean, w * ro, 4 * std::sqrt(var / K));
  EXPECT_NEAR(vhat, var, 4 * var * std::sqrt(2.0 / K));
}

TEST(RsideUpdate, ConjugateDrawsFollowTheirClosedForms) {
  // UN by Wishart: E R = (C + S) / (n + nu - d - 1).
  {
    FixtureRsideUpdate f(3, 25, 1, kR3);
    ASSERT_EQ(f.make(kUn3, kR3, 6, 6), 0);
    std::vector<double> C(6, 0.0), mean(6, 0.0), m2(6, 0.0);
    for (auto& es : f.e) pk_add_gram(es.data(), 3, 1, C.data());
    const int K = 4000;
    for (int k = 0; k < K; ++k) {
      ASSERT_EQ(cov_update_rside(&f.st, k + 1, false), 0);
      for (int i = 0; i < 6; ++i) {
        mean[i] += f.theta[1 + i] / K;
        m2[i] += f.theta[1 + i] * f.theta[1 + i] / K;
      }
      // R and its inverse and factor stay consistent.
      if (k == 0) {
        std::vector<double> I(9);
        pk_sym_product(f.st.r_blocks, f.st.r_inverse_blocks, I.data(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(I[i * 3 + i], 1.0, 1e-10);
      }
    }
    for (int i = 0; i < 6; ++i) {
      const double S = (i == 0 || i == 2 || i == 5) ? 6.0 : 0.0;
      const double want = (C[i] + S) / (25 + 6 - 3 - 1);
      const double se = std::sqrt((m2[i] - mean[i] * mean[i]) / K);
      EXPECT_NEAR(mean[i], want, 4 * se) << i;
    }
  }
  // UN(1): each variance IG((n + nu) / 2, (C_ii + S) / 2).
  {
    FixtureRsideUpdate f(3, 25, 1, kR3);
    ASSERT_EQ(f.make(CovBlockShape{COV_UN, 3, 1, 3, 0, nullptr}, {1, 1, 1}, 4, 4), 0);
    std::vector<double> C(6, 0.0);
    for (auto& es : f.e) pk_add_gram(es.data(), 3, 1, C.data());
    std::vector<double> draws;
    for (int k = 0; k < 3000; ++k) {
      ASSERT_EQ(cov_update_rside(&f.st, k + 1, false), 0);
      draws.push_back(f.theta[2]);
    }
    boost::math::inverse_gamma ig((25 + 4) / 2.0, (C[2] + 4) / 2.0);
    EXPECT_GT(ks_p_value(draws, [&](double x) { return boost::math::cdf(ig, x); }), 1e-3);
  }
}

// One variance per group, several groups, subjects lacking levels: each group's variance is
// IG((rows of the group + a) / 2, (b + SS) / 2), the rows counted as they are.
TEST(RsideUpdate, OneVariancePerGroupCountsTheGroupsRows) {
  FixtureRsideUpdate f(3, 24, 2, kR3, {{0, 0}, {2, 1}, {2, 2}, {4, 0}, {6, 2}, {8, 1}});
  ASSERT_EQ(f.make(CovBlockShape{COV_VC, 3, kCovNoOrder, 1, 0, nullptr}, {1.0}, 4, 4), 0);
  std::vector<double> draws0;
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(cov_update_rside(&f.st, k + 1, false), 0);
    draws0.push_back(f.theta[1]);
  }
  double ss = 0, rows = 0;
  for (int32_t s = 0; s < 24; s += 2)
    for (int32_t l = 0; l < 3; ++l)
      if (!f.lacks(s, l)) {
        ss += f.e[s][l] * f.e[s][l];
        ++rows;
      }
  EXPECT_EQ(f.st.cross2[0], rows);
  EXPECT_NEAR(f.st.cross[0], ss, 1e-12);
  boost::math::inverse_gamma ig((rows + 4) / 2.0, (ss + 4) / 2.0);
  EXPECT_GT(ks_p_value(draws0, [&](double x) { return boost::math::cdf(ig, x); }), 1e-3);
}

// AR(1) by NUTS with the residuals fixed: posterior means against a grid integration of
// exp(-objective) over the sampler's box.
TEST(RsideUpdate, Ar1ByNutsMatchesTheGridPosterior) {
  const std::vector<double> R = {1.5, 0.9, 1.5, 0.54, 0.9, 1.5};  // sigma^2 1.5, rho 0.6
  FixtureRsideUpdate f(3, 30, 1, R);
  const CovBlockShape ar1{COV_AR1, 3, kCovNoOrder, 2, 0, nullptr};
  ASSERT_EQ(f.make(ar1, {1.0, 0.0}, 0, 0), 0);
  std::vector<double> s2, rho;
  const int tune = 500, K = 4000;
  for (int k = 1; k <= tune + K; ++k) {
    ASSERT_EQ(cov_update_rside(&f.st, k, false), 0);
    if (k > tune) {
      s2.push_back(f.theta[1]);
      rho.push_back(f.theta[2]);
    }
  }
  // The grid: sigma^2 in (0, 6], rho in (-1, 1).
  double z = 0, m_s2 = 0, m_rho = 0;
  std::vector<double> pt(2), V(6), Vi(6), work(cov_objective_work_doubles(3, 2));
  std::vector<char> mask(3);
  CovBlockTarget t = f.st.target;
  t.V = V.data();
  t.V_inverse = Vi.data();
  t.S = f.st.cross;
  t.subjects = 30;
  cov_objective_carve(&t.work, work.data(), mask.data(), 3, 2);
  double u0 = 0;
  pt = {1.5, 0.6};
  ASSERT_EQ(cov_block_objective(pt.data(), &t, &u0, nullptr, false), 0);
  const int G = 600;
  for (int i = 1; i <= G; ++i)
    for (int j = 1; j < G; ++j) {
      pt = {6.0 * i / G, -1.0 + 2.0 * j / G};
      double u = 0;
      if (cov_block_objective(pt.data(), &t, &u, nullptr, false) != 0) continue;
      const double w = std::exp(u0 - u);
      z += w;
      m_s2 += w * pt[0];
      m_rho += w * pt[1];
    }
  m_s2 /= z;
  m_rho /= z;
  EXPECT_NEAR(chain_mean(s2), m_s2, 4 * batch_mcse(s2));
  EXPECT_NEAR(chain_mean(rho), m_rho, 4 * batch_mcse(rho));
  // A trajectory that runs far out along the correlation's logit rounds onto |rho| = 1, where the
  // matrix is singular and the point is rejected; rarely.
  EXPECT_LE(f.st.failed_transitions, 5);
}

TEST(RsideUpdate, DicOfOneDrawHasNoEffectiveParametersAndNoDrawGivesNone) {
  FixtureRsideUpdate f(3, 20, 1, kR3, {{1, 2}, {5, 0}});
  const CovBlockShape ar1{COV_AR1, 3, kCovNoOrder, 2, 0, nullptr};
  ASSERT_EQ(f.make(ar1, {1.2, 0.3}, 0, 0), 0);
  double minus = 0;
  ASSERT_EQ(rside_minus_loglik(&f.st, &minus), 0);
  const std::vector<double> sums(f.theta.begin(), f.theta.end());
  DicFigures d{};
  ASSERT_EQ(post_compute_dic_rside(&f.st, f.theta.data(), sums.data(), 3, 1, -minus, &d), 0);
  EXPECT_NEAR(d.pd, 0.0, 1e-12);
  EXPECT_NEAR(d.dic, d.dbar, 1e-12);
  EXPECT_NEAR(d.dbar, 2 * minus, 1e-12);
  // Two draws: the means and the identities DIC = 2 Dbar - D(mean).
  std::vector<double> two = {2 * f.theta[0], 1.2 + 1.6, 0.3 + 0.5};
  ASSERT_EQ(post_compute_dic_rside(&f.st, f.theta.data(), two.data(), 3, 2, -2 * minus, &d), 0);
  EXPECT_EQ(f.theta[1], 1.4);
  EXPECT_EQ(f.theta[2], 0.4);
  EXPECT_NEAR(d.dic, 2 * d.dbar - d.d_mean, 1e-9);
  // K = 0: nothing averaged, theta untouched.
  EXPECT_EQ(post_compute_dic_rside(&f.st, f.theta.data(), two.data(), 3, 0, 0, &d), kDicNoDraws);
  EXPECT_TRUE(is_missing(d.dic));
  EXPECT_EQ(f.theta[1], 1.4);
}

}  // namespace
}  // namespace zyl
