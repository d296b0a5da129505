// Prior log densities against scipy (inverse Wishart, inverse gamma, gamma, half-Cauchy,
// half-normal, log-normal, multivariate normal and whole COVPRIOR= blocks), and their edge
// cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/abi/types.h"
#include "sampling/prior_density.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::near_relative;
using zyl_test::read_rows;

// Reads consecutive values off one reference line.
struct Cursor {
  const std::vector<double>& row;
  size_t at = 1;
  double next() { return row.at(at++); }
  int32_t integer() { return static_cast<int32_t>(next()); }
  std::vector<double> take(size_t n) {
    std::vector<double> v(row.begin() + at, row.begin() + at + n);
    at += n;
    return v;
  }
};

std::vector<std::vector<double>> lines(int code) {
  std::vector<std::vector<double>> out;
  for (const auto& r : read_rows("prior_refs.txt")) {
    if (static_cast<int>(r[0]) == code) out.push_back(r);
  }
  return out;
}

TEST(PriorDensity, InverseWishartAgreesWithScipy) {
  int n = 0;
  for (const auto& r : lines(1)) {
    Cursor c{r};
    const int32_t p = c.integer();
    const double nu = c.next();
    const auto S = c.take(p * (p + 1) / 2), X = c.take(p * (p + 1) / 2);
    std::vector<double> work(7 * p * (p + 1) / 2, -1.0);
    EXPECT_TRUE(
        near_relative(post_wishart_logpdf(X.data(), S.data(), p, nu, work.data()), c.next(), 1e-10))
        << "p " << p << ", nu " << nu;
    ++n;
  }
  EXPECT_EQ(n, 12);
}

TEST(PriorDensity, InverseWishartRefusesWhatIsNotPositiveDefinite) {
  const double S[] = {1.0, 0.0, 1.0}, good[] = {2.0, 0.5, 1.0}, bad[] = {1.0, 2.0, 1.0};
  std::vector<double> work(21);
  EXPECT_FALSE(is_missing(post_wishart_logpdf(good, S, 2, 3.0, work.data())));
  EXPECT_TRUE(is_missing(post_wishart_logpdf(bad, S, 2, 3.0, work.data())));
  EXPECT_TRUE(is_missing(post_wishart_logpdf(good, bad, 2, 3.0, work.data())));
  // Degrees of freedom at or below p - 1 have no density.
  EXPECT_TRUE(is_missing(post_wishart_logpdf(good, S, 2, 1.0, work.data())));
  EXPECT_TRUE(is_missing(post_wishart_logpdf(good, S, 0, 3.0, work.data())));
}

TEST(PriorDensity, ScalarDensitiesAgreeWithScipy) {
  for (const auto& r : lines(2)) {
    EXPECT_TRUE(near_relative(post_inverse_gamma_logpdf(r[1], r[2], r[3]), r[4], 1e-10))
        << "IG at " << r[1];
    // The scale prior of kind 3 is the same density.
    EXPECT_TRUE(near_relative(post_scale_prior_logpdf({SCALE_PRIOR_IGAMMA, r[2], r[3]}, r[1]), r[4],
                              1e-10));
  }
  for (const auto& r : lines(3)) {
    EXPECT_TRUE(
        near_relative(post_scale_prior_logpdf({SCALE_PRIOR_GAMMA, r[2], r[3]}, r[1]), r[4], 1e-10))
        << "gamma at " << r[1];
  }
  for (const auto& r : lines(7)) {
    EXPECT_TRUE(near_relative(post_lognormal_logpdf(r[1], r[2]), r[3], 1e-10)) << r[1];
  }
  EXPECT_EQ(lines(2).size() + lines(3).size() + lines(7).size(), 11u);
}

TEST(PriorDensity, ScalePriorEdges) {
  // A negative scale is very unlikely, not a failure, whatever the kind.
  for (int32_t kind : {1, 2, 3, 9}) {
    EXPECT_EQ(post_scale_prior_logpdf({kind, 2.0, 2.0}, -0.1), kPriorOutsideSupport) << kind;
  }
  EXPECT_DOUBLE_EQ(post_scale_prior_logpdf({SCALE_PRIOR_IMPROPER, 0, 0}, 2.0), -std::log(2.0));
  EXPECT_EQ(post_scale_prior_logpdf({7, 2.0, 2.0}, 2.0), 0.0);
  // Zero hyperparameters mean 4 and 4.
  EXPECT_DOUBLE_EQ(post_scale_prior_logpdf({SCALE_PRIOR_IGAMMA, 0, 0}, 1.5),
                   post_inverse_gamma_logpdf(1.5, 4.0, 4.0));
  EXPECT_DOUBLE_EQ(post_scale_prior_logpdf({SCALE_PRIOR_GAMMA, 0, 0}, 1.5),
                   post_scale_prior_logpdf({SCALE_PRIOR_GAMMA, 4.0, 4.0}, 1.5));
  // The exponential (gamma of shape 1) at 0 is log b.
  EXPECT_DOUBLE_EQ(post_scale_prior_logpdf({SCALE_PRIOR_GAMMA, 1.0, 3.0}, 0.0), std::log(3.0));
  EXPECT_EQ(post_lognormal_logpdf(0.0, 1.0), kPriorOutsideSupport);
}

TEST(PriorDensity, CoefficientPriorsAgreeWithScipy) {
  int n = 0;
  for (const auto& r : lines(6)) {
    Cursor c{r};
    const int32_t kind = c.integer(), p = c.integer();
    const auto beta = c.take(p), mean = c.take(p);
    const size_t count = kind == 1 ? 1 : (kind == 3 || kind == 4) ? p * (p + 1) / 2 : p;
    const auto params = c.take(count);
    CoefPriorView prior{1, kind, p, 0.0, nullptr, nullptr, nullptr};
    if (kind == 1) prior.precision = params[0];
    if (kind == 2 || kind == 5) prior.precisions = params.data();
    if (kind == 3 || kind == 4) prior.cholesky = params.data();
    if (kind == 4 || kind == 5) prior.mean = mean.data();
    std::vector<double> work(p, -1.0);
    EXPECT_TRUE(
        near_relative(post_coef_prior_logpdf(prior, beta.data(), work.data()), c.next(), 1e-10))
        << "table kind " << kind << ", p " << p;
    // A flat prior adds 0 whatever its table kind.
    prior.kind = 0;
    EXPECT_EQ(post_coef_prior_logpdf(prior, beta.data(), work.data()), 0.0);
    ++n;
  }
  EXPECT_EQ(n, 15);
}

TEST(PriorDensity, LongCoefficientVectorsKeepTheirDeterminant) {
  // 400 precisions of 1e-3: their product underflows, the sum of their logarithms does not.
  const int p = 400;
  std::vector<double> t(p, 1e-3), beta(p, 0.0), work(p);
  const CoefPriorView prior{1, COEF_PRIOR_PRECISIONS, p, 0.0, t.data(), nullptr, nullptr};
  EXPECT_NEAR(post_coef_prior_logpdf(prior, beta.data(), work.data()),
              -p * 0.9189385332046728 + 0.5 * p * std::log(1e-3), 1e-9);
}

TEST(PriorDensity, SingularCoefficientCovarianceScoresItsSupport) {
  // Covariance diag(4, 0) through a factor with a zero pivot: the density of the first
  // coefficient alone, N(0, 4), whatever the second.
  const double L[] = {2.0, 0.0, 0.0}, beta[] = {1.0, 0.0};
  double work[2];
  for (int32_t kind : {COEF_PRIOR_CHOLESKY, COEF_PRIOR_MEAN_CHOLESKY}) {
    const double mean[] = {0.0, 0.0};
    const CoefPriorView prior{1, kind, 2, 0.0, nullptr, mean, L};
    const double v = post_coef_prior_logpdf(prior, beta, work);
    EXPECT_TRUE(std::isfinite(v)) << kind;
    EXPECT_NEAR(v, -0.9189385332046728 - 0.5 * std::log(4.0) - 0.125, 1e-15) << kind;
  }
}

TEST(PriorDensity, RsidePriorByBand) {
  // Two groups of order 2 under an inverse Wishart (full band) against scipy's values, and the
  // inverse gamma terms on the diagonal for band 1.
  std::vector<std::vector<double>> cases;
  for (const auto& r : lines(1)) {
    if (static_cast<int>(r[1]) == 2) cases.push_back(r);
  }
  ASSERT_GE(cases.size(), 2u);
  const std::vector<double>& a = cases[0];
  const double nu = a[2];
  const std::vector<double> S(a.begin() + 3, a.begin() + 6);
  std::vector<double> R(a.begin() + 6, a.begin() + 9);
  R.insert(R.end(), R.begin(), R.end());  // the same matrix in both groups
  std::vector<double> work(21);
  EXPECT_TRUE(
      near_relative(post_rside_prior_logpdf(R.data(), 2, 2, COV_UN, 2, nu, S.data(), work.data()),
                    2 * a[9], 1e-10));
  const double ig = post_inverse_gamma_logpdf(R[0], nu / 2, S[0] / 2) +
                    post_inverse_gamma_logpdf(R[2], nu / 2, S[2] / 2);
  EXPECT_DOUBLE_EQ(post_rside_prior_logpdf(R.data(), 2, 2, COV_UN, 1, nu, S.data(), work.data()),
                   2 * ig);
  // Other structures add nothing; a block that is not positive definite cannot be scored.
  EXPECT_EQ(post_rside_prior_logpdf(R.data(), 2, 2, COV_AR1, 1, nu, S.data(), work.data()), 0.0);
  R[4] = 10.0;
  EXPECT_TRUE(
      is_missing(post_rside_prior_logpdf(R.data(), 2, 2, COV_UN, 2, nu, S.data(), work.data())));
}

TEST(PriorDensity, HalfDensitiesAndUniformAgreeWithScipy) {
  // One-parameter VC blocks score the parameter alone.
  const int32_t ends[] = {1};
  auto one = [&](int32_t kind, double a, double b, double x) {
    CovPriorView v{kind, {COV_VC, 1, kCovNoOrder, 1, 1, ends}, 4.0, nullptr, a, b, 0.0, nullptr};
    return post_covprior_logpdf(v, &x, &x, nullptr);
  };
  for (const auto& r : lines(4)) {
    EXPECT_TRUE(near_relative(one(COVPRIOR_HALFCAUCHY, r[2], 0, r[1]), r[3], 1e-10)) << r[1];
  }
  for (const auto& r : lines(5)) {
    EXPECT_TRUE(near_relative(one(COVPRIOR_HALFNORMAL, r[2], 0, r[1]), r[3], 1e-10)) << r[1];
  }
  for (const auto& r : lines(8)) {
    EXPECT_TRUE(near_relative(one(COVPRIOR_UNIFORM, r[2], r[3], r[1]), r[4], 1e-10)) << r[1];
  }
}

TEST(PriorDensity, UniformPriorHasOneConvention) {
  // The standard deviation is uniform on [a, b]: the variance box is [a^2, b^2] and the density
  // integrates to 1 over it.
  double lo, hi;
  cov_uniform_variance_bounds(0.5, 3.0, &lo, &hi);
  EXPECT_EQ(lo, 0.25);
  EXPECT_EQ(hi, 9.0);
  cov_uniform_variance_bounds(-1.0, 2.0, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 4.0);
  const int32_t ends[] = {1};
  auto density = [&](double x) {
    CovPriorView v{
        COVPRIOR_UNIFORM, {COV_VC, 1, kCovNoOrder, 1, 1, ends}, 4.0, nullptr, 0.5, 3.0, 0.0,
        nullptr};
    return std::exp(post_covprior_logpdf(v, &x, &x, nullptr));
  };
  // Midpoint rule in u = sqrt(x): dx = 2u du.
  double total = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double u = 0.5 + (i + 0.5) * 2.5 / n;
    total += density(u * u) * 2.0 * u * 2.5 / n;
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  // Outside the box the variance has no prior mass.
  auto log_density = [&](double x) {
    CovPriorView v{
        COVPRIOR_UNIFORM, {COV_VC, 1, kCovNoOrder, 1, 1, ends}, 4.0, nullptr, 0.5, 3.0, 0.0,
        nullptr};
    return post_covprior_logpdf(v, &x, &x, nullptr);
  };
  EXPECT_EQ(log_density(0.2), kPriorOutsideSupport);
  EXPECT_EQ(log_density(9.5), kPriorOutsideSupport);
  EXPECT_NE(log_density(9.0), kPriorOutsideSupport);
}

TEST(PriorDensity, CovPriorBlocksAgreeWithScipy) {
  int n = 0;
  for (const auto& r : lines(9)) {
    Cursor c{r};
    CovPriorView v{};
    v.kind = c.integer();
    v.shape.type = c.integer();
    v.shape.order = c.integer();
    v.shape.band = c.integer();
    v.shape.param_count = c.integer();
    const int32_t ne = c.integer();
    std::vector<int32_t> ends;
    for (int i = 0; i < ne; ++i) ends.push_back(c.integer());
    v.shape.effect_count = ne;
    v.shape.effect_ends = ends.data();
    v.nu = c.next();
    const int32_t q = v.shape.order, t = q * (q + 1) / 2;
    const auto S = c.take(t);
    v.scale = S.data();
    v.a = c.next();
    v.b = c.next();
    v.c = c.next();
    const auto delta = c.take(c.integer());
    v.siw_scales = delta.empty() ? nullptr : delta.data();
    const auto G = c.take(t), theta = c.take(v.shape.param_count);
    std::vector<double> work(8 * t, -1.0);
    EXPECT_TRUE(near_relative(post_covprior_logpdf(v, G.data(), theta.data(), work.data()),
                              c.next(), 1e-10))
        << "kind " << v.kind << ", type " << v.shape.type << ", band " << v.shape.band;
    ++n;
  }
  EXPECT_EQ(n, 16);
}

TEST(PriorDensity, CovPriorTermsThatAddNothingOrFail) {
  const double S[] = {4, 0, 4}, G[] = {1.5, 0.5, 1.0}, theta[] = {1.5, 0.5};
  std::vector<double> work(24);
  // CS gets no term, whatever the kind.
  for (int32_t kind = 1; kind <= 6; ++kind) {
    const CovPriorView v{kind,   {COV_CS, 2, kCovNoOrder, 2, 0, nullptr}, 4.0, S, 1.0, 2.0, 1.0,
                         nullptr};
    EXPECT_EQ(post_covprior_logpdf(v, G, theta, work.data()), 0.0) << kind;
  }
  // A kind outside 1 to 6 adds nothing either.
  const CovPriorView other{9, {COV_UN, 2, 2, 3, 0, nullptr}, 4.0, S, 1.0, 2.0, 1.0, nullptr};
  EXPECT_EQ(post_covprior_logpdf(other, G, theta, work.data()), 0.0);
  // An inverse Wishart on a full UN block that is not positive definite cannot be scored.
  const double bad[] = {1.0, 3.0, 1.0};
  for (int32_t kind : {COVPRIOR_IWISHART, COVPRIOR_SIWISHART}) {
    const CovPriorView v{kind, {COV_UN, 2, 2, 3, 0, nullptr}, 4.0, S, 0, 0, 1.0, nullptr};
    EXPECT_TRUE(is_missing(post_covprior_logpdf(v, bad, bad, work.data()))) << kind;
  }
  // The scaled inverse Wishart at unit scale factors is the inverse Wishart plus the log-normal
  // densities at 1.
  const CovPriorView iw{COVPRIOR_IWISHART, {COV_UN, 2, 2, 3, 0, nullptr}, 4.0, S, 0, 0, 0, nullptr};
  const CovPriorView siw{
      COVPRIOR_SIWISHART, {COV_UN, 2, 2, 3, 0, nullptr}, 4.0, S, 0, 0, 2.0, nullptr};
  EXPECT_NEAR(post_covprior_logpdf(siw, G, G, work.data()),
              post_covprior_logpdf(iw, G, G, work.data()) + 2 * post_lognormal_logpdf(1.0, 2.0),
              1e-13);
}

}  // namespace
}  // namespace zyl
