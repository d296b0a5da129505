// The logit sampler: the Gamerman proposal against one Newton step of R,
// posterior moments against bayesm and MCMCpack, the Wishart draw's moments,
// the tuning's scale rule and covariance refresh, thinning and reproducibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "choice/logit_passes.h"
#include "choice/logit_sampler.h"
#include "choice/probit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/random_hyper.h"
#include "choice/random_updates.h"
#include "choice/stages.h"
#include "choice/wishart.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "model_capture.h"
#include "sample_rows.h"
#include "numerics/packed_kernels.h"
#include "platform/rdv.h"

namespace zyl {
namespace {


// The body runs in place of the sampler, with the group set up as the sampler
// would find it.
std::function<void(ChoiceRunContext *)> g_body_logit_sampler;
// Set while a body is running. A body may call ch_smp_run_logit itself, as sample() does, and the
// hook must then let that inner call through instead of starting the body again.
bool g_inside = false;
// Answers 0 for any stage but smp_run_logit, for a nested call and when no body is set, so the
// program carries on as usual. Otherwise it runs the body and returns kChoiceStageSkip. A failed
// ASSERT in a body leaves that lambda alone, so control still comes back here and g_inside is
// cleared.
int32_t hook_logit_sampler(const char *stage, ChoiceRunContext *ctx, int32_t) {
  if (std::string(stage) != "smp_run_logit" || g_inside || !g_body_logit_sampler) return 0;
  g_inside = true;
  g_body_logit_sampler(ctx);
  g_inside = false;
  return kChoiceStageSkip;
}

using test::Moments;
using test::moments;
using test::table_rows;

// Fixture that diverts the sampler stage into a test's own lambda. run() stores the lambda and
// executes the statements, the hook calls it with the live context, and sample() is the common
// case where the lambda runs the real sampler and copies its rows.
class LogitSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    // The hook and the stored body are process-wide, so each test installs the hook here and
    // TearDown clears both. Otherwise a body whose captured locals are gone could be called from a
    // later test.
    ch_set_stage_hook(&hook_logit_sampler);
  }
  void TearDown() override {
    ch_set_stage_hook(nullptr);
    g_body_logit_sampler = nullptr;
  }
  // Writes the data as d.csv, the table the statements name with data=d, then executes the
  // statements with the body in place. The body may capture the caller's locals by reference
  // because it is dropped again before this returns.
  test::StepCapture run(const std::string &data, const std::vector<std::string> &statements,
                        std::function<void(ChoiceRunContext *)> body) {
    work_.write("d.csv", data);
    g_body_logit_sampler = std::move(body);
    test::StepCapture r = test::run_readers(statements);
    g_body_logit_sampler = nullptr;
    return r;
  }
  // Runs the sampler and hands back its kept rows.
  std::vector<std::vector<double>> sample(const std::string &data, const std::vector<std::string> &statements,
                                          int32_t *code = nullptr) {
    std::vector<std::vector<double>> rows;
    // Starts at -1 so that a step which ends before reaching the sampler cannot be taken for a
    // sampler that returned 0.
    int32_t result = -1;
    test::StepCapture r = run(data, statements, [&](ChoiceRunContext *ctx) {
      result = ch_smp_run_logit(ctx);
      // The rows are copied inside the body, where the context pointer is in hand. It is not kept
      // for use after the step.
      rows = table_rows(ctx);
    });
    // The sampler's own return code goes to a caller that asks for it, while the code of the whole
    // step is checked here in every case. That check is not fatal, so callers assert the number of
    // rows before they index into them.
    if (code) *code = result;
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    return rows;
  }
  test::WorkFolder work_;
};

TEST_F(LogitSamplerTest, GamermanProposalIsOneNewtonStepOfR) {
  const auto ref = test::reference_rows("newton_step.csv");
  // One reference row for each data file, in the order of the array below: the loop index picks
  // both.
  ASSERT_EQ(ref.size(), 2u);
  const char *files[] = {"binary_sets.csv", "mnl_sets.csv"};
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(files[c]);
    std::vector<double> mean, cov;
    test::StepCapture r = run(test::data_file(files[c]),
                              {"proc kestran data=d seed=1 nthreads=3", "class set",
                               "model choice = x1 x2 / choiceset=(set) coeffprior=normal(var=1e12)"},
                              [&](ChoiceRunContext *ctx) {
                                // The body stands in for the sampler, so it has to do the setup
                                // itself before it touches sampler_work, and release it at the
                                // end.
                                ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                                LogitSamplerWork *w = ctx->sampler_work;
                                auto *spec = ctx->model_spec;
                                std::vector<double> b(static_cast<size_t>(w->total) + 1, 0.0);
                                // The expansion point of the step is (0.5, -1). The result depends
                                // on it, so it must be the point the reference file was computed
                                // at. The prior variance of 1e12 adds a precision of just 1e-12,
                                // which leaves the likelihood's own Newton step.
                                b[0] = 0.5;
                                b[1] = -1;
                                ASSERT_EQ(ch_smp_iwls_current(ctx, b.data()), 0);
                                // Both results are copied out before the release below. The
                                // covariance is a packed lower triangle, so two coefficients give
                                // three numbers: (1,1), (2,1) and (2,2).
                                mean.assign(w->current_mean, w->current_mean + 2);
                                cov.assign(w->current_cov, w->current_cov + 3);
                                (void)spec;
                                ch_smp_logit_release(ctx);
                              });
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(mean.size(), 2u);
    // Column 0 of the reference row is not used. Columns 1 and 2 are the mean and columns 3 to 5
    // the packed covariance, which is why the covariance is compared from want[2] on.
    const std::vector<double> want = {std::stod(ref[c][1]), std::stod(ref[c][2]), std::stod(ref[c][3]),
                                      std::stod(ref[c][4]), std::stod(ref[c][5])};
    EXPECT_NEAR(mean[0], want[0], 1e-8);
    EXPECT_NEAR(mean[1], want[1], 1e-8);
    // The tolerance is relative, with a small absolute floor so that an entry near zero does not
    // demand an exact match.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(cov[k], want[2 + k], 1e-9 * std::fabs(want[2 + k]) + 1e-12) << k;
  }
}

// Both algorithms must reach the same posterior, so each is held against the same reference rows.
// A row holds the source, the coefficient name, the mean, the SD and the Monte Carlo standard
// error of the mean.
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
      // Column 0 of a kept row is the iteration number, so coefficient k is in column k + 1.
      const Moments m = moments(rows, k + 1);
      for (const auto &r : ref) {
        if (r[1] != (k == 0 ? "x1" : "x2")) continue;
        SCOPED_TRACE(r[0] + " " + r[1]);
        const double mcse = std::stod(r[4]);
        // The two chains are independent, so their error variances add. Standard errors of 0.003
        // and 0.004 combine to 0.005, and the mean may then differ by 0.02.
        const double combined = std::sqrt(m.mcse * m.mcse + mcse * mcse);
        EXPECT_NEAR(m.mean, std::stod(r[2]), 4 * combined);
        // The SD's standard error of a near-normal posterior is about the
        // mean's over sqrt 2.
        EXPECT_NEAR(m.sd, std::stod(r[3]), 4 * combined / std::sqrt(2.0) + 0.02 * m.sd);
      }
    }
  }
}

// RESTRICT: a bound, an interval and an ordering, under the default algorithm (switched to the
// random walk) and the random walk itself. Every kept draw keeps the restriction, the chain moves,
// and its moments agree with the draws of a long unrestricted bayesm chain that satisfy the
// restriction (restrict_reference.R).
TEST_F(LogitSamplerTest, RestrictedChainsFollowTheTruncatedPosterior) {
  const auto ref = test::reference_rows("restrict_posterior.csv");
  // Three cases with three coefficients each. The loop further down picks the rows of a case by
  // the name in column 0, so the names in the table below must match those in the reference file.
  ASSERT_EQ(ref.size(), 9u);
  struct Case {
    const char *name;
    std::vector<std::string> restrictions;
    std::function<bool(const std::vector<double> &)> holds;  // price, brand A, brand B
  };
  // The statements go to the program and the lambda states the same restriction on the drawn
  // values, so the two must be changed together. The ordering case expects the second brand's
  // coefficient to be above the first's.
  const std::vector<Case> cases = {
      {"upper", {"restrict price 1 < -0.7"}, [](const std::vector<double> &b) { return b[0] < -0.7; }},
      {"interval",
       {"restrict brand 1 0 > 0.2", "restrict brand 1 0 < 0.4"},
       [](const std::vector<double> &b) { return b[1] > 0.2 && b[1] < 0.4; }},
      {"ordering", {"restrict brand 1 2"}, [](const std::vector<double> &b) { return b[2] > b[1]; }},
  };
  // The empty string leaves the algorithm option out, which tests the default choice under a
  // restriction.
  for (const char *algorithm : {"", " algorithm=rwm"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + algorithm);
      std::vector<std::string> statements = {std::string("proc kestran data=d seed=31 nbi=500 nmc=8000") + algorithm,
                                             "class set brand", "model choice = price brand / choiceset=(set)"};
      statements.insert(statements.end(), c.restrictions.begin(), c.restrictions.end());
      const auto rows = sample(test::data_file("restrict_sets.csv"), statements);
      ASSERT_EQ(rows.size(), 8000u);
      // A rejected candidate repeats the previous draw, so the number of different price values
      // measures how often the chain moved. With 8000 rows more than 800 different values are
      // required, which a chain stuck at the boundary would not give.
      std::map<double, int> distinct;
      for (const auto &row : rows) {
        // Takes columns 1 to 3, skipping the iteration number, so that b[0] is price and b[1] and
        // b[2] are the brands, as the lambdas expect.
        const std::vector<double> b(row.begin() + 1, row.begin() + 4);
        ASSERT_TRUE(c.holds(b)) << "draw " << row[0] << ": " << b[0] << " " << b[1] << " " << b[2];
        distinct[b[0]] += 1;
      }
      EXPECT_GT(distinct.size(), rows.size() / 10) << "the chain hardly moves";
      for (const auto &r : ref) {
        if (r[0] != c.name) continue;
        // The reference file counts coefficients from 1, which is also their column in a kept row,
        // so no offset is added here.
        const size_t k = std::stoul(r[1]);
        SCOPED_TRACE("coefficient " + r[1]);
        const Moments m = moments(rows, k);
        const double combined = std::sqrt(m.mcse * m.mcse + std::pow(std::stod(r[4]), 2));
        EXPECT_NEAR(m.mean, std::stod(r[2]), 4 * combined);
        // The extra 5 percent of the SD allows for a truncated posterior being far from normal,
        // where the normal-theory error of an SD is a rough guide.
        EXPECT_NEAR(m.sd, std::stod(r[3]), 4 * combined / std::sqrt(2.0) + 0.05 * m.sd);
      }
    }
  }
}

TEST_F(LogitSamplerTest, MixedLogitRecoversWhatBayesmRecovers) {
  // bayesm's mu is the fixed coefficients here (the subjects' coefficients are centred at 0);
  // both use the prior nu = q + 3, V = nu I of the covariance.
  const auto ref = test::reference_rows("mixed_posterior.csv");
  ASSERT_EQ(ref.size(), 5u);
  // The second entry carries further options after the algorithm name. It works because the text
  // is appended at the very end of the proc statement.
  for (const char *algorithm : {"gamerman", "rwm ntu=100 maxtune=4"}) {
    SCOPED_TRACE(algorithm);
    const auto rows =
        sample(test::data_file("mixed_sets.csv"),
               {std::string("proc kestran data=d seed=5 nbi=500 nmc=3000 nthreads=1 algorithm=") + algorithm,
                "class set id", "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id type=un"});
    ASSERT_EQ(rows.size(), 3000u);
    // The iteration number, 2 fixed coefficients, 3 packed covariance elements and 2 coefficients
    // for each of 250 subjects.
    ASSERT_EQ(rows[0].size(), 1u + 2 + 3 + 2 * 250);
    // The reference rows follow the order of the first five parameter columns, the two fixed
    // coefficients and then the three covariance elements, so row k is compared with column k + 1.
    for (size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(ref[k][0]);
      const double want = std::stod(ref[k][2]);
      // A plain band of 10 percent plus 0.02 and not a multiple of the Monte Carlo error: a
      // reference value of -1 may be missed by 0.12. The constant keeps the band usable for a
      // covariance near zero.
      EXPECT_NEAR(moments(rows, k + 1).mean, want, 0.1 * std::fabs(want) + 0.02);
    }
  }
}

TEST_F(LogitSamplerTest, ThinningKeepsEveryThirdDrawAndSeedsReproduce) {
  const std::vector<std::string> statements = {"proc kestran data=d seed=99 nbi=10 nmc=5000 thin=3 nthreads=4",
                                               "class set", "model choice = x1 x2 / choiceset=(set)"};
  const auto a = sample(test::data_file("mnl_sets.csv"), statements);
  // Iterations 11 to 5010 follow the burn-in of 10. Keeping the first and then every third gives
  // 11, 14, ..., 5009, which is 5000 / 3 rounded up, or 1667 rows.
  ASSERT_EQ(a.size(), 1667u);
  EXPECT_EQ(a.front()[0], 11);
  EXPECT_EQ(a[1][0], 14);
  EXPECT_EQ(a.back()[0], 11 + 3 * 1666);
  const auto b = sample(test::data_file("mnl_sets.csv"), statements);
  ASSERT_EQ(b.size(), a.size());
  // The rows are compared byte for byte and not within a tolerance: with the same seed and thread
  // count, four threads must give the same last bit on a second run.
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)), 0) << i;
  // The random-walk sampler with its tuning reproduces as well.
  std::vector<std::string> rwm = statements;
  // The option is added to the proc statement, the first of the list. Seed, thinning and threads
  // stay as they are above.
  rwm[0] += " algorithm=rwm ntu=200";
  const auto c = sample(test::data_file("mnl_sets.csv"), rwm);
  const auto d = sample(test::data_file("mnl_sets.csv"), rwm);
  ASSERT_EQ(c.size(), 1667u);
  ASSERT_EQ(c.size(), d.size());
  for (size_t i = 0; i < c.size(); ++i)
    ASSERT_EQ(std::memcmp(c[i].data(), d[i].data(), c[i].size() * sizeof(double)), 0) << i;
}

// The conditional-logit log likelihood of mnl_sets.csv at b = (b1, b2), computed here from the data
// file: the sum over sets of the chosen utility less the log of the sum of exp(utility).
double mnl_sets_loglik(double b1, double b2) {
  // Grouped by the set's label, so a set's rows need not be adjacent in the file. Column 0 is the
  // set, column 1 the choice and columns 2 and 3 are the two attributes.
  std::map<std::string, std::vector<std::pair<double, bool>>> sets;  // utility, chosen
  for (const auto &cells : test::reference_rows("mnl_sets.csv"))
    sets[cells[0]].push_back({b1 * std::stod(cells[2]) + b2 * std::stod(cells[3]), cells[1] == "1"});
  double loglik = 0;
  for (const auto &[set, alternatives] : sets) {
    // The largest utility is taken out before exp so that large values cannot overflow. For
    // utilities 1000 and 999 the sum is 1 + exp(-1) = 1.368, and choosing the first adds 1000 -
    // 1000 - log(1.368) = -0.313. A set is taken to have exactly one chosen alternative: with
    // none, the utility 0 would count as the chosen one.
    double top = -INFINITY, chosen = 0;
    for (const auto &[u, c] : alternatives) {
      top = std::max(top, u);
      if (c) chosen = u;
    }
    double sum = 0;
    for (const auto &[u, c] : alternatives) sum += std::exp(u - top);
    loglik += chosen - top - std::log(sum);
  }
  return loglik;
}

TEST_F(LogitSamplerTest, LogLikeColumnsHoldTheLogLikelihoodOfTheDraw) {
  // Near the mode R's clogit gives -261.45 at b = (0.8, -1.2): the recomputation agrees with it.
  EXPECT_NEAR(mnl_sets_loglik(0.8, -1.2), -261.45, 0.005);
  // With nbi=0 the rows start at the first iteration, so the stored likelihood is checked from the
  // beginning of the chain and not just once it has settled. The logpost option asks for the two
  // extra columns.
  const auto rows = sample(test::data_file("mnl_sets.csv"), {"proc kestran data=d seed=3 nmc=20 nbi=0 logpost",
                                                             "class set", "model choice = x1 x2 / choiceset=(set)"});
  ASSERT_EQ(rows.size(), 20u);
  // The iteration, two coefficients, LogLike in column 3 and LogPost in column 4.
  ASSERT_GE(rows[0].size(), 5u);
  // Every stored draw's LogLike is the log likelihood at that draw's coefficients, and LogPost adds
  // the default N(0, 100) prior of each coefficient.
  std::set<double> distinct;
  for (const auto &r : rows) {
    SCOPED_TRACE(r[0]);
    const double loglik = mnl_sets_loglik(r[1], r[2]);
    // The recomputation shares no code with the sampler and adds its terms in its own order, so
    // the match is to a relative 1e-10 and not exact.
    EXPECT_NEAR(r[3], loglik, 1e-10 * std::fabs(loglik));
    // Two normal densities with variance 100: each gives -log(2 pi 100) / 2 - b^2 / 200, and the
    // two halves of the logarithm add up to a whole one. At (0.8, -1.2) this is -6.443 - 0.0104,
    // about -6.453.
    const double prior = -std::log(2 * M_PI * 100) - (r[1] * r[1] + r[2] * r[2]) / 200;
    EXPECT_NEAR(r[4], loglik + prior, 1e-10 * std::fabs(loglik));
    distinct.insert(r[3]);
  }
  // The chain moved: the check saw more than one point.
  EXPECT_GT(distinct.size(), 5u);
}

// The IWLS pass's record holds a packed n x n Hessian: from about 23,000 coefficients it is over
// 2 GiB, and its size must come out as such (the pass is then refused), not wrapped to 32 bits.
TEST(LogitPassRecords, SizesOfLargeModelsDoNotWrap) {
  // The packed triangle alone has 23200 * 23201 / 2 = 269,131,600 doubles, or 2,153,052,800 bytes,
  // just above INT32_MAX = 2,147,483,647.
  EXPECT_GT(ch_smp_iwls_record_bytes(23200, 3), int64_t{INT32_MAX});
  // Here the triangle takes 6,400,160,000 bytes. Cut to 32 bits that would be 2,105,192,704, a
  // positive and plausible size, so a check for a negative result would not notice the wrap.
  EXPECT_GT(ch_smp_iwls_record_bytes(40000, 3), int64_t{1} << 32);
  // The largest coefficient count that fits an int32_t, so the size has to be worked out in 64
  // bits from the start.
  EXPECT_GT(ch_smp_loglik_record_bytes(INT32_MAX), int64_t{INT32_MAX});
}

// A pass folds every partition's record into the first: a failure must survive any number of
// failed or good partitions folded after it (a sum of the flags came back to 0 at 256).
TEST(PassRecordFolds, AFailureSurvivesTheFold) {
  // The folds take untyped records, so one loop can drive all four. The offset tells where each
  // record type keeps its failure byte.
  struct Case {
    const char *name;
    void (*reduce)(void *, void *);
    size_t failure;  // the flag's offset
  };
  const Case cases[] = {
      {"IWLS sums", ch_smp_reduce_iwls_sums, offsetof(IwlsPassRecord, failure)},
      {"log likelihood", ch_smp_reduce_loglik, offsetof(LoglikPassRecord, failure)},
      {"probit coefficients", ch_smp_reduce_probit_coeff, offsetof(ProbitSumsRecord, failure)},
      {"probit covariance", ch_smp_reduce_probit_cov, offsetof(ProbitSumsRecord, failure)},
  };
  for (const Case &c : cases) {
    // Case 0 folds a failed source into a good destination 256 times, enough for a one-byte sum to
    // wrap to 0. Case 1 starts from a failed destination and folds good sources into it, which
    // would clear a flag that is merely overwritten.
    for (int good = 0; good < 2; ++good) {
      // Order 0: the records hold no sums, only their flags.
      std::vector<double> destination(16, 0.0), source(16, 0.0);
      // Doubles serve as the storage to give the record suitable alignment. The flag is reached as
      // a single byte at its offset, with everything else left at zero.
      auto flag = [&c](std::vector<double> &v) { return reinterpret_cast<uint8_t *>(v.data()) + c.failure; };
      *flag(destination) = good ? 1 : 0;
      *flag(source) = good ? 0 : 1;
      for (int i = 0; i < 256; ++i) c.reduce(destination.data(), source.data());
      EXPECT_NE(*flag(destination), 0) << c.name << (good ? ": good ones after a failed one" : ": 256 failed");
    }
  }
}

TEST_F(LogitSamplerTest, TuningScaleRule) {
  // No acceptance: ln(a)/ln(0.002); all accepted: ln(a)/ln(0.8); otherwise qnorm(a/2)/qnorm(r/2).
  // Values of R: log(0.234)/log(0.002), log(0.234)/log(0.8), qnorm(0.117)/qnorm(0.25),
  // qnorm(0.117)/qnorm(0.05), log(0.45)/log(0.002), qnorm(0.175)/qnorm(0.25).
  struct Case {
    // The rate and the counts describe the same phase, so rate = 1 - rejections / draws must hold
    // in each row, as in 0.1 with 90 rejections in 100 draws. The old scale multiplies the result.
    double target, rate, rejections, draws, scale, want;
  };
  // The limiting rates have rules of their own because qnorm(r/2) is infinite at r = 0 and zero at
  // r = 1. For the target 0.234 a phase without any acceptance shrinks the scale to 0.234 of its
  // value, and one that accepts everything enlarges it 6.5 times.
  const Case cases[] = {
      {0.234, 0, 100, 100, 1, 0.233712913287837},   {0.234, 1, 0, 100, 1, 6.508967680536977},
      {0.234, 0.5, 50, 100, 1, 1.764471649199180},  {0.234, 0.1, 90, 100, 1, 0.723540394352387},
      {0.45, 0, 50, 50, 2, 2 * 0.128488825614040},  {0.35, 0.5, 10, 20, 3, 3 * 1.385624156337119},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(ch_smp_tune_scale(c.target, c.rate, c.rejections, c.draws, c.scale), c.want, 1e-12 * c.want)
        << c.target << " " << c.rate;
  struct Target {
    int32_t order;
    double want;
  };
  // The orders sit on both sides of each change: 0.45 for one coefficient, 0.35 from two to four
  // and 0.234 from five on.
  for (const Target &t : {Target{1, 0.45}, Target{2, 0.35}, Target{4, 0.35}, Target{5, 0.234}, Target{17, 0.234}})
    EXPECT_EQ(ch_smp_auto_target(t.order), t.want) << t.order;
}

TEST_F(LogitSamplerTest, RefreshMixesTheEstimateOrKeepsTheOldCovariance) {
  // Matrices are packed lower triangles of order 2. The sums are zero, so the cross products need
  // no correction for the mean, and with 10 draws the divisor is 9: {9, 3, 18} becomes the
  // estimate {1, 1/3, 2}.
  std::vector<double> factor(3), cov = {2, 0.5, 1}, backup(3), diag(2), sum(2), cross = {9, 3, 18}, current(2);
  // The block holds raw pointers into these vectors, so they must outlive it and must not be
  // reallocated. The later assignments to cov and cross have the same length and keep the storage.
  TuningBlock b{2,          10,           factor.data(), cov.data(),     backup.data(), diag.data(),
                sum.data(), cross.data(), 0.75,          current.data(), 1e-8};
  EXPECT_EQ(ch_smp_refresh_proposal_cov(&b), 0);
  // 0.75 S/9 + 0.25 V.
  EXPECT_DOUBLE_EQ(cov[0], 0.75 + 0.5);
  // The off-diagonal element is 0.75 * 1/3 + 0.25 * 0.5 = 0.375.
  EXPECT_DOUBLE_EQ(cov[1], 0.25 + 0.125);
  EXPECT_DOUBLE_EQ(cov[2], 1.5 + 0.25);
  // The first element of a Cholesky factor is the root of the first diagonal element, so this
  // shows that the factor belongs to the mixed matrix and not to the old one.
  EXPECT_NEAR(factor[0], std::sqrt(1.25), 1e-15);
  // A mixture that is not positive definite leaves the old covariance and its
  // factor.
  cov = {1, 0, 1};
  // The estimate is now {1, 10, 1} and the mixture with the identity {1, 7.5, 1}, whose
  // determinant 1 - 56.25 is negative. The refresh still returns 0, because keeping the old
  // covariance is a normal outcome and not an error.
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
  // Packed by rows of the lower triangle: V11; V21, V22; V31, V32, V33. The covariance V31 is
  // negative, so a lost sign would show in the means.
  const std::vector<double> V = {2.0, 0.3, 1.0, -0.2, 0.1, 0.5};
  // The model is just a vehicle here: the body ignores its context and uses the step to run inside
  // the environment the sampler would have.
  test::StepCapture r = run(
      test::data_file("mnl_sets.csv"),
      {"proc kestran data=d seed=1", "class set", "model choice = x1 x2 / choiceset=(set)"}, [&](ChoiceRunContext *) {
        ChoiceRandomStream *s = ch_rng_create(123);
        ASSERT_NE(s, nullptr);
        // The output is a full q x q square, while the scale is packed. The work array has q(q+1)
        // + q^2 elements, 21 for q = 3, and must grow with the order.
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
          // The two triangles must be equal to the last bit, as for a mirrored value, and not
          // merely close.
          ASSERT_EQ(out[1], out[q]);
        }
        for (int i = 0; i < q; ++i)
          for (int j = 0; j < q; ++j) {
            // The packed offset is taken with the row not smaller than the column, so the indices
            // are ordered first. The loop covers the full square and so checks the upper triangle
            // of the output as well.
            const double vij = V[pk_offset(std::max(i, j), std::min(i, j))];
            const double vii = V[pk_offset(i, i)], vjj = V[pk_offset(j, j)];
            const double var = df * (vij * vij + vii * vjj);
            const double m = sum[i * q + j] / draws;
            // Four standard errors of a mean over the draws. For the first element the variance is
            // 7 * (4 + 4) = 56, the standard error sqrt(56 / 40000) = 0.037, and the mean must lie
            // within 0.15 of 14.
            EXPECT_NEAR(m, df * vij, 4 * std::sqrt(var / draws)) << i << j;
            const double v = sum2[i * q + j] / draws - m * m;
            EXPECT_NEAR(v, var, 0.05 * var) << i << j;
          }
        // Mode 2 is df V without a draw; bad requests are refused.
        rec.mode = 2;
        ASSERT_EQ(ch_cov_draw_wishart(&rec), 0);
        // df V with df = 7: 7 * 2.0 = 14 on the diagonal and 7 * 0.1 = 0.7 for V32, checked in
        // both triangles.
        EXPECT_DOUBLE_EQ(out[0], 14);
        EXPECT_DOUBLE_EQ(out[2 * q + 1], 0.7);
        EXPECT_DOUBLE_EQ(out[1 * q + 2], 0.7);
        // An unknown mode has a code of its own, 3000, while a bad df or scale gives 1.
        rec.mode = 3;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 3000);
        rec.mode = 1;
        // The smallest df accepted for order 3 is q - 1 = 2, so 1.5 is refused. A NaN has to be
        // refused too, although a plain df < q - 1 is false for it.
        rec.df = 1.5;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        rec.df = NAN;
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        // The leading 2 x 2 block is all ones, so the second pivot of its factorisation is 0. The
        // df is set back to 5 first, which leaves the scale as the one reason for the refusal.
        const std::vector<double> singular = {1, 1, 1, 0, 0, 1};
        rec.df = 5;
        rec.scale = singular.data();
        EXPECT_EQ(ch_cov_draw_wishart(&rec), 1);
        // df = q - 1 is accepted and gives a singular draw.
        rec.scale = V.data();
        rec.df = q - 1;
        ASSERT_EQ(ch_cov_draw_wishart(&rec), 0);
        // The determinant, expanded along the first row. With df = 2 the draw has rank 2, so it
        // vanishes up to rounding, measured against the product of the diagonal elements.
        const double det = out[0] * (out[4] * out[8] - out[5] * out[7]) - out[1] * (out[3] * out[8] - out[5] * out[6]) +
                           out[2] * (out[3] * out[7] - out[4] * out[6]);
        EXPECT_NEAR(det, 0, 1e-9 * (std::fabs(out[0] * out[4] * out[8]) + 1));
        ch_rng_destroy(s);
      });
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
}

// Subjects 101..140, two sets of three alternatives each, with a subject covariate z; z and the
// fixed coefficients B follow the formulas of hyper_reference.R.
double hyper_z(int i) { return ((i * 37) % 17) / 8.0 - 1; }
std::string hyper_sets() {
  std::string data = "id,set,choice,x1,x2,z\n";
  int set = 0;
  for (int i = 1; i <= 40; ++i)
    for (int t = 0; t < 2; ++t) {
      // The set number runs on across subjects, giving 80 different sets, so no set label is
      // shared by two subjects.
      ++set;
      // Exactly one alternative of a set is chosen, number (i + t) % 3. For i = 1, t = 0 that is k
      // = 1, with x1 = 0 * 0.4 - 0.8 = -0.8 and x2 = 2 * 0.3 - 0.9 = -0.3. The value of z depends
      // on i alone and is thus the same in all six rows of a subject.
      for (int k = 0; k < 3; ++k)
        data += std::to_string(100 + i) + "," + std::to_string(set) + "," + (k == (i + t) % 3 ? "1" : "0") + "," +
                std::to_string(((i * 7 + k * 3 + t) % 5) * 0.4 - 0.8) + "," +
                std::to_string(((i + k * k + 2 * t) % 7) * 0.3 - 0.9) + "," + std::to_string(hyper_z(i)) + "\n";
    }
  return data;
}

TEST_F(LogitSamplerTest, MeanRegressionDrawHasTheMomentsOfRmultireg) {
  const auto ref = test::reference_rows("hyper_moments.csv");
  // Four regression coefficients and then the three packed elements of the covariance, in the
  // order the loop below collects them.
  ASSERT_EQ(ref.size(), 7u);
  // R enters the tolerance as the number of draws behind the reference moments, so it has to match
  // the reference file.
  const int draws = 20000, R = 200000;
  std::vector<double> sum(7, 0), sum2(7, 0);
  test::StepCapture r = run(hyper_sets(),
                            {"proc kestran data=d seed=7", "class set id", "model choice = x1 x2 / choiceset=(set)",
                             "random x1 x2 / subject=id type=un remean=(z)"},
                            [&](ChoiceRunContext *ctx) {
                              ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                              LogitSamplerWork *w = ctx->sampler_work;
                              auto *spec = ctx->model_spec;
                              ASSERT_NE(w->hyper, nullptr);
                              ASSERT_EQ(w->hyper->p, 2);
                              ASSERT_EQ(w->subjects, 40);
                              // The covariates are the intercept and z, from each subject's rows.
                              for (int g = 0; g < 40; ++g) {
                                // Z holds p = 2 values for each subject in turn, the intercept
                                // first.
                                EXPECT_EQ(w->hyper->Z[2 * g], 1);
                                EXPECT_NEAR(w->hyper->Z[2 * g + 1], hyper_z(g + 1), 1e-6) << g;
                              }
                              const int32_t *counts = spec->parameter_counts;
                              ASSERT_EQ(counts[3], 4);
                              double *v = spec->current_parameters;
                              // The parameters lie in one array, block after block: the fixed
                              // coefficients, the regression coefficients, the packed covariance
                              // and then two coefficients for each subject. Each block starts
                              // where the counts of those before it end.
                              double *mean = v + counts[1], *cov = mean + counts[3], *B = cov + counts[4];
                              for (int i = 1; i <= 40; ++i) {
                                const double z = hyper_z(i);
                                // The subjects' coefficients are set once, before the loop,
                                // because the reference moments are conditional on these values.
                                // The sine and cosine terms give them a spread around the
                                // regression line, without which the covariance would have nothing
                                // to estimate.
                                B[2 * (i - 1)] = 0.5 + 0.8 * z + 0.3 * std::sin(i);
                                B[2 * (i - 1) + 1] = -1 - 0.4 * z + 0.5 * std::cos(1.7 * i);
                              }
                              for (int d = 0; d < draws; ++d) {
                                ASSERT_EQ(ch_smp_random_hyper(ctx, w, v), 0);
                                for (int k = 0; k < 7; ++k) {
                                  // The first four values come from the mean block and the last
                                  // three from the covariance block, matching the reference rows.
                                  const double x = k < 4 ? mean[k] : cov[k - 4];
                                  sum[k] += x;
                                  sum2[k] += x * x;
                                }
                              }
                              // Sigma and its inverse stay each other's inverse.
                              EXPECT_NEAR(w->random_cov[0] * w->random_precision[0] +
                                              w->random_cov[1] * w->random_precision[1],
                                          1, 1e-9);
                              ch_smp_logit_release(ctx);
                            });
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(ref[k][0]);
    const double m = sum[k] / draws, sd = std::sqrt(sum2[k] / draws - m * m);
    const double want_m = std::stod(ref[k][1]), want_sd = std::stod(ref[k][2]);
    // Both means carry sampling error, so the two variances add: sqrt(1/20000 + 1/200000) =
    // 0.0074, which allows a difference of about 3 percent of the SD.
    EXPECT_NEAR(m, want_m, 4 * want_sd * std::sqrt(1.0 / draws + 1.0 / R));
    EXPECT_NEAR(sd, want_sd, 0.04 * want_sd);
  }
}

TEST_F(LogitSamplerTest, LogPosteriorCentresEachSubjectAtItsRegressionMean) {
  // With Sigma = I only the subjects' normal terms depend on Gamma: moving Gamma from 0 to G
  // changes the log posterior by the sum of -|b_g - z_g' G|^2 / 2 + |b_g|^2 / 2.
  const double G[4] = {0.3, -0.2, 0.5, 0.1};
  double change = 0, want = 0;
  test::StepCapture r = run(hyper_sets(),
                            {"proc kestran data=d seed=7", "class set id", "model choice = x1 x2 / choiceset=(set)",
                             "random x1 x2 / subject=id type=un remean=(z)"},
                            [&](ChoiceRunContext *ctx) {
                              ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                              auto *spec = ctx->model_spec;
                              const int32_t *counts = spec->parameter_counts;
                              double *v = spec->current_parameters;
                              // B starts after both the regression coefficients and the
                              // covariance. The covariance itself is not written in this test, so
                              // the expected change relies on setup leaving it at the identity.
                              double *mean = v + counts[1], *B = mean + counts[3] + counts[4];
                              // Different values for each subject, from (-2, 1) to (1.9, -0.95),
                              // so that a subject paired with another's covariates would change
                              // the sum.
                              for (int g = 0; g < 40; ++g) B[2 * g] = 0.1 * g - 2, B[2 * g + 1] = 1 - 0.05 * g;
                              std::fill(mean, mean + 4, 0.0);
                              ctx->logpost_evaluated = 1;
                              const ChoiceSamplerWork *random = &ctx->sampler_work->random;
                              // The value at Gamma = 0. Taking the difference cancels the terms
                              // that do not involve Gamma, so the test need not know the
                              // constants.
                              const double before = ch_post_log_posterior(v, ctx, random);
                              std::copy(G, G + 4, mean);
                              change = ch_post_log_posterior(v, ctx, random) - before;
                              for (int g = 0; g < 40; ++g) {
                                const double z = hyper_z(g + 1);
                                // For the first subject z = -0.625 and b = (-2, 1), so the
                                // deviations are -2 - (0.3 - 0.3125) = -1.9875 and 1 - (-0.2 -
                                // 0.0625) = 1.2625. Its part of the change is -2.772 + 2.5 =
                                // -0.272.
                                const double d0 = B[2 * g] - (G[0] + z * G[2]), d1 = B[2 * g + 1] - (G[1] + z * G[3]);
                                want += -0.5 * (d0 * d0 + d1 * d1) + 0.5 * (B[2 * g] * B[2 * g] + B[2 * g + 1] * B[2 * g + 1]);
                              }
                              ch_smp_logit_release(ctx);
                            });
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_NEAR(change, want, 1e-6 * std::fabs(want));
}

TEST_F(LogitSamplerTest, MixedLogitWithSubjectCovariatesSamples) {
  int32_t code = -1;
  const auto rows = sample(hyper_sets(),
                           {"proc kestran data=d seed=3 nbi=50 nmc=200 thin=2", "class set id",
                            "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id type=vc remean=(z)"},
                           &code);
  EXPECT_EQ(code, 0);
  // 200 iterations thinned by 2.
  ASSERT_EQ(rows.size(), 100u);
  // Iteration, 2 fixed, 4 regression coefficients, 2 variances, 40 x 2 subject coefficients.
  ASSERT_EQ(rows[0].size(), 1u + 2 + 4 + 2 + 80);
  // The moments are tested elsewhere. This run covers the whole sampler with type=vc and
  // covariates, where a failed factorisation or division would leave a NaN or an infinity in a
  // row.
  for (const auto &row : rows)
    for (size_t k = 1; k < row.size(); ++k) ASSERT_TRUE(std::isfinite(row[k])) << k;
}

// The history tables a run delivered, by name.
std::map<std::string, host::RenderedTable> new_tables(size_t from) {
  // The list of delivered tables keeps growing, so the caller notes its size before a run and
  // passes it as the starting index. If a name occurs twice after that point, the later table
  // wins.
  std::map<std::string, host::RenderedTable> out;
  const auto &all = host::delivered_tables();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].name.find("History") != std::string::npos) out[all[i].name] = all[i];
  return out;
}

std::vector<std::string> column_names(const host::RenderedTable &t) {
  std::vector<std::string> names;
  for (const auto &c : t.columns) names.push_back(c.name);
  return names;
}

TEST_F(LogitSamplerTest, HistoryObjectsFollowTheLevelTheAlgorithmAndTheBlocks) {
  using Names = std::vector<std::string>;
  // The columns must hold for every history table of a run, not just for one. A row count of 0
  // means that the table must not be delivered at all.
  struct Case {
    const char *what;
    std::string options;
    bool random;
    Names columns;          // of every history table delivered
    size_t tuning_rows;     // 0: no TuningHistory
    size_t phase_rows;      // rows of SamplingHistory (and of BurnInHistory when burn_in)
    bool burn_in;
  };
  const Names detailed = {"Phase", "Parameter", "Block", "Scale", "AcceptRate"};
  // With subjects the brief level reports the range over the blocks, hence the Low and High
  // columns. The detailed level has a row for each block: 1 fixed block and 40 subjects give 41.
  // Without burn-in there is no BurnInHistory, and the Gamerman runs have no tuning table.
  const Case cases[] = {
      {"one block, Gamerman", "nbi=20 nmc=30 mchistory=brief", false, {"Phase", "AcceptRate"}, 0, 1, true},
      {"one block, random walk, no burn-in", "nbi=0 nmc=30 algorithm=rwm ntu=50 mintune=1 maxtune=2 mchistory=brief",
       false, {"Phase", "Scale", "AcceptRate"}, 1, 1, false},
      {"subjects, Gamerman", "nbi=5 nmc=10 mchistory=brief", true, {"Phase", "ARLow", "ARHigh"}, 0, 1, true},
      {"subjects, random walk", "nbi=5 nmc=10 algorithm=rwm ntu=20 mintune=1 maxtune=2 mchistory=brief", true,
       {"Phase", "ScaleLow", "ScaleHigh", "ARLow", "ARHigh"}, 1, 1, true},
      {"detailed", "nbi=5 nmc=10 algorithm=rwm ntu=20 mintune=1 maxtune=2 mchistory=detailed", true, detailed, 41,
       41, true},
      {"none", "nbi=5 nmc=10 mchistory=none", true, {}, 0, 0, false},
      {"not asked", "nbi=5 nmc=10", false, {}, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the run so that tables left by earlier cases are not counted.
    const size_t before = host::delivered_tables().size();
    std::vector<std::string> statements = {"proc kestran data=d seed=2 " + c.options, "class set id",
                                           "model choice = x1 x2 / choiceset=(set)"};
    if (c.random) statements.push_back("random x1 x2 / subject=id");
    // The kept rows are ignored here. The call is made for the tables it delivers, though it still
    // checks the step's code.
    sample(hyper_sets(), statements);
    const auto tables = new_tables(before);
    EXPECT_EQ(tables.count("TuningHistory"), c.tuning_rows > 0 ? 1u : 0u);
    EXPECT_EQ(tables.count("BurnInHistory"), c.burn_in ? 1u : 0u);
    EXPECT_EQ(tables.count("SamplingHistory"), c.phase_rows > 0 ? 1u : 0u);
    for (const auto &[name, t] : tables) {
      SCOPED_TRACE(name);
      EXPECT_EQ(column_names(t), c.columns);
      EXPECT_EQ(t.rows.size(), name == "TuningHistory" ? c.tuning_rows : c.phase_rows);
      ASSERT_FALSE(t.rows.empty());
      // Tuning rows carry their phase index, the others a special missing value.
      EXPECT_EQ(t.rows[0][0], name == "TuningHistory" ? "1" : ".");
    }
    if (c.columns == detailed) {
      const auto &rows = tables.at("SamplingHistory").rows;
      // The fixed block comes first as block 1 and the subjects follow, so the row at index 40 is
      // block 41, the last subject.
      EXPECT_EQ(rows[0][1], "Fixed Effects");
      EXPECT_EQ(rows[0][2], "1");
      EXPECT_EQ(rows[1][1], "Random Effects");
      EXPECT_EQ(rows[40][2], "41");
    }
    if (c.tuning_rows == 1 && !c.random) {
      // The tuning row shows the scale its phase used: the initial one.
      EXPECT_EQ(tables.at("TuningHistory").rows[0][1], "2.93");
    }
  }
}

TEST_F(LogitSamplerTest, EachSubjectTunesItsOwnScaleAndWalkCovariance) {
  // MAXTUNE=2: the Gamerman phase estimates each walk covariance, one random-walk phase then
  // rescales each subject by the rule with the target for q = 2 and its own rate.
  test::StepCapture r = run(hyper_sets(),
                            {"proc kestran data=d seed=4 algorithm=rwm ntu=60 mintune=1 maxtune=2", "class set id",
                             "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id"},
                            [&](ChoiceRunContext *ctx) {
                              ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                              // Read before tuning, since the expected scales start from it.
                              const double initial = ctx->current_scale;
                              ASSERT_EQ(ch_smp_tune(ctx), 0);
                              LogitSamplerWork *w = ctx->sampler_work;
                              ASSERT_EQ(w->subjects, 40);
                              int changed = 0;
                              for (int g = 0; g < 40; ++g) {
                                const double rate = ctx->subject_accept_rates[g];
                                // A subject's 60 draws give (1 - rate) * 60 rejections. At a rate
                                // of 0.5 the scale would become 1.386 times the initial one.
                                // Working from each subject's own rate shows that no common rate
                                // was applied to all.
                                const double want = ch_smp_tune_scale(0.35, rate, (1 - rate) * 60, 60, initial);
                                EXPECT_NEAR(ctx->subject_scales[g], want, 1e-12 * want) << g;
                                // Three packed elements for each subject, in subject order.
                                const double *V = w->subject_walk_cov + 3 * g;
                                EXPECT_GT(V[0], 0);
                                EXPECT_GT(V[0] * V[2] - V[1] * V[1], 0) << g;
                                // Adds 1 if the matrix is no longer the identity. All 40 must have
                                // been replaced by an estimate.
                                changed += V[0] != 1 || V[1] != 0 || V[2] != 1;
                              }
                              EXPECT_EQ(changed, 40);
                              ch_smp_logit_release(ctx);
                            });
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
}

// A proposal covariance that cannot be factored ends the update with 1012 (and, for the fixed
// block, an ERROR line) instead of rejecting every candidate until one is forced through.
TEST_F(LogitSamplerTest, AProposalThatCannotBeFactoredFailsTheUpdate) {
  // Each update spoils the covariance its own step will factor and then makes that single step. It
  // returns the step's code.
  struct Case {
    const char *name;
    bool random;
    std::function<int32_t(ChoiceRunContext *, LogitSamplerWork *, double *)> update;
  };
  const Case cases[] = {
      {"random walk", false,
       [](ChoiceRunContext *ctx, LogitSamplerWork *w, double *b) {
         // All ones in the packed 2 x 2 triangle: the second pivot is 1 - 1 = 0, so the
         // factorisation has to fail.
         double *V = ctx->model_spec->proposal_covariance;
         V[0] = V[1] = V[2] = 1;  // rank one
         return ch_smp_fixed_random_walk(ctx, b, w->save, 2);
       }},
      {"Gamerman", false,
       [](ChoiceRunContext *ctx, LogitSamplerWork *w, double *b) {
         w->current_cov[0] = w->current_cov[1] = w->current_cov[2] = 1;
         // The Gamerman update does not factor the covariance at every step, so the counter is
         // cleared as well. Without it the spoiled matrix might never be looked at.
         w->consecutive_rejections = 0;  // refactored at t = 2
         return ch_smp_fixed_gamerman(ctx, b, w->save, 2);
       }},
      {"subject walk", true,
       [](ChoiceRunContext *ctx, LogitSamplerWork *w, double *) {
         // Spoils one subject in the middle, the eighth of 40: a single bad block must fail the
         // whole update, also when another thread handles it.
         double *V = w->subject_walk_cov + 3 * 7;
         V[0] = V[1] = V[2] = 1;
         return ch_smp_random_random_walk(ctx);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> statements = {"proc kestran data=d seed=4 nthreads=2", "class set id",
                                           "model choice = x1 x2 / choiceset=(set)"};
    if (c.random) statements.push_back("random x1 x2 / subject=id");
    int32_t result = 0;
    test::StepCapture r = run(hyper_sets(), statements, [&](ChoiceRunContext *ctx) {
      ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
      LogitSamplerWork *w = ctx->sampler_work;
      double *b = ctx->model_spec->current_parameters;
      // The two fixed updates are given a saved copy of the current point next to the point
      // itself, so the copy has to be valid before the call.
      std::copy(b, b + w->total, w->save);
      result = c.update(ctx, w, b);
      ch_smp_logit_release(ctx);
    });
    // The code must come back from the update and also end the whole step, so the failure is
    // checked at both ends.
    EXPECT_EQ(result, 1012);
    EXPECT_EQ(r.code, 1012);
    if (!c.random) {
      EXPECT_NE(test::joined(r.log).find("ERROR: The proposal covariance of the coefficients is not positive definite."),
                std::string::npos)
          << test::joined(r.log);
    }
  }
}

// Partition k draws from stream k: with fewer streams than partitions two partitions would share
// one (and race for it), so the subjects' update fails instead.
TEST_F(LogitSamplerTest, FewerStreamsThanPartitionsFailTheSubjectUpdate) {
  for (bool gamerman : {false, true}) {
    SCOPED_TRACE(gamerman ? "Gamerman" : "random walk");
    int32_t result = 0;
    test::StepCapture r = run(hyper_sets(),
                              {"proc kestran data=d seed=4 nthreads=2", "class set id",
                               "model choice = x1 x2 / choiceset=(set)", "random x1 x2 / subject=id"},
                              [&](ChoiceRunContext *ctx) {
                                ASSERT_EQ(ch_smp_logit_setup(ctx), 0);
                                LogitSamplerWork *w = ctx->sampler_work;
                                // The premise of the test: two partitions and two streams, so that
                                // taking one stream away leaves a partition without its own.
                                ASSERT_EQ(ctx->choice_partition->partition_count, 2);
                                ASSERT_EQ(w->thread_count, 2);
                                w->thread_count = 1;
                                result = gamerman ? ch_smp_random_gamerman(ctx) : ch_smp_random_random_walk(ctx);
                                // Put back before the release, so that the clean-up sees the
                                // number of streams that setup made.
                                w->thread_count = 2;
                                ch_smp_logit_release(ctx);
                              });
    EXPECT_NE(result, 0);
    // The update's own code is left open and must just differ from 0, but the step has to end with
    // a code above 4.
    EXPECT_GT(r.code, 4) << test::joined(r.log);
  }
}

TEST_F(LogitSamplerTest, TuningSkipsTheGamermanPhaseAboveSixteenCoefficients) {
  // A band no rate can reach keeps every phase running: n = 3 runs phases 0..5 (rows for 1..5),
  // n = 17 phases 1..6 (MINTUNE=2, MAXTUNE=6).
  uint32_t seed = 12345;
  // A small generator with a fixed start, so the data are the same on every run and platform:
  // unsigned arithmetic wraps by definition. The low 8 bits, the least random of such a generator,
  // are dropped, and the rest is mapped to -1 to 1 in steps of 0.001.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 2001) / 1000.0 - 1.0;
  };
  std::string data = "set,choice";
  for (int a = 1; a <= 17; ++a) data += ",x" + std::to_string(a);
  data += "\n";
  for (int set = 1; set <= 150; ++set)
    for (int k = 0; k < 3; ++k) {
      // 150 sets of three alternatives. The chosen one rotates with the set number and does not
      // depend on the attributes.
      data += std::to_string(set) + "," + (k == set % 3 ? "1" : "0");
      for (int a = 1; a <= 17; ++a) data += "," + std::to_string(next());
      data += "\n";
    }
  struct Case {
    int attributes;
    size_t rows;
    const char *last_phase;
  };
  for (const Case &c : {Case{3, 5, "5"}, Case{17, 6, "6"}}) {
    SCOPED_TRACE(c.attributes);
    std::string model = "model choice =";
    // Both cases read the same data and differ in how many of its 17 columns enter the model, so
    // the number of coefficients is the one thing that changes.
    for (int a = 1; a <= c.attributes; ++a) model += " x" + std::to_string(a);
    const size_t before = host::delivered_tables().size();
    // The accepted band is 0.9989 to 0.9991. A rate over 20 draws is a multiple of 0.05, and both
    // 0.95 and 1 lie outside it, so tuning cannot stop before MAXTUNE.
    sample(data, {"proc kestran data=d seed=8 nbi=0 nmc=5 algorithm=rwm ntu=20 mintune=2 maxtune=6 targaccept=0.999 "
                  "accepttol=0.0001 mchistory=brief",
                  "class set", model + " / choiceset=(set)"});
    const auto tables = new_tables(before);
    ASSERT_EQ(tables.count("TuningHistory"), 1u);
    const auto &rows = tables.at("TuningHistory").rows;
    ASSERT_EQ(rows.size(), c.rows);
    // Both tables begin at phase 1, so the first row cannot tell whether a Gamerman phase ran. The
    // row count and the last phase do: 5 with it and 6 without.
    EXPECT_EQ(rows.front()[0], "1");
    EXPECT_EQ(rows.back()[0], c.last_phase);
  }
}

}  // namespace
}  // namespace zyl
