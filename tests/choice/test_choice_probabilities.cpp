// The probabilities of a choice set: logit (1/J at equal utilities, overflow), nested logit
// against its nest-times-conditional form, and the multinomial probit against mvtnorm::pmvnorm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "choice/choice_probabilities.h"
#include "choice_harness.h"
#include "host/abi/types.h"
#include "numerics/special_normal.h"

namespace zyl {
namespace {

TEST(ChoiceProbabilities, LogitOfEqualUtilitiesIsOneOverJAndOverflowFails) {
  for (int32_t J : {2, 3, 7}) {
    std::vector<double> u(static_cast<size_t>(J), 0.0), p(static_cast<size_t>(J));
    ASSERT_TRUE(ch_logit_probabilities(u.data(), J, p.data()));
    for (double x : p) EXPECT_DOUBLE_EQ(x, 1.0 / J);
  }
  const double u[3] = {1, 2, 0.5};
  double p[3];
  ASSERT_TRUE(ch_logit_probabilities(u, 3, p));
  const double d = std::exp(1.0) + std::exp(2.0) + std::exp(0.5);
  EXPECT_NEAR(p[1], std::exp(2.0) / d, 1e-15);
  const double big[2] = {710, 0};
  EXPECT_FALSE(ch_logit_probabilities(big, 2, p));
}

// P(i) = P(nest k) P(i | k): P(i | k) = exp(u_i / l_k) / I_k, P(k) = I_k^l_k / sum I^l.
TEST(ChoiceProbabilities, NestedLogitEqualsNestTimesConditional) {
  const double u[5] = {0.4, -0.3, 1.1, 0.2, -0.8};
  const int32_t nest[5] = {0, 0, 1, 1, 2};
  const double lambda[3] = {0.5, 0.8, 1.0};
  double sums[3], p[5];
  ASSERT_TRUE(ch_nested_logit_probabilities(u, 5, nest, lambda, 3, sums, p));
  double I[3] = {0, 0, 0};
  for (int i = 0; i < 5; ++i) I[nest[i]] += std::exp(u[i] / lambda[nest[i]]);
  double D = 0;
  for (int k = 0; k < 3; ++k) D += std::pow(I[k], lambda[k]);
  double total = 0;
  for (int i = 0; i < 5; ++i) {
    const int k = nest[i];
    EXPECT_NEAR(p[i], std::pow(I[k], lambda[k]) / D * std::exp(u[i] / lambda[k]) / I[k], 1e-14) << i;
    total += p[i];
  }
  EXPECT_NEAR(total, 1, 1e-14);
  // All lambdas 1: the multinomial logit.
  const double ones[3] = {1, 1, 1};
  double q[5];
  ASSERT_TRUE(ch_nested_logit_probabilities(u, 5, nest, ones, 3, sums, p));
  ASSERT_TRUE(ch_logit_probabilities(u, 5, q));
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(p[i], q[i], 1e-15);
  const double big[5] = {400, 0, 0, 0, 0};
  EXPECT_FALSE(ch_nested_logit_probabilities(big, 5, nest, lambda, 3, sums, p));
}

TEST(ChoiceProbabilities, OrthantOfIndependentComponentsIsAProductOfPhi) {
  const double mean[3] = {0.3, -0.5, 1.2};
  const double cov[6] = {1, 0, 4, 0, 0, 0.25};
  const double want = num_normal_cdf(0.3) * num_normal_cdf(-0.25) * num_normal_cdf(2.4);
  EXPECT_NEAR(ch_mvn_orthant(mean, cov, 3), want, 1e-6);
  const double singular[3] = {1, 1, 1};
  EXPECT_TRUE(is_missing(ch_mvn_orthant(mean, singular, 2)));
}

// Orders 2 and 3 have exact forms: every case of orthant_reference.R (TVPACK to 1e-14, correlations
// up to 0.999, tails to 1e-25) is met to 1e-12 absolutely and, above 1e-10, to 1e-9 relatively.
TEST(ChoiceProbabilities, OrthantsOfOrdersTwoAndThreeMatchTvpack) {
  const auto ref = test::reference_rows("orthant_reference.csv");
  ASSERT_EQ(ref.size(), 108u);
  for (size_t r = 0; r < ref.size(); ++r) {
    std::vector<double> v;
    for (const auto& cell : ref[r]) v.push_back(std::strtod(cell.c_str(), nullptr));
    const auto m = static_cast<int32_t>(v[0]);
    const double got = ch_mvn_orthant(v.data() + 1, v.data() + 4, m);
    const double want = v[10];
    EXPECT_NEAR(got, want, 1e-12) << "row " << r + 2;
    if (want > 1e-10) {
      EXPECT_NEAR(got / want, 1, 1e-9) << "row " << r + 2;
    }
  }
  // Not positive definite: no value.
  const double mean[3] = {0, 0, 0};
  const double bad3[6] = {1, 1, 1, 0.2, 0.2, 1};
  EXPECT_TRUE(is_missing(ch_mvn_orthant(mean, bad3, 3)));
  const double zero[1] = {0};
  EXPECT_TRUE(is_missing(ch_mvn_orthant(mean, zero, 1)));
}

// Cases of probit_probabilities.R, in its order: utilities and Sigma packed lower.
struct ProbitCase {
  std::vector<double> u, sigma;
};

TEST(ChoiceProbabilities, ProbitEqualsPmvnormOrthantProbabilities) {
  const std::vector<ProbitCase> cases = {
      {{0.3, -0.2, 0}, {1, 0.5, 1.5}},
      {{1.0, 0.4, -0.7, 0}, {1, 0.3, 2, -0.2, 0.4, 0.8}},
      {{-0.5, 0.2, 0.9, 0.1, 0}, {1, 0.2, 1.2, 0.1, -0.3, 0.9, 0.4, 0.2, 0.1, 1.6}},
      {{2.5, -1, 0}, {1, -0.9, 1.2}},
      {{0, 0}, {2}},
  };
  const auto ref = test::reference_rows("probit_probabilities.csv");
  ASSERT_EQ(ref.size(), 17u);
  size_t r = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& k = cases[c];
    std::vector<double> p(k.u.size());
    ASSERT_TRUE(ch_probit_probabilities(k.u.data(), static_cast<int32_t>(k.u.size()), k.sigma.data(), p.data()));
    for (size_t i = 0; i < p.size(); ++i, ++r)
      EXPECT_NEAR(p[i], std::strtod(ref[r][2].c_str(), nullptr), 1e-4) << "case " << c + 1 << " alternative " << i + 1;
  }
  // Equal utilities with an exchangeable error (Sigma of differences 1 on the diagonal, 0.5 off it)
  // give 1/J.
  const double u[4] = {0, 0, 0, 0};
  const double sigma[6] = {1, 0.5, 1, 0.5, 0.5, 1};
  double p[4];
  ASSERT_TRUE(ch_probit_probabilities(u, 4, sigma, p));
  for (double x : p) EXPECT_NEAR(x, 0.25, 1e-4);
}

}  // namespace
}  // namespace zyl
