// The Bartlett draw of Wishart matrices: its moments against R's rWishart and
// the closed forms E W = nu Sigma and Var W_ij = nu (Sigma_ij^2 + Sigma_ii
// Sigma_jj), the one-dimensional chi-square case, the deterministic kind, and
// the refusals of bad input. The draws are independent: the KS test's level, 1e-3, is its
// false-alarm rate.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/wishart_draw.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::stream_of;

struct DrawWishartDraw {
  int32_t n;
  std::vector<double> result, work;
  WishartRequest r{};
  DrawWishartDraw(int32_t order, double df, const std::vector<double>& scale, RngStream* s, int32_t kind = kWishartDraw)
      : n(order),
        result(static_cast<size_t>(order * order), -7.0),
        work(static_cast<size_t>(wishart_work_size(order))) {
    r.result = result.data();
    r.df = df;
    r.scale = scale.data();
    r.kind = kind;
    r.dimension = order;
    r.work = work.data();
    r.stream = s;
  }
};

const std::vector<double> kSigma = {2, 0.6, 1, 0.3, -0.2, 1.5};  // packed lower, order 3

TEST(WishartDraw, MomentsMatchRsDrawsAndTheClosedForm) {
  auto s = stream_of(99);
  const int K = 200000;
  const double nu = 6.5;
  std::vector<double> sum(6, 0.0), sq(6, 0.0);
  DrawWishartDraw d(3, nu, kSigma, s.get());
  for (int k = 0; k < K; ++k) {
    ASSERT_EQ(cov_draw_wishart(&d.r), 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) {
        const double v = d.result[i * 3 + j];
        ASSERT_EQ(v, d.result[j * 3 + i]);
        sum[pk_offset(i, j)] += v;
        sq[pk_offset(i, j)] += v * v;
      }
  }
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/wishart_moments.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int i = 0, j = 0;
    double r_mean = 0, r_se = 0, r_var = 0, r_se_var = 0;
    f >> i >> j >> r_mean >> r_se >> r_var >> r_se_var;
    const int64_t e = pk_offset(i, j);
    const double mean = sum[e] / K;
    const double var = (sq[e] - K * mean * mean) / (K - 1);
    const double se = std::sqrt(var / K);
    // Against R's sample: both are estimates, so their errors add.
    EXPECT_LE(std::fabs(mean - r_mean), 4.0 * std::hypot(se, r_se)) << i << "," << j;
    EXPECT_LE(std::fabs(var - r_var), 4.0 * std::hypot(r_se_var * std::sqrt(400000.0 / K), r_se_var)) << i << "," << j;
    // Against the closed form.
    const double sij = kSigma[e], sii = kSigma[pk_offset(i, i)], sjj = kSigma[pk_offset(j, j)];
    EXPECT_LE(std::fabs(mean - nu * sij), 4.0 * se) << i << "," << j;
    EXPECT_NEAR(var, nu * (sij * sij + sii * sjj), 4.0 * r_se_var * std::sqrt(400000.0 / K)) << i << "," << j;
    ++rows;
  }
  EXPECT_EQ(rows, 6);
}

TEST(WishartDraw, OrderOneIsSigmaTimesAChiSquare) {
  auto s = stream_of(3);
  const std::vector<double> sigma = {2.5};
  DrawWishartDraw d(1, 4.0, sigma, s.get());
  std::vector<double> x;
  for (int k = 0; k < 4000; ++k) {
    ASSERT_EQ(cov_draw_wishart(&d.r), 0);
    x.push_back(d.result[0] / 2.5);
    EXPECT_NEAR(d.r.last_variate, x.back(), 1e-12 * x.back());
  }
  boost::math::chi_squared_distribution<double> chi(4.0);
  EXPECT_GT(zyl_test::ks_p_value(x, [&](double v) { return boost::math::cdf(chi, v); }), 1e-3);
}

TEST(WishartDraw, KindTwoIsNuSigmaWithoutVariates) {
  auto s = stream_of(5);
  const std::vector<double> identity = {1, 0, 1};
  DrawWishartDraw d(2, 3.0, identity, s.get(), kWishartMean);
  ASSERT_EQ(cov_draw_wishart(&d.r), 0);
  EXPECT_EQ(d.result, (std::vector<double>{3, 0, 0, 3}));
  // No variate was used: the stream's next uniform is its first.
  auto fresh = stream_of(5);
  EXPECT_EQ(rv_uniform(s.get()), rv_uniform(fresh.get()));
}

TEST(WishartDraw, BadInputIsRefusedBeforeDrawing) {
  auto s = stream_of(5);
  const std::vector<double> identity = {1, 0, 1};
  const std::vector<double> singular = {1, 1, 1};
  struct Case {
    const char* name;
    int32_t n;
    double df;
    const std::vector<double>* scale;
    int32_t kind;
    int32_t status;
  } cases[] = {
      // nu = n - 1 passes the check, but its last diagonal is a chi-square of 0
      // degrees of freedom,
      // which never lands in [1e-11, 1e27]: the draw completes and says so.
      {"df = n - 1 passes the check", 2, 1.0, &identity, kWishartDraw, 1},
      {"df below n - 1", 2, 0.999, &identity, kWishartDraw, 1},
      {"no order", 0, 3.0, &identity, kWishartDraw, 1},
      {"missing df", 2, missing_value(), &identity, kWishartDraw, 1},
      {"singular scale", 2, 3.0, &singular, kWishartDraw, 1},
      {"unknown kind", 2, 3.0, &identity, 7, kWishartBadKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawWishartDraw d(std::max(c.n, 1), c.df, *c.scale, s.get(), c.kind);
    d.r.dimension = c.n;
    EXPECT_EQ(cov_draw_wishart(&d.r), c.status);
    // Refused input leaves the result alone; the completed draw writes it.
    EXPECT_EQ(d.result[0] == -7.0, c.status != 0 && c.df != 1.0);
  }
}

}  // namespace
}  // namespace zyl
