// Draws of a missing response from the model's distribution at the row's mean: sample moments of
// 200000 draws against the mean and variance of each family's parametrisation (gamma with shape
// phi, negative binomial with k = phi, geometric counting failures, inverse Gaussian with
// dispersion phi), within 5 standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/imputation.h"
#include "records/zorvel_model_spec.h"

namespace zyl {
namespace {

TEST(Imputation, DrawsHaveTheModelsMeanAndVariance) {
  struct Case {
    int dist;
    double mu, phi, trials;
    double mean, variance;
    bool integer;
  };
  const Case cases[] = {
      {kDistNormal, 1.5, 4.0, 1, 1.5, 4.0, false},
      {kDistExponential, 2.0, 1.0, 1, 2.0, 4.0, false},
      {kDistGamma, 3.0, 2.5, 1, 3.0, 9.0 / 2.5, false},        // shape 2.5: variance mu^2 / shape
      {kDistInvGaussian, 2.0, 0.3, 1, 2.0, 0.3 * 8.0, false},  // variance phi mu^3
      {kDistBinomial, 0.3, 1.0, 7, 2.1, 7 * 0.3 * 0.7, true},
      {kDistBinary, 0.3, 1.0, 1, 0.3, 0.21, true},
      {kDistGeometric, 2.5, 1.0, 1, 2.5, 2.5 * 3.5, true},  // failures: variance mu (1 + mu)
      {kDistNegBinomial, 4.0, 0.5, 1, 4.0, 4.0 + 0.5 * 16.0, true},
      {kDistPoisson, 3.5, 1.0, 1, 3.5, 3.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist);
    RngStream s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.requested_seed = 12345;
    ASSERT_EQ(rv_stream_setup(&s), 0);
    const int n = 200000;
    double sum = 0, sum2 = 0;
    bool whole = true;
    for (int i = 0; i < n; ++i) {
      const double y = imp_draw_response(c.dist, c.mu, c.phi, c.trials, &s);
      sum += y;
      sum2 += y * y;
      whole = whole && y == std::floor(y) && y >= 0;
    }
    const double mean = sum / n, var = sum2 / n - mean * mean;
    EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / n));
    EXPECT_NEAR(var, c.variance, 0.03 * c.variance);
    if (c.integer) {
      EXPECT_TRUE(whole);
    }
  }
}

TEST(Imputation, AMissingMeanGivesNoDraw) {
  RngStream s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.requested_seed = 1;
  ASSERT_EQ(rv_stream_setup(&s), 0);
  EXPECT_TRUE(std::isnan(imp_draw_response(kDistPoisson, std::nan(""), 1.0, 1.0, &s)));
  EXPECT_TRUE(std::isnan(imp_draw_response(kDistGamma, 2.0, 0.0, 1.0, &s)));
  EXPECT_TRUE(std::isnan(imp_draw_response(99, 2.0, 1.0, 1.0, &s)));
}

}  // namespace
}  // namespace zyl
