// The sampler extension vxbsamp on a known target: a correlated six-dimensional normal whose
// scales differ by a factor of 60, started from an identity proposal shape as the nested logit's
// nest parameters are. Its tuning must end at its target acceptance rate with a proposal shaped
// like the target, so that the kept draws mix and their moments are the target's.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/abi/host_sampler.h"
#include "host/abi/output_table.h"
#include "platform/extensions.h"
#include "tests/choice/table_rows.h"

namespace zyl::host {
namespace {

constexpr int kP = 6;
// x = kFactor z with z standard normal: scales 1, 0.5, 2, 0.03, 0.05, 0.2; correlations up to 0.9.
const double kFactor[kP][kP] = {{1.0, 0, 0, 0, 0, 0},
                                 {0.45, 0.2179, 0, 0, 0, 0},
                                 {-1.2, 0, 1.6, 0, 0, 0},
                                 {0, 0, 0, 0.03, 0, 0},
                                 {0, 0, 0, 0.04, 0.03, 0},
                                 {0.1, 0.05, 0, 0, 0, 0.166}};
const double kMean[kP] = {0.5, -1.0, 2.0, 0.5, 0.8, -0.3};

double log_density(double* x, void*) {
  double z[kP];
  for (int i = 0; i < kP; ++i) {
    double s = x[i] - kMean[i];
    for (int k = 0; k < i; ++k) s -= kFactor[i][k] * z[k];
    z[i] = s / kFactor[i][i];
  }
  double q = 0;
  for (double v : z) q += v * v;
  x[kP] = -0.5 * q;
  return -0.5 * q;
}

struct Stats {
  double mean = 0, sd = 0, ess = 0;
};

// Mean, SD and the batch-means effective sample size (40 batches).
Stats stats(const std::vector<std::vector<double>>& rows, size_t k) {
  Stats s;
  const size_t n = rows.size(), batches = 40, size = n / batches;
  for (const auto& r : rows) s.mean += r[k] / static_cast<double>(n);
  for (const auto& r : rows) s.sd += (r[k] - s.mean) * (r[k] - s.mean);
  s.sd = std::sqrt(s.sd / static_cast<double>(n - 1));
  double v = 0;
  for (size_t b = 0; b < batches; ++b) {
    double m = 0;
    for (size_t i = b * size; i < (b + 1) * size; ++i) m += rows[i][k] / static_cast<double>(size);
    v += (m - s.mean) * (m - s.mean);
  }
  const double mcse2 = v / (batches - 1) / batches;
  s.ess = s.sd * s.sd / mcse2;
  return s;
}

TEST(Vxbsamp, TuningReachesItsRateWithATargetShapedProposal) {
  ExtensionInstance* instance = load_extension("vxbsamp");
  ASSERT_NE(instance, nullptr);
  HostSamplerCreate request{};
  request.one = 1;
  HostSamplerObject* object = extension_view<HostSamplerInstance>(instance)->create(instance, &request);
  ASSERT_NE(object, nullptr);

  const int nmc = 10000;
  HostSamplerSettings s{};
  std::array<double, kP + 1> start{};
  for (int i = 0; i < kP; ++i) start[i] = kMean[i] + 0.1;
  std::array<HostSamplerParameter, kP> names{};
  const std::array<std::string, kP> labels = {"a", "b", "c", "d", "e", "f"};
  for (int i = 0; i < kP; ++i) names[i].name = labels[i].c_str();
  HostSamplerCallback callback{nullptr, &log_density};
  s.seed = 1;
  s.parameter_count = kP;
  s.max_tune = 6;
  s.min_tune = 2;
  s.tune_draws = 500;
  s.burn_in = 500;
  s.draws = nmc;
  s.thin = 1;
  s.accept_tolerance = 0.075;
  s.initial_scale = 2.93;
  s.tune_weight = 0.75;
  s.callback_count = 1;
  s.callbacks = &callback;
  s.start = start.data();
  s.parameters = names.data();
  ASSERT_EQ(object->ops->run(object, &s), 0);

  ASSERT_NE(s.result, nullptr);
  const std::vector<std::vector<double>> rows = zyl::test::table_rows(s.result);
  ASSERT_EQ(rows.size(), static_cast<size_t>(nmc));
  int moves = 0;
  for (size_t i = 1; i < rows.size(); ++i) moves += rows[i][1] != rows[i - 1][1];
  const double rate = static_cast<double>(moves) / (nmc - 1);
  // The six-dimensional target rate 0.234 within the tolerance the tuning stops at (and some room).
  EXPECT_NEAR(rate, 0.234, 0.1);
  for (int k = 0; k < kP; ++k) {
    SCOPED_TRACE(k);
    double sd = 0;
    for (int j = 0; j <= k; ++j) sd += kFactor[k][j] * kFactor[k][j];
    sd = std::sqrt(sd);
    const Stats m = stats(rows, static_cast<size_t>(k) + 1);
    // A random walk tuned to this target keeps about 1 effective draw in 20 (seeds 1 to 12 give 1 in
    // 37 at worst).
    EXPECT_GE(m.ess, 0.025 * nmc);
    EXPECT_LE(std::fabs(m.mean - kMean[k]), 4 * m.sd / std::sqrt(m.ess));
    EXPECT_NEAR(m.sd / sd, 1.0, 4 * std::sqrt(2.0 / m.ess));
  }
  object->ops->destroy(&object, &s);
  instance->release(instance);
}

}  // namespace
}  // namespace zyl::host
