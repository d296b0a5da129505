// The logit sampler: the Gamerman proposal against one Newton step of R,
// posterior moments against bayesm and MCMCpack, the Wishart draw's moments,
// the tuning's scale rule and covariance refresh, thinning and reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "choice/logit_sampler.h"
#include "choice/model_spec.h"
#include "choice/stages.h"
#include "choice/wishart.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "model_capture.h"
#include "sample_rows.h"
#include "numerics/packed_kernels.h"

namespace zyl {
namespace {


// The body runs in place of the sampler, with the group set up as the sampler
// would find it.
std::function<void(ChoiceRunContext *)> g_body;
bool g_inside = false;
int32_t hook(const char *stage, ChoiceRunContext *ctx, int32_t) {
  if (std::string(stage) != "smp_run_logit" || g_inside || !g_body) return 0;
  g_inside = true;
  g_body(ctx);
  g_inside = false;
  return kChoiceStageSkip;
}

using test::Moments;
using test::moments;
using test::table_rows;

class LogitSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    ch_set_stage_hook(&hook);
  }
  void TearDown() override {
    ch_set_stage_hook(nullptr);
    g_body = nullptr;
  }
  test::StepCapture run(const std::string &data, const std::vector<std::string> &statements,
                        std::function<void(ChoiceRunContext *)> body) {
    work_.write("d.csv", data);
    g_body = std::move(body);
    test::StepCapture r = test::run_readers(statements);
    g_body = nullptr;
    return r;
  }
  // Runs the sampler and hands back its kept rows.
  std::vector<std::vector<double>> sample(const std::string &data, const std::vector<std::string> &statements,
                                          int32_t *code = nullptr) {
    std::vector<std::vector<double>> rows;
    int32_t result = -1;
    test::StepCapture r = run(data, statements, [&](ChoiceRunContext *ctx) {
      result = ch_smp_run_logit(ctx);
      rows = table_rows(ctx);
    });
    if (code) *code = result;
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    return rows;
  }
  test::WorkFolder work_;
};

TEST_F(LogitSamplerTest, GamermanProposalIsOneNewtonStepOfR) {
  const auto ref = test::reference_rows("newton_step.csv");
  ASSERT_EQ(ref.size(), 2u);
  const char *files[] = {"binary_sets.csv", "mnl_sets.csv"};
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(files[c]);
    std::vector<double> mean, cov;
    test::StepCapture r = run(test::data_file(files[c]),
                              {"proc kestran data=d seed=1 nthreads=3", "class set",
                               "model choice = x1 x2 / choiceset=(set) coeffprior=normal(var=1e12)"},
                              [&](ChoiceRunContext *ctx) {
                                ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                                auto *w = static_cast<LogitSamplerWork *>(ctx->sampler_work);
                                auto *spec = static_cast<ChoiceModelSpec *>(ctx->model_spec);
                                std::vector<double> b(static_cast<size_t>(w->total) + 1, 0.0);
                                b[0] = 0.5;
                                b[1] = -1;
                                ASSERT_EQ(ch_smp_iwls_current(ctx, b.data()), 0);
                                mean.assign(w->current_mean, w->current_mean + 2);
                                cov.assign(w->current_cov, w->current_cov + 3);
                                (void)spec;
                                ch_smp_logit_release(ctx);
                              });
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(mean.size(), 2u);
    const std::vector<double> want = {std::stod(ref[c][1]), std::stod(ref[c][2]), std::stod(ref[c][3]),
                                      std::stod(ref[c][4]), std::stod(ref[c][5])};
    EXPECT_NEAR(mean[0], want[0], 1e-8);
    EXPECT_NEAR(mean[1], want[1], 1e-8);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(cov[k], want[2 + k], 1e-9 * std::fabs(want[2 + k]) + 1e-12) << k;
  }
}

TEST_F(LogitSamplerTest, PosteriorMomentsAgreeWithBayesmAndMcmcpack) {
  const auto ref = test::reference_rows("mnl_posterior.csv");
  ASSERT_EQ(ref.size(), 4u);
  for (const char *algorithm : {"gamerman", "rwm"}) {
    SCOPED_TRACE(algorithm);
    const auto rows =
        sample(test::data_file("mnl_sets.csv"), {std::string("proc kestran data=d seed=20 nbi=1000 nmc=40000 "
                                                             "nthreads=2 algorithm=") +
                                                     algorithm,
                                                 "class set", "model choice = x1 x2 / choiceset=(set)"});
    ASSERT_EQ(rows.size(), 40000u);
    for (size_t k = 0; k < 2; ++k) {
      const Moments m = moments(rows, k + 1);
      for (const auto &r : ref) {
        if (r[1] != (k == 0 ? "x1" : "x2")) continue;
        SCOPED_TRACE(r[0] + " " + r[1]);
        const double mcse = std::stod(r[4]);
        const double combined = std::sqrt(m.mcse * m.mcse + mcse * mcse);
        EXPECT_NEAR(m.mean, std::stod(r[2]), 4 * combined);
        // The SD's standard error of a near-normal posterior is about the
        // mean's over sqrt 2.
        EXPECT_NEAR(m.sd, std::stod(r[3]), 4 * combined / std::sqrt(2.0) + 0.02 * m.sd);
      }
    }
  }
}

TEST_F(LogitSamplerTest, MixedLogitRecoversWhatBayesmRecovers) {
  // bayesm's mu is the fixed coefficients here (the subjects' coefficients are centred at 0);
  // both use the prior nu = q + 3, V = nu I of the covariance.
  const auto ref = test::reference_rows("mixed_posterior.csv");
  ASSERT_EQ(ref.size(), 5u);
  for (const char *algorithm : {"gamerman", "rwm ntu=100 maxtune=4"}) {
    SCOPED_TRACE(algorithm);
    const auto rows =
        sample(test::data_file("mixed_sets.csv"),
               {std::string("proc kestran data=d seed=5 nbi=500 nmc=3000 nthreads=1 algorithm=") + algorithm,
                "class set id", "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id type=un"});
    ASSERT_EQ(rows.size(), 3000u);
    ASSERT_EQ(rows[0].size(), 1u + 2 + 3 + 2 * 250);
    for (size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(ref[k][0]);
      const double want = std::stod(ref[k][2]);
      EXPECT_NEAR(moments(rows, k + 1).mean, want, 0.1 * std::fabs(want) + 0.02);
    }
  }
}

TEST_F(LogitSamplerTest, ThinningKeepsEveryThirdDrawAndSeedsReproduce) {
  const std::vector<std::string> statements = {"proc kestran data=d seed=99 nbi=10 nmc=5000 thin=3 nthreads=4",
                                               "class set", "model choice = x1 x2 / choiceset=(set)"};
  const auto a = sample(test::data_file("mnl_sets.csv"), statements);
  ASSERT_EQ(a.size(), 1667u);
  EXPECT_EQ(a.front()[0], 11);
  EXPECT_EQ(a[1][0], 14);
  EXPECT_EQ(a.back()[0], 11 + 3 * 1666);
  const auto b = sample(test::data_file("mnl_sets.csv"), statements);
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)), 0) << i;
  // The random-walk sampler with its tuning reproduces as well.
  std::vector<std::string> rwm = statements;
  rwm[0] += " algorithm=rwm ntu=200";
  const auto c = sample(test::data_file("mnl_sets.csv"), rwm);
  const auto d = sample(test::data_file("mnl_sets.csv"), rwm);
  ASSERT_EQ(c.size(), 1667u);
  ASSERT_EQ(c.size(), d.size());
  for (size_t i = 0; i < c.size(); ++i)
    ASSERT_EQ(std::memcmp(c[i].data(), d[i].data(), c[i].size() * sizeof(double)), 0) << i;
}

TEST_F(LogitSamplerTest, LogLikeColumnsHoldTheLogLikelihoodOfTheDraw) {
  const auto rows = sample(test::data_file("mnl_sets.csv"), {"proc kestran data=d seed=3 nmc=20 nbi=0 logpost",
                                                             "class set", "model choice = x1 x2 / choiceset=(set)"});
  ASSERT_EQ(rows.size(), 20u);
  ASSERT_GE(rows[0].size(), 5u);
  // At b = (0.8, -1.2), near the mode, R's clogit gives -261.45; the draws lie
  // a little below.
  for (const auto &r : rows) {
    EXPECT_LT(r[3], -261);
    EXPECT_GT(r[3], -275);
    EXPECT_LT(r[4], r[3]);  // the N(0, 100) prior is below 1 everywhere
  }
}

TEST_F(LogitSamplerTest, TuningScaleRule) {
  // No acceptance: ln(a)/ln(0.002); all accepted: ln(a)/ln(0.8); otherwise the
  // quantile ratio. The values are R's log(0.234)/log(0.002) and
  // log(0.234)/log(0.8) (0.2337 and 6.509 rounded).
  EXPECT_NEAR(ch_smp_tune_scale(0.234, 0, 100, 100, 1), 0.23371291328783705, 1e-14);
  EXPECT_NEAR(ch_smp_tune_scale(0.234, 1, 0, 100, 1), 6.5089676805369772, 1e-13);
  EXPECT_NEAR(ch_smp_tune_scale(0.45, 0, 50, 50, 2), 2 * std::log(0.45) / std::log(0.002), 1e-12);
  // qnorm(0.117) / qnorm(0.05) of R.
  EXPECT_NEAR(ch_smp_tune_scale(0.234, 0.1, 90, 100, 1), 0.72354039435238748, 1e-13);
  EXPECT_EQ(ch_smp_auto_target(1), 0.45);
  EXPECT_EQ(ch_smp_auto_target(2), 0.35);
  EXPECT_EQ(ch_smp_auto_target(4), 0.35);
  EXPECT_EQ(ch_smp_auto_target(5), 0.234);
}

TEST_F(LogitSamplerTest, RefreshMixesTheEstimateOrKeepsTheOldCovariance) {
  std::vector<double> factor(3), cov = {2, 0.5, 1}, backup(3), diag(2), sum(2), cross = {9, 3, 18}, current(2);
  TuningBlock b{2,          10,           factor.data(), cov.data(),     backup.data(), diag.data(),
                sum.data(), cross.data(), 0.75,          current.data(), 1e-8};
  EXPECT_EQ(ch_smp_refresh_proposal_cov(&b), 0);
  // 0.75 S/9 + 0.25 V.
  EXPECT_DOUBLE_EQ(cov[0], 0.75 + 0.5);
  EXPECT_DOUBLE_EQ(cov[1], 0.25 + 0.125);
  EXPECT_DOUBLE_EQ(cov[2], 1.5 + 0.25);
  EXPECT_NEAR(factor[0], std::sqrt(1.25), 1e-15);
  // A mixture that is not positive definite leaves the old covariance and its
  // factor.
  cov = {1, 0, 1};
  cross = {9, 90, 9};
  EXPECT_EQ(ch_smp_refresh_proposal_cov(&b), 0);
  EXPECT_EQ(cov, (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(factor, (std::vector<double>{1, 0, 1}));
}

TEST_F(LogitSamplerTest, WishartDrawHasTheMomentsOfRWishart) {
  // E W = df V and Var W_ij = df (V_ij^2 + V_ii V_jj), the moments rWishart's
  // draws have.
  const int q = 3;
  const double df = 7;
  const std::vector<double> V = {2.0, 0.3, 1.0, -0.2, 0.1, 0.5};
  test::StepCapture r = run(
      test::data_file("mnl_sets.csv"),
      {"proc kestran data=d seed=1", "class set", "model choice = x1 x2 / choiceset=(set)"}, [&](ChoiceRunContext *) {
        ChoiceRandomStream *s = ch_rng_create(123);
        ASSERT_NE(s, nullptr);
        std::vector<double> out(q * q), work(q * (q + 1) + q * q);
        WishartDrawRecord rec{};
        rec.output = out.data();
        rec.df = df;
        rec.scale = V.data();
        rec.mode = 1;
        rec.order = q;
        rec.work = work.data();
        rec.stream = s;
        const int draws = 40000;
        std::vector<double> sum(q * q, 0), sum2(q * q, 0);
        for (int d = 0; d < draws; ++d) {
          ASSERT_EQ(ch_cov_draw_wishart(&rec), 0);
          for (int k = 0; k < q * q; ++k) sum[k] += out[k], sum2[k] += out[k] * out[k];
          ASSERT_EQ(out[1], out[q]);
        }
        for (int i = 0; i < q; ++i)
          for (int j = 0; j < q; ++j) {
            const double vij = V[pk_offset(std::max(i, j), std::min(i, j))];
            const double vii = V[pk_offset(i, i)], vjj = V[pk_offset(j, j)];
            const double var = df * (vij * vij + vii * vjj);
            const double m = sum[i * q + j] / draws;
            EXPECT_NEAR(m, df * vij, 4 * std::sqrt(var / draws)) << i << j;
            const double v = sum2[i * q + j] / draws - m * m;
            EXPECT_NEAR(v, var, 0.05 * var) << i << j;
          }
        // Mode 2 is df V without a draw; bad requests are refused.
        rec.mode = 2;
        ASSERT_EQ(ch_cov_draw_wishart(&rec), 0);
        EXPECT_DOUBLE_EQ(out[0], 14);
        EXPECT_DOUBLE_EQ(out[2 * q + 1], 0.7);
        EXPECT_DOUBLE_EQ(out[1 * q + 2], 0.7);
        rec.mode = 3;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 3000);
        rec.mode = 1;
        rec.df = 1.5;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        rec.df = NAN;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        const std::vector<double> singular = {1, 1, 1, 0, 0, 1};
        rec.df = 5;
        rec.scale = singular.data();
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        // df = q - 1 is accepted and gives a singular draw.
        rec.scale = V.data();
        rec.df = q - 1;
        ASSERT_EQ(ch_cov_draw_wishart(&rec), 0);
        const double det = out[0] * (out[4] * out[8] - out[5] * out[7]) - out[1] * (out[3] * out[8] - out[5] * out[6]) +
                           out[2] * (out[3] * out[7] - out[4] * out[6]);
        EXPECT_NEAR(det, 0, 1e-9 * (std::fabs(out[0] * out[4] * out[8]) + 1));
        ch_rng_destroy(s);
      });
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
}

}  // namespace
}  // namespace zyl
