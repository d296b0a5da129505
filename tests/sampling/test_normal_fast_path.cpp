// The conjugate Gibbs step of the normal linear model: the last draws of many short chains, each
// from its own seed, follow the closed-form marginal posterior (inverse gamma for sigma^2, Student t
// for every coefficient and a contrast) by Kolmogorov-Smirnov tests; a near-point coefficient prior
// pins the coefficients at its mean and leaves sigma^2 inverse gamma around that mean; the same seed
// repeats the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/normal_fast_path.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::ks_p_value;

// y = 2 + 0.5 x1 - 1.5 x2 + e, with fixed pseudo-noise so the data never change.
struct Regression {
  int32_t n = 40, p = 3;
  std::vector<double> K, Ks;  // packed order p + 1
  std::string mask;
  Regression() {
    const int32_t q = p + 1;
    K.assign(static_cast<size_t>(pk_length(q)), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      const double x1 = i % 7 - 3.0, x2 = std::sin(0.37 * i), e = 1.3 * std::cos(2.1 * i + 0.4 * i * i);
      const double row[4] = {1.0, x1, x2, 2.0 + 0.5 * x1 - 1.5 * x2 + e};
      for (int32_t a = 0; a < q; ++a)
        for (int32_t b = 0; b <= a; ++b) K[static_cast<size_t>(pk_offset(a, b))] += row[a] * row[b];
    }
    Ks = K;
    mask.assign(static_cast<size_t>(q), '0');
    std::vector<double> work(static_cast<size_t>(q));
    for (int32_t k = 0; k < p; ++k) sweep_pivot(Ks.data(), k, q, mask.data(), work.data(), 1e-12);
  }
  double beta_hat(int32_t j) const { return Ks[static_cast<size_t>(pk_offset(p, j))]; }
  double cov(int32_t i, int32_t j) const { return Ks[static_cast<size_t>(i >= j ? pk_offset(i, j) : pk_offset(j, i))]; }
  double sse() const { return Ks[static_cast<size_t>(pk_offset(p, p))]; }
};

struct FastChain {
  NormalFastPath f;
  std::vector<double> arrays, work, precision;
  std::string mask;
  FastChain(const Regression& r, double a, double b) {
    arrays.assign(static_cast<size_t>(normal_fast_array_size(r.p)), 0.0);
    work.assign(static_cast<size_t>(normal_fast_work_size(r.p)), 0.0);
    mask.assign(static_cast<size_t>(r.p + 2), '0');
    normal_fast_carve(f, r.p, arrays.data());
    f.work = work.data();
    f.mask = mask.data();
    f.shape = a;
    f.scale = b;
    f.observations = r.n;
    std::string column_mask(static_cast<size_t>(r.p + 1), '1');
    column_mask[static_cast<size_t>(r.p)] = '0';
    EXPECT_EQ(normal_fast_setup(f, r.K.data(), r.Ks.data(), column_mask.c_str(), r.p), r.p);
  }
};

using zyl_test::stream_of;

// Kept draws (every `thin`-th after `burn` iterations), one row of p + 1 values each.
std::vector<std::vector<double>> run(FastChain& c, int32_t p, int64_t seed, int burn, int kept, int thin) {
  auto stream = stream_of(seed);
  std::vector<double> theta(static_cast<size_t>(p + 2), 0.0);
  theta[static_cast<size_t>(p)] = 1.0;
  for (int i = 0; i < burn; ++i) normal_fast_step(c.f, theta.data(), stream.get());
  std::vector<std::vector<double>> out;
  for (int k = 0; k < kept * thin; ++k) {
    normal_fast_step(c.f, theta.data(), stream.get());
    if (k % thin == 0) out.emplace_back(theta.begin(), theta.begin() + p + 1);
  }
  return out;
}

// The last draw of each of `chains` chains of `steps` steps from the same start, chain k with seed
// first_seed + k. Unlike the thinned draws of one chain these are independent, so a KS test on them
// has its nominal false-alarm rate; ten steps are far beyond this sampler's burn-in (the lag-one
// correlation of sigma^2 is about p / n).
std::vector<std::vector<double>> last_of_chains(FastChain& c, int32_t p, int64_t first_seed, int chains, int steps) {
  std::vector<std::vector<double>> out;
  out.reserve(static_cast<size_t>(chains));
  for (int k = 0; k < chains; ++k) out.push_back(run(c, p, first_seed + k, steps - 1, 1, 1).back());
  return out;
}

std::vector<double> column_normal_fast_path(const std::vector<std::vector<double>>& rows,
                           const std::function<double(const std::vector<double>&)>& f) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(f(r));
  return out;
}

TEST(NormalFastPath, FlatPriorDrawsMatchTheClosedFormPosterior) {
  const Regression r;
  const double a = 4.0, b = 4.0;  // the default residual prior
  FastChain c(r, a, b);
  // Five KS tests at 1e-3 on independent draws: a false alarm in at most 0.5% of seeds.
  const auto draws = last_of_chains(c, r.p, 20261217, 3000, 10);
  // sigma^2 | y ~ IG((a + n - p) / 2, (b + SSE) / 2); beta | y ~ t_nu(beta_hat, (b + SSE) / nu (X'X)^-1).
  const double nu = a + r.n - r.p;
  const double s2 = (b + r.sse()) / nu;
  boost::math::inverse_gamma_distribution<double> ig(nu / 2.0, (b + r.sse()) / 2.0);
  boost::math::students_t_distribution<double> t(nu);
  const double p_sigma =
      ks_p_value(column_normal_fast_path(draws, [&](const auto& v) { return v[3]; }), [&](double x) { return boost::math::cdf(ig, x); });
  EXPECT_GT(p_sigma, 1e-3);
  struct Contrast {
    double c[3];
  };
  for (const Contrast& k : {Contrast{{1, 0, 0}}, Contrast{{0, 1, 0}}, Contrast{{0, 0, 1}}, Contrast{{1, 2, -1}}}) {
    double loc = 0.0, var = 0.0;
    for (int i = 0; i < 3; ++i) {
      loc += k.c[i] * r.beta_hat(i);
      for (int j = 0; j < 3; ++j) var += k.c[i] * k.c[j] * r.cov(i, j);
    }
    const double scale = std::sqrt(s2 * var);
    const double p_beta =
        ks_p_value(column_normal_fast_path(draws, [&](const auto& v) { return k.c[0] * v[0] + k.c[1] * v[1] + k.c[2] * v[2]; }),
                   [&](double x) { return boost::math::cdf(t, (x - loc) / scale); });
    EXPECT_GT(p_beta, 1e-3) << k.c[0] << " " << k.c[1] << " " << k.c[2];
  }
}

// The test would notice a wrong degree of freedom: the same draws against IG shifted by p fail.
TEST(NormalFastPath, KolmogorovSmirnovSeesAWrongShape) {
  const Regression r;
  FastChain c(r, 4.0, 4.0);
  const auto draws = last_of_chains(c, r.p, 7, 3000, 10);
  boost::math::inverse_gamma_distribution<double> wrong((4.0 + r.n) / 2.0, (4.0 + r.sse()) / 2.0);
  EXPECT_LT(ks_p_value(column_normal_fast_path(draws, [](const auto& v) { return v[3]; }),
                       [&](double x) { return boost::math::cdf(wrong, x); }),
            1e-3);
}

TEST(NormalFastPath, PointPriorPinsTheCoefficientsAndSigmaFollows) {
  const Regression r;
  const double a = 6.0, b = 3.0;
  FastChain c(r, a, b);
  // Prior N(m0, 1e-10 I): beta stays at m0 and sigma^2 | y ~ IG((a + n) / 2, (b + SSE(m0)) / 2).
  const double m0[3] = {1.5, 0.25, -1.0};
  std::vector<double> cov(static_cast<size_t>(pk_length(3)), 0.0), prec(static_cast<size_t>(pk_length(3) + 3));
  for (int i = 0; i < 3; ++i) cov[static_cast<size_t>(pk_offset(i, i))] = 1e-10;
  std::vector<double> work(8);
  std::string mask(4, '0');
  EXPECT_EQ(
      normal_fast_prior_precision(cov.data(), m0, 3, prec.data(), prec.data() + pk_length(3), mask.data(), work.data()),
      3);
  c.f.prior_precision = prec.data();
  c.f.prior_precision_mean = prec.data() + pk_length(3);
  // With the coefficients pinned each sigma^2 draw is independent of the last, so one chain's
  // draws give the KS test its nominal false-alarm rate of 1e-3.
  const auto draws = run(c, r.p, 99, 50, 3000, 2);
  for (const auto& v : draws)
    for (int i = 0; i < 3; ++i) ASSERT_NEAR(v[static_cast<size_t>(i)], m0[i], 1e-3);
  const double ext[4] = {m0[0], m0[1], m0[2], -1.0};
  double sse = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      sse += ext[i] * ext[j] * r.K[static_cast<size_t>(i >= j ? pk_offset(i, j) : pk_offset(j, i))];
  boost::math::inverse_gamma_distribution<double> ig((a + r.n) / 2.0, (b + sse) / 2.0);
  EXPECT_GT(
      ks_p_value(column_normal_fast_path(draws, [](const auto& v) { return v[3]; }), [&](double x) { return boost::math::cdf(ig, x); }),
      1e-3);
}

TEST(NormalFastPath, SameSeedSameChainOtherSeedOtherChain) {
  const Regression r;
  FastChain c1(r, 4.0, 4.0), c2(r, 4.0, 4.0), c3(r, 4.0, 4.0);
  const auto x = run(c1, r.p, 123, 10, 50, 1);
  const auto y = run(c2, r.p, 123, 10, 50, 1);
  const auto z = run(c3, r.p, 124, 10, 50, 1);
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = 0; j < x[i].size(); ++j) EXPECT_EQ(std::memcmp(&x[i][j], &y[i][j], sizeof(double)), 0);
  EXPECT_NE(x.back()[3], z.back()[3]);
}

// A singular (dropped) column: only the kept coefficients are drawn, at the reduced model's posterior.
TEST(NormalFastPath, DroppedColumnDrawsTheKeptOnes) {
  const Regression full;
  // Duplicate column 1 as column 3 of a 4-column design; the design masks it out.
  const int32_t f = 4, q = f + 1;
  std::vector<double> K(static_cast<size_t>(pk_length(q)), 0.0);
  const int map[5] = {0, 1, 2, 1, 3};  // design column -> column of the 3-column regression (3 = y)
  for (int a2 = 0; a2 < q; ++a2)
    for (int b2 = 0; b2 <= a2; ++b2) {
      const int i = map[a2], j = map[b2];
      K[static_cast<size_t>(pk_offset(a2, b2))] =
          full.K[static_cast<size_t>(i >= j ? pk_offset(i, j) : pk_offset(j, i))];
    }
  std::vector<double> Ks = K, work(static_cast<size_t>(q));
  std::string mask(static_cast<size_t>(q), '0');
  for (int k = 0; k < f; ++k)
    sweep_pivot(Ks.data(), k, q, mask.data(), work.data(), 1e-8 * K[static_cast<size_t>(pk_offset(k, k))]);
  ASSERT_EQ(mask, "11100");
  NormalFastPath fp;
  std::vector<double> arrays(static_cast<size_t>(normal_fast_array_size(3))),
      w(static_cast<size_t>(normal_fast_work_size(f)));
  std::string m2(static_cast<size_t>(f + 2), '0');
  normal_fast_carve(fp, 3, arrays.data());
  fp.work = w.data();
  fp.mask = m2.data();
  EXPECT_EQ(normal_fast_setup(fp, K.data(), Ks.data(), mask.c_str(), f), 3);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(fp.mean[j], full.beta_hat(j), 1e-9);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(fp.kr[i], full.K[static_cast<size_t>(i)], 1e-9);
}

}  // namespace
}  // namespace zyl
