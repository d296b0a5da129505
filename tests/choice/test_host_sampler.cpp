// The nested logit through the host sampler: the settings the stage hands the
// extension (bounds, counts, DIC fields), the rows it copies back, and a
// repeated simulation whose posterior intervals cover the true lambdas and
// coefficients at their nominal rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "choice/host_sampler.h"
#include "records/kestran_model_spec.h"
#include "design/param_setup.h"
#include "host/abi/host_sampler.h"
#include "platform/extensions.h"
#include "sample_rows.h"
#include "stage_body.h"

namespace zyl {
namespace {

// A sampler extension that only records the settings it was run with.
struct SeenHostSampler {
  int32_t p = 0, nmc = 0, nbi = 0, thin = 0, run = 0, callbacks = 0, block = 0;
  std::vector<double> lower, upper, start;
  std::vector<std::string> names;
  uint8_t dic = 0, loglike = 0;
  bool dic_record = false;
  double logpost = 0;
};
SeenHostSampler g_seen_host_sampler;
const HostSamplerOps kRecordingOps = {
    [](HostSamplerObject **o, HostSamplerSettings *) {
      delete *o;
      *o = nullptr;
    },
    [](HostSamplerObject *, HostSamplerSettings *s) -> int32_t {
      SeenHostSampler &r = g_seen_host_sampler;
      r.p = s->parameter_count;
      r.nmc = s->draws;
      r.nbi = s->burn_in;
      r.thin = s->thin;
      r.run = s->run;
      r.callbacks = s->callback_count;
      r.block = s->block_size;
      r.lower.assign(s->lower, s->lower + r.p);
      r.upper.assign(s->upper, s->upper + r.p);
      r.start.assign(s->start, s->start + r.p);
      for (int32_t i = 0; i < r.p; ++i) r.names.emplace_back(s->parameters[i].name);
      r.dic = s->dic;
      r.loglike = s->store_loglike;
      r.dic_record = s->dic_record != nullptr;
      std::vector<double> x(r.start);
      x.push_back(0);
      r.logpost = s->callbacks[0].log_posterior(x.data(), s->callbacks[0].user_data);
      return 0;
    }};
void setup_recording(host::ExtensionImpl *e) {
  host::set_slot(e, kHostSamplerCreateSlot, +[](ExtensionInstance *, const HostSamplerCreate *) {
    auto *o = new HostSamplerObject{};
    o->ops = &kRecordingOps;
    return o;
  });
}

// Sets of four alternatives in two nests {1, 2} and {3, 4}: utilities b1 x1 + b2
// x2, nest scales lambda.
std::string simulate(std::mt19937_64 &rng, int sets, const double *beta, const double *lambda) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  std::ostringstream d;
  d << "set,alt,choice,x1,x2\n";
  for (int s = 1; s <= sets; ++s) {
    double x1[4], x2[4], v[4], sums[2] = {0, 0};
    for (int j = 0; j < 4; ++j) {
      x1[j] = std::round(normal(rng) * 1000) / 1000;
      x2[j] = std::round(uniform(rng) * 2000) / 1000;
      v[j] = beta[0] * x1[j] + beta[1] * x2[j];
      sums[j / 2] += std::exp(v[j] / lambda[j / 2]);
    }
    const double d0 = std::pow(sums[0], lambda[0]), d1 = std::pow(sums[1], lambda[1]);
    double u = uniform(rng), chosen = 3;
    for (int j = 0; j < 4; ++j) {
      const int k = j / 2;
      const double pk = (k == 0 ? d0 : d1) / (d0 + d1);
      const double pj = pk * std::exp(v[j] / lambda[k]) / sums[k];
      if (u < pj) {
        chosen = j;
        break;
      }
      u -= pj;
    }
    for (int j = 0; j < 4; ++j) d << s << ',' << j + 1 << ',' << (j == chosen ? 1 : 0) << ',' << x1[j] << ',' << x2[j] << '\n';
  }
  return d.str();
}

class HostSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_kestproc(); }
  void TearDown() override { host::register_extension("vxbsamp", &host::setup_vxbsamp); }
  std::vector<std::vector<double>> sample(const std::string &data, const std::string &options, int32_t *code,
                                          std::string *log = nullptr) {
    std::vector<std::vector<double>> rows;
    test::StepCapture r = test::run_with_body(
        work_, data, "par_run_host_sampler",
        {"proc kestran data=d " + options, "class set",
         "model choice = x1 x2 / choiceset=(set) type=nlogit nest=(1 1 2 2) alteridx=alt"},
        [&](ChoiceRunContext *ctx) {
          *code = ch_par_run_host_sampler(ctx);
          rows = test::table_rows(ctx);
        });
    if (log) *log = test::joined(r.log);
    return rows;
  }
  test::WorkFolder work_;
};

const double kBeta[] = {1.0, -1.0};
const double kLambda[] = {0.5, 0.8};

TEST_F(HostSamplerTest, SettingsCarryTheBoundsAndDicOnlyWhenAsked) {
  host::register_extension("vxbsamp", &setup_recording);
  std::mt19937_64 rng(1);
  const std::string data = simulate(rng, 60, kBeta, kLambda);
  for (const bool dic : {false, true}) {
    SCOPED_TRACE(dic);
    g_seen_host_sampler = SeenHostSampler{};
    int32_t code = -1;
    std::string log;
    sample(data, std::string("seed=4 nbi=7 nmc=30 thin=2") + (dic ? " dic" : ""), &code, &log);
    ASSERT_EQ(code, 0) << log;
    ASSERT_EQ(g_seen_host_sampler.p, 4);
    EXPECT_EQ(g_seen_host_sampler.nmc, 30);
    EXPECT_EQ(g_seen_host_sampler.nbi, 7);
    EXPECT_EQ(g_seen_host_sampler.thin, 2);
    EXPECT_EQ(g_seen_host_sampler.run, 1);
    EXPECT_EQ(g_seen_host_sampler.callbacks, 1);
    EXPECT_EQ(g_seen_host_sampler.block, 4);
    const std::vector<double> lower = {-1e15, -1e15, 1e-6, 1e-6}, upper = {1e15, 1e15, 5, 5};
    EXPECT_EQ(g_seen_host_sampler.lower, lower);
    EXPECT_EQ(g_seen_host_sampler.upper, upper);
    EXPECT_EQ(g_seen_host_sampler.names, (std::vector<std::string>{"x1", "x2", "Lambda 1", "Lambda 2"}));
    // The default start: the logit posterior mode for the coefficients, 1 for the lambdas.
    EXPECT_GT(g_seen_host_sampler.start[0], 0.3);
    EXPECT_LT(g_seen_host_sampler.start[1], -0.3);
    EXPECT_EQ(g_seen_host_sampler.start[2], 1.0);
    EXPECT_EQ(g_seen_host_sampler.start[3], 1.0);
    EXPECT_TRUE(std::isfinite(g_seen_host_sampler.logpost));
    EXPECT_EQ(g_seen_host_sampler.dic, dic ? 1 : 0);
    EXPECT_EQ(g_seen_host_sampler.dic_record, dic);
  }
}

TEST_F(HostSamplerTest, KeptRowsComeBackWithTheirIterationsAndLambdasInBounds) {
  std::mt19937_64 rng(2);
  int32_t code = -1;
  std::string log;
  const auto rows = sample(simulate(rng, 100, kBeta, kLambda), "seed=9 nbi=10 nmc=10 thin=3 logpost", &code, &log);
  ASSERT_EQ(code, 0) << log;
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 1u + 4 + 2);
    EXPECT_EQ(rows[i][0], 11 + 3 * static_cast<double>(i));
    for (size_t k : {3u, 4u}) {
      EXPECT_GE(rows[i][k], 1e-6);
      EXPECT_LE(rows[i][k], 5);
    }
    EXPECT_LT(rows[i][5], 0);           // a log likelihood
    EXPECT_LT(rows[i][6], rows[i][5]);  // the priors are densities below 1 here
  }
}

// The nested logit's DIC from the kept draws: Dbar from their LogLike column, D(mean) from the
// nested logit log likelihood at the posterior means, computed here from the data.
TEST_F(HostSamplerTest, NestedLogitDicComesFromTheKeptDraws) {
  std::mt19937_64 rng(5);
  const std::string data = simulate(rng, 150, kBeta, kLambda);
  int32_t code = -1;
  std::string log;
  DicRecord dic{};
  std::vector<std::vector<double>> rows;
  test::StepCapture r = test::run_with_body(
      work_, data, "par_run_host_sampler",
      {"proc kestran data=d seed=3 nbi=100 nmc=400 dic logpost", "class set",
       "model choice = x1 x2 / choiceset=(set) type=nlogit nest=(1 1 2 2) alteridx=alt"},
      [&](ChoiceRunContext *ctx) {
        code = ch_par_run_host_sampler(ctx);
        rows = test::table_rows(ctx);
        if (ctx->dic_record) dic = *static_cast<DicRecord *>(ctx->dic_record);
      });
  ASSERT_EQ(code, 0) << test::joined(r.log);
  ASSERT_EQ(rows.size(), 400u);
  double loglik = 0, mean[4] = {0, 0, 0, 0};
  for (const auto &row : rows) {
    loglik += row[5];
    for (int k = 0; k < 4; ++k) mean[k] += row[static_cast<size_t>(k) + 1] / static_cast<double>(rows.size());
  }
  const double dbar = -2 * loglik / static_cast<double>(rows.size());
  // The nested logit log likelihood at the means: nests {1, 2} and {3, 4}.
  std::istringstream in(data);
  std::string line;
  std::getline(in, line);
  double at_mean = 0, v[4] = {0, 0, 0, 0};
  int chosen = -1, j = 0;
  while (std::getline(in, line)) {
    double set, alt, y, x1, x2;
    char c;
    std::istringstream f(line);
    f >> set >> c >> alt >> c >> y >> c >> x1 >> c >> x2;
    v[j] = mean[0] * x1 + mean[1] * x2;
    if (y == 1) chosen = j;
    if (++j < 4) continue;
    double sums[2] = {0, 0};
    for (int a = 0; a < 4; ++a) sums[a / 2] += std::exp(v[a] / mean[2 + a / 2]);
    const double denominator = std::pow(sums[0], mean[2]) + std::pow(sums[1], mean[3]);
    const int k = chosen / 2;
    at_mean += v[chosen] / mean[2 + k] + (mean[2 + k] - 1) * std::log(sums[k]) - std::log(denominator);
    j = 0;
  }
  EXPECT_EQ(dic.kept_draws, 400);
  EXPECT_NEAR(dic.loglik_sum, dbar, 1e-9 * std::fabs(dbar));
  EXPECT_NEAR(dic.d_mean, -2 * at_mean, 1e-9 * std::fabs(at_mean));
  EXPECT_NEAR(dic.pd, dbar + 2 * at_mean, 1e-8 * std::fabs(dbar));
  EXPECT_NEAR(dic.dic, 2 * dbar + 2 * at_mean, 1e-8 * std::fabs(dbar));
  EXPECT_GT(dic.pd, 0);
}

TEST_F(HostSamplerTest, NestedLogitIntervalsCoverTheTruthAtTheirNominalRate) {
  // 90% equal-tailed intervals of four parameters over repeated simulations.
  const int replications = 12;
  const double truth[] = {kBeta[0], kBeta[1], kLambda[0], kLambda[1]};
  int covered = 0, total = 0;
  std::mt19937_64 rng(2026);
  for (int r = 0; r < replications; ++r) {
    SCOPED_TRACE(r);
    int32_t code = -1;
    std::string log;
    const auto rows =
        sample(simulate(rng, 200, kBeta, kLambda), "seed=" + std::to_string(100 + r) + " nbi=300 nmc=1500", &code,
               &log);
    ASSERT_EQ(code, 0) << log;
    ASSERT_EQ(rows.size(), 1500u);
    for (size_t k = 0; k < 4; ++k) {
      std::vector<double> v;
      for (const auto &row : rows) v.push_back(row[k + 1]);
      std::sort(v.begin(), v.end());
      const double lo = v[static_cast<size_t>(0.05 * v.size())], hi = v[static_cast<size_t>(0.95 * v.size())];
      covered += truth[k] >= lo && truth[k] <= hi;
      ++total;
      if (k >= 2) {
        EXPECT_GE(v.front(), 1e-6);
        EXPECT_LE(v.back(), 5);
      }
    }
  }
  // 48 intervals at 90%: the binomial(48, 0.9) count lies in 38 .. 48 with
  // probability above 0.99.
  EXPECT_GE(covered, 38) << covered << " of " << total;
}

// 3,000 simulated sets with three alternative constants, a covariate and nest parameters 0.5 and
// 0.8: the tuned random walk mixes (an optimally tuned one keeps about 1 effective draw in 20 in
// six dimensions; an untuned one kept 1 in 300 to 500) and its means are the posterior means that
// importance sampling in R gives (nested_reference.R). The maximum likelihood estimates stand in
// the file too: the posterior means lie up to 0.25 SD from them.
TEST_F(HostSamplerTest, NestedLogitMixesAndMatchesTheReferencePosterior) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/choice/data/nested_sets.csv");
  std::ifstream ref(std::string(ZYL_TEST_DATA) + "/choice/data/nested_reference.csv");
  ASSERT_TRUE(in && ref);
  std::stringstream data;
  data << in.rdbuf();
  int32_t code = -1;
  std::vector<std::vector<double>> rows;
  const int nmc = 6000;
  test::StepCapture r = test::run_with_body(
      work_, data.str(), "par_run_host_sampler",
      {"proc kestran data=d seed=7 nmc=" + std::to_string(nmc), "class set alt",
       "model choice = alt x / choiceset=(set) type=nlogit nest=(1 1 2 2) alteridx=alt"},
      [&](ChoiceRunContext *ctx) {
        code = ch_par_run_host_sampler(ctx);
        rows = test::table_rows(ctx);
      });
  ASSERT_EQ(code, 0) << test::joined(r.log);
  ASSERT_EQ(rows.size(), static_cast<size_t>(nmc));
  std::string line;
  std::getline(ref, line);  // parameter,mle,se,post_mean,post_sd,post_mean_se
  for (size_t k = 1; k <= 6; ++k) {
    ASSERT_TRUE(std::getline(ref, line));
    SCOPED_TRACE(line);
    std::istringstream f(line);
    std::string cell;
    std::vector<double> v;
    std::getline(f, cell, ',');  // the parameter's name
    while (std::getline(f, cell, ',')) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 5u);
    const double mean = v[2], sd = v[3], mean_se = v[4];
    const test::Moments m = test::moments(rows, k);
    EXPECT_GE(m.sd * m.sd / (m.mcse * m.mcse), 0.025 * nmc);
    EXPECT_LE(std::fabs(m.mean - mean), 4 * std::hypot(m.mcse, mean_se)) << m.mean << " vs " << mean;
    EXPECT_NEAR(m.sd / sd, 1.0, 0.15);
  }
}

}  // namespace
}  // namespace zyl
