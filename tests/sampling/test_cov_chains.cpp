// Whole chains of three covariance models against Stan chains of the same models and priors
// (data/cov_chains.R): a REPEATED AR(1) and a REPEATED UN model, each with subjects that lack a
// level, and a random intercept and slope with TYPE=CS. The coefficients (flat prior), the
// residual variance and the random effects are drawn here by their textbook Gibbs steps; the
// covariance blocks by the module's R-side update and G-side NUTS route. Posterior means agree
// within 4 combined Monte Carlo standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "rside_fixture.h"
#include "sampling/cov_objective.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/gside_nuts.h"
#include "sampling/gside_update.h"
#include "sampling/prior_density.h"
#include "sampling/rside_update.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::batch_mcse;
using zyl_test::chain_mean;
using zyl_test::PlatformHost;
using zyl_test::read_rows;
using zyl_test::RsideData;
using zyl_test::seed_stream;

struct Reference {
  double mean, mcse;
};
std::vector<Reference> references(int model) {
  std::vector<Reference> out;
  for (const auto& r : read_rows("cov_chains_refs.txt"))
    if (static_cast<int>(r[0]) == model) out.push_back({r[2], r[3]});
  return out;
}

void expect_agree(const std::vector<std::vector<double>>& chains, int model) {
  const auto refs = references(model);
  ASSERT_EQ(refs.size(), chains.size());
  for (size_t k = 0; k < refs.size(); ++k) {
    const double se = std::hypot(batch_mcse(chains[k]), refs[k].mcse);
    EXPECT_NEAR(chain_mean(chains[k]), refs[k].mean, 4 * se)
        << "model " << model << " parameter " << k;
  }
}

// b ~ N(A^-1 c, A^-1) for a 2 x 2 precision A (packed).
void draw_coefficients(const double* A, const double* c, RngStream* s, double* b) {
  const double det = A[0] * A[2] - A[1] * A[1];
  const double V[3] = {A[2] / det, -A[1] / det, A[0] / det};
  const double m0 = V[0] * c[0] + V[1] * c[1], m1 = V[1] * c[0] + V[2] * c[1];
  const double l00 = std::sqrt(V[0]), l10 = V[1] / l00, l11 = std::sqrt(V[2] - l10 * l10);
  const double z0 = rv_normal(s), z1 = rv_normal(s);
  b[0] = m0 + l00 * z0;
  b[1] = m1 + l10 * z0 + l11 * z1;
}

// A REPEATED model: rows 1, x, y, level, subject.
void run_repeated(const char* file, int model, int32_t d, int32_t n, CovBlockShape shape,
                  std::vector<double> start, double nu, double scale) {
  std::vector<std::vector<double>> rows;
  for (const auto& r : read_rows(file)) rows.push_back({1.0, r[2], r[3], r[1], r[0]});
  RsideData f(rows, 2, 3, 4, d, n, 1);
  std::vector<double> theta0 = {1.0, 0.5};
  theta0.insert(theta0.end(), start.begin(), start.end());
  ASSERT_EQ(f.make(shape, theta0, nu, scale), 0);
  // The rows of each subject, for the coefficient draw.
  std::vector<std::vector<const std::vector<double>*>> by_subject(n);
  for (const auto& r : rows) by_subject[static_cast<size_t>(r[4])].push_back(&r);
  RngStream s;
  seed_stream(&s, 31);
  const int32_t P = shape.param_count;
  std::vector<std::vector<double>> chains(2 + P);
  std::vector<double> sub(pk_length(d)), inv(pk_length(d)), row(d);
  std::vector<char> mask(d);
  std::vector<int32_t> idx(d);
  const int burn = 1000, keep = 12000;
  for (int it = 1; it <= burn + keep; ++it) {
    // Coefficients given R: generalised least squares.
    double A[3] = {0, 0, 0}, c[2] = {0, 0};
    for (const auto& rs : by_subject) {
      const auto m = static_cast<int32_t>(rs.size());
      for (int32_t a = 0; a < m; ++a) idx[a] = static_cast<int32_t>((*rs[a])[3]);
      pk_gather(m, idx.data(), sub.data(), f.st.r_blocks);
      ASSERT_EQ(cov_invert(sub.data(), inv.data(), m, mask.data(), row.data(), 1e-12), 0);
      for (int32_t a = 0; a < m; ++a)
        for (int32_t b = 0; b < m; ++b) {
          const double w = inv[pk_index(a, b)];
          const auto& ra = *rs[a];
          const auto& rb = *rs[b];
          A[0] += w * ra[0] * rb[0];
          A[1] += w * ra[1] * rb[0];
          A[2] += w * ra[1] * rb[1];
          c[0] += w * ra[0] * rb[2];
          c[1] += w * ra[1] * rb[2];
        }
    }
    draw_coefficients(A, c, &s, f.theta.data());
    ASSERT_EQ(cov_update_rside(&f.st, it, false), 0);
    if (it > burn)
      for (int32_t k = 0; k < 2 + P; ++k) chains[k].push_back(f.theta[k]);
  }
  expect_agree(chains, model);
}

TEST(CovChains, RepeatedAr1AgreesWithStan) {
  run_repeated("cov_chains_A.txt", 1, 4, 40, CovBlockShape{COV_AR1, 4, kCovNoOrder, 2, 0, nullptr},
               {1.0, 0.0}, 0, 0);
}

TEST(CovChains, RepeatedUnAgreesWithStan) {
  run_repeated("cov_chains_B.txt", 2, 3, 45, CovBlockShape{COV_UN, 3, 3, 6, 0, nullptr},
               {1, 0, 1, 0, 0, 1}, 6, 6);
}

// y = b0 + b1 x + u0 + u1 x + e, (u0, u1) ~ N(0, CS(s2, tau)), e ~ N(0, se2), se2 ~ IG(2, 2).
TEST(CovChains, RandomCompoundSymmetryAgreesWithStan) {
  PlatformHost host;
  MemoryPool* pool = host::create_pool(kPoolFlagsWork, "WORKPOOL");
  const auto data = read_rows("cov_chains_C.txt");
  const int32_t S = 30, N = static_cast<int32_t>(data.size());
  // theta: b0, b1, se2 | s2, tau | u (S x 2).
  std::vector<double> theta = {2.0, -1.0, 1.0, 1.0, 0.0};
  theta.resize(5 + 2 * S, 0.0);
  GsideNuts g{};
  g.shape = CovBlockShape{COV_CS, 2, kCovNoOrder, 2, 0, nullptr};
  g.levels = 1;
  g.subject_count = S;
  g.theta = theta.data();
  g.cov_start = 3;
  g.coef_start = 5;
  g.prior_kind = COVPRIOR_IWISHART;  // no term: flat within the positive definite region
  ASSERT_EQ(gside_nuts_setup(&g, pool, GsideNutsSettings{20261217, 0, 0.1, 0.8, 10, 1000}), 0);
  std::vector<double> G(3), Gi(3), cross(3);
  int32_t level_subjects = 0;
  GsideStatement sums{};
  sums.q = 2;
  sums.cross = cross.data();
  sums.level_subjects = &level_subjects;
  cov_block_build(g.shape, theta.data() + 3, G.data(), nullptr, true);
  std::vector<char> mask(2);
  std::vector<double> row(2);
  ASSERT_EQ(cov_invert(G.data(), Gi.data(), 2, mask.data(), row.data(), 1e-12), 0);
  RngStream s;
  seed_stream(&s, 37);
  double XtX[3] = {0, 0, 0};
  for (const auto& r : data) {
    XtX[0] += 1;
    XtX[1] += r[2];
    XtX[2] += r[2] * r[2];
  }
  std::vector<std::vector<double>> chains(5);
  const int burn = 1000, keep = 12000;
  for (int it = 1; it <= burn + keep; ++it) {
    double* b = theta.data();
    double* u = theta.data() + 5;
    const double se2 = theta[2];
    // Coefficients: flat prior.
    double c[2] = {0, 0}, A[3] = {XtX[0] / se2, XtX[1] / se2, XtX[2] / se2};
    for (const auto& r : data) {
      const auto i = static_cast<int32_t>(r[0]);
      const double t = r[3] - u[2 * i] - u[2 * i + 1] * r[2];
      c[0] += t / se2;
      c[1] += r[2] * t / se2;
    }
    draw_coefficients(A, c, &s, b);
    // Random effects per subject.
    std::vector<double> Pz(3 * S, 0.0), cz(2 * S, 0.0);
    for (const auto& r : data) {
      const auto i = static_cast<int32_t>(r[0]);
      const double x = r[2], t = r[3] - b[0] - b[1] * x;
      Pz[3 * i] += 1 / se2;
      Pz[3 * i + 1] += x / se2;
      Pz[3 * i + 2] += x * x / se2;
      cz[2 * i] += t / se2;
      cz[2 * i + 1] += x * t / se2;
    }
    for (int32_t i = 0; i < S; ++i) {
      const double Pi[3] = {Pz[3 * i] + Gi[0], Pz[3 * i + 1] + Gi[1], Pz[3 * i + 2] + Gi[2]};
      draw_coefficients(Pi, &cz[2 * i], &s, &u[2 * i]);
    }
    // Residual variance: IG(2 + N/2, 2 + SS/2).
    double ss = 0;
    for (const auto& r : data) {
      const auto i = static_cast<int32_t>(r[0]);
      const double e = r[3] - b[0] - b[1] * r[2] - u[2 * i] - u[2 * i + 1] * r[2];
      ss += e * e;
    }
    theta[2] = (2.0 + 0.5 * ss) / rv_gamma(&s, 2.0 + 0.5 * N);
    // G by the NUTS route.
    gside_cross_products(&sums, theta.data() + g.coef_start, S, nullptr);
    ASSERT_EQ(gside_nuts_move_level(&g, 0, it, cross.data(), G.data(), Gi.data()), 0);
    if (it > burn) {
      chains[0].push_back(b[0]);
      chains[1].push_back(b[1]);
      chains[2].push_back(theta[3]);
      chains[3].push_back(theta[4]);
      chains[4].push_back(theta[2]);
    }
  }
  expect_agree(chains, 3);
  cov_sampler_close(&g.samplers[0]);
  pool->destroy(pool);
}

}  // namespace
}  // namespace zyl
