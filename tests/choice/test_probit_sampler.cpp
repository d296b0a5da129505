// The probit sampler: normalised draws against bayesm::rmnpGibbs (J = 3) and
// MCMCpack::MCMCprobit (J = 2), thinning, the covariance normaliser, MaxDiff
// slots and allocation units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "choice/choice_probabilities.h"
#include "records/kestran_model_spec.h"
#include "choice/probit_sampler.h"
#include "choice/row_partitions.h"
#include "host/pdata.h"
#include "choice_harness.h"
#include "sample_rows.h"
#include "stage_body.h"

namespace zyl {
namespace {

// Runs the probit sampler within whole procedure steps: the usual test supplies CSV text and
// statements, and run hands its body to the harness under the smp_run_probit stage. The body calls
// the sampler and copies the kept rows or the latent utilities out of the context, so the checks
// that follow work on plain vectors. A row holds the iteration number, the coefficients, the
// packed covariance of the utility differences and, with a RANDOM statement, further columns for
// the random coefficients. Posterior moments are compared with reference results within Monte
// Carlo error; reproducibility is tested exactly.
class ProbitSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_kestproc(); }
  test::StepCapture run(const std::string &data, const std::vector<std::string> &statements,
                        std::function<void(ChoiceRunContext *)> body) {
    return test::run_with_body(work_, data, "smp_run_probit", statements, std::move(body));
  }
  std::vector<std::vector<double>> sample(const std::string &data, const std::vector<std::string> &statements) {
    std::vector<std::vector<double>> rows;
    test::StepCapture r = run(data, statements, [&](ChoiceRunContext *ctx) {
      EXPECT_EQ(ch_smp_run_probit(ctx), 0);
      rows = test::table_rows(ctx);
    });
    // This function returns a value, so it cannot use the ASSERT macros; after a failed run the
    // rows may be empty, and callers assert the row count before they index.
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    return rows;
  }
  test::WorkFolder work_;
};

// Compares columns of the kept rows with the reference rows of one source.
void expect_agreement(const std::vector<std::vector<double>> &rows, const std::string &source,
                      const std::vector<std::pair<std::string, size_t>> &columns) {
  // Reference rows hold source, term, mean, standard deviation and the mean's Monte Carlo error,
  // in that order.
  const auto ref = test::reference_rows("probit_posterior.csv");
  for (const auto &[term, k] : columns) {
    bool found = false;
    for (const auto &r : ref) {
      if (r[0] != source || r[1] != term) continue;
      found = true;
      SCOPED_TRACE(source + " " + term);
      const test::Moments m = test::moments(rows, k);
      // Independent errors add in quadrature: 0.003 here and 0.004 in the reference combine to
      // 0.005, so the means may differ by 0.02.
      const double combined = std::sqrt(m.mcse * m.mcse + std::stod(r[4]) * std::stod(r[4]));
      EXPECT_NEAR(m.mean, std::stod(r[2]), 4 * combined);
      // For near-normal draws the error of a standard deviation is about that of the mean divided
      // by the square root of 2; the extra 3 percent widens the band for draws that are less
      // regular.
      EXPECT_NEAR(m.sd, std::stod(r[3]), 4 * combined / std::sqrt(2.0) + 0.03 * m.sd);
    }
    // Without this, a term missing from the reference table would compare nothing and pass.
    EXPECT_TRUE(found) << term;
  }
}

TEST_F(ProbitSamplerTest, NormalisedDrawsAgreeWithBayesm) {
  const auto rows = sample(test::data_file("probit_sets.csv"),
                           {"proc kestran data=d seed=12 nbi=500 nmc=20000 nthreads=3", "class set",
                            "model choice = x1 x2 / choiceset=(set) type=probit"});
  ASSERT_EQ(rows.size(), 20000u);
  // Iteration, two coefficients, then s11, s21 and s22: three alternatives leave two differences,
  // whose lower triangle has three entries.
  ASSERT_EQ(rows[0].size(), 1u + 2 + 3);
  // Utilities have no natural scale, so each draw is rescaled to make s11 equal 1; a draw stored
  // before that step would fail here. Being constant, s11 is left out of the comparison below.
  for (const auto &r : rows) ASSERT_DOUBLE_EQ(r[3], 1.0);
  expect_agreement(rows, "bayesm", {{"x1", 1}, {"x2", 2}, {"s21", 4}, {"s22", 5}});
}

TEST_F(ProbitSamplerTest, BinaryProbitAgreesWithMcmcprobitAndItsCovarianceIsOne) {
  const auto rows = sample(test::data_file("probit_binary.csv"),
                           {"proc kestran data=d seed=3 nbi=500 nmc=12000 nthreads=2", "class set",
                            "model choice = x1 x2 / choiceset=(set) type=probit"});
  ASSERT_EQ(rows.size(), 12000u);
  // Two alternatives give a single difference, so the covariance is one number and normalising
  // turns it into 1.
  ASSERT_EQ(rows[0].size(), 1u + 2 + 1);
  for (const auto &r : rows) ASSERT_DOUBLE_EQ(r[3], 1.0);
  expect_agreement(rows, "MCMCprobit", {{"x1", 1}, {"x2", 2}});
}

TEST_F(ProbitSamplerTest, ThinningKeepsTheIterationsAndSeedsReproduce) {
  const std::vector<std::string> statements = {"proc kestran data=d seed=5 nbi=10 nmc=10 thin=3 nthreads=2",
                                               "class set", "model choice = x1 x2 / choiceset=(set) type=probit"};
  const auto a = sample(test::data_file("probit_sets.csv"), statements);
  // Sampling iterations 11 to 20 with THIN=3 keep 11, 14, 17 and 20, the first one included, so
  // the count rounds up from 10/3 to 4.
  ASSERT_EQ(a.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i][0], 11 + 3 * static_cast<double>(i));
  const auto b = sample(test::data_file("probit_sets.csv"), statements);
  ASSERT_EQ(b.size(), a.size());
  // Exact equality with two threads means the draws must not depend on which thread finishes
  // first.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST_F(ProbitSamplerTest, DiagonalCovarianceHasOneVariancePerDifference) {
  const auto rows = sample(test::data_file("probit_sets.csv"),
                           {"proc kestran data=d seed=8 nbi=100 nmc=400", "class set",
                            "model choice = x1 x2 / choiceset=(set) type=probit covtype=vc"});
  ASSERT_EQ(rows.size(), 400u);
  ASSERT_EQ(rows[0].size(), 1u + 2 + 2);
  for (const auto &r : rows) {
    EXPECT_DOUBLE_EQ(r[3], 1.0);
    EXPECT_GT(r[4], 0.0);
  }
}

// After one iteration from zero, every latent vector honours its unit's choice:
// the chosen component is the largest and not negative, or every component is
// at most 0 when the last alternative was chosen.
void expect_latent_follows(const double *u, int32_t m, int32_t chosen) {
  // chosen runs from 0 to m, and m stands for the last alternative, which the differences are
  // taken against. With m = 2 and chosen = 0, (0.7, 0.2) passes and (0.2, 0.7) fails; a component
  // not chosen may be positive as long as it does not exceed the chosen one.
  for (int32_t l = 0; l < m; ++l) {
    if (chosen == m) {
      EXPECT_LE(u[l], 0.0) << l;
    } else if (l != chosen) {
      EXPECT_LE(u[l], u[chosen]) << l;
    }
  }
  if (chosen < m) {
    EXPECT_GE(u[chosen], 0.0);
  }
}

TEST_F(ProbitSamplerTest, MaxDiffWorstCopyUsesTheSecondSlotOfItsSet) {
  // Set 1: best 1, worst 3; set 2: best 3, worst 2.
  const std::string data = "set,choice,x1\n1,1,0.5\n1,0,0.1\n1,-1,-0.4\n2,0,0.2\n2,-1,-0.3\n2,1,0.9\n";
  std::vector<double> latent;
  const test::StepCapture r = run(data,
                                  {"proc kestran data=d seed=2 nbi=0 nmc=1", "class set",
                                   "model choice = x1 / choiceset=(set) type=probit choicetype=maxdiff"},
                                  [&](ChoiceRunContext *ctx) {
                                    ASSERT_EQ(ctx->choice_sets, 4);
                                    ASSERT_EQ(ch_smp_run_probit(ctx), 0);
                                    auto *w = ctx->probit_work;
                                    ASSERT_EQ(w->units, 4);
                                    // Copied inside the body, while the work area is still there.
                                    // Three alternatives make two components per unit, stored unit
                                    // after unit.
                                    latent.assign(w->latent, w->latent + 2 * w->units);
                                  });
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(latent.size(), 8u);
  // Slots: best of set 1, worst of set 1, best of set 2, worst of set 2.
  const int32_t chosen[] = {0, 2, 2, 1};
  // The latent values start at 0, which meets these inequalities by itself, so only the later test
  // for nonzero values shows that a slot was drawn.
  for (int32_t unit = 0; unit < 4; ++unit) {
    SCOPED_TRACE(unit);
    expect_latent_follows(latent.data() + 2 * unit, 2, chosen[unit]);
  }
  // Every slot was drawn.
  for (double v : latent) EXPECT_NE(v, 0.0);
}

TEST_F(ProbitSamplerTest, AllocationUnitsFollowTheCountsOfTheirSet) {
  // Ten units per set: shares 0.335, 0.335, 0.33 give 3, 3 and 4 units; 0.5, 0.5, 0 give 5, 5, 0.
  const std::string data =
      "set,choice,x1\n1,0.335,0.5\n1,0.335,0.1\n1,0.33,-0.4\n2,0.5,0.2\n2,0.5,-0.3\n2,0,0.9\n"
      "3,0,0.1\n3,0,0.3\n3,1,-0.2\n";
  std::vector<double> latent;
  const test::StepCapture r = run(data,
                                  {"proc kestran data=d seed=2 nbi=0 nmc=1", "class set",
                                   "model choice = x1 / choiceset=(set) type=probit choicetype=allocation"},
                                  [&](ChoiceRunContext *ctx) {
                                    ASSERT_EQ(ch_smp_run_probit(ctx), 0);
                                    auto *w = ctx->probit_work;
                                    ASSERT_EQ(w->units, 30);
                                    latent.assign(w->latent, w->latent + 2 * w->units);
                                  });
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(latent.size(), 60u);
  const std::vector<std::vector<int32_t>> counts = {{3, 3, 4}, {5, 5, 0}, {0, 0, 10}};
  // unit runs on across the sets: set 0 has units 0 to 9, of which 0 to 2 choose the first
  // alternative, 3 to 5 the second and 6 to 9 the third; set 1 begins at 10.
  int32_t unit = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t t = 0; t < counts[s][static_cast<size_t>(j)]; ++t, ++unit) {
        SCOPED_TRACE("set " + std::to_string(s) + " unit " + std::to_string(unit));
        expect_latent_follows(latent.data() + 2 * unit, 2, j);
      }
  EXPECT_EQ(unit, 30);
}

// Numbers of a CSV text, the header left out.
std::vector<std::vector<double>> csv_numbers(const std::string &text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) row.push_back(std::stod(c));
    rows.push_back(row);
  }
  return rows;
}

// The predictive probabilities of J = 3 and J = 4 sets, computed on the workers of three
// partitions, are the orthant probabilities of each kept draw (as OUTPOST= keeps it) for every set.
TEST_F(ProbitSamplerTest, PredictiveProbabilitiesAreEachDrawsOrthantProbabilities) {
  for (int32_t J : {3, 4}) {
    SCOPED_TRACE(J);
    std::string data = "set,choice,x1,x2\n";
    for (int s = 1; s <= 30; ++s) {
      // Set s picks alternative s % J. The covariates cycle with different periods, so the rows of
      // a set differ: for s = 1 and a = 0, x1 is 0.7 - 0.5 = 0.2 and x2 is 0.2 - 0.6 = -0.4.
      const int size = J;
      for (int a = 0; a < size; ++a)
        data += std::to_string(s) + "," + (a == s % size ? "1" : "0") + "," + std::to_string(0.1 * ((s * 7 + a * 3) % 11) - 0.5) +
                "," + std::to_string(0.2 * ((s + a * 5) % 7) - 0.6) + "\n";
    }
    work_.write("d.csv", data);
    const test::StepCapture r = test::run_kestran(
        {"proc kestran data=d seed=4 nbi=20 nmc=6 nthreads=3 outpost=pd stats=none diag=none plots=none", "class set",
         "model choice = x1 x2 / choiceset=(set) type=probit", "preddist outpred=po"});
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    const auto draws = csv_numbers(work_.read("pd.csv"));
    const auto pred = csv_numbers(work_.read("po.csv"));
    ASSERT_EQ(draws.size(), 6u);
    ASSERT_EQ(pred.size(), 6u);
    const auto rows = csv_numbers(data);
    for (size_t d = 0; d < draws.size(); ++d) {
      ASSERT_EQ(pred[d].size(), 1u + 30 * J);
      EXPECT_EQ(pred[d][0], draws[d][0]);
      // Column 0 is the iteration, so the coefficients start at 1 and the packed covariance at 3;
      // it has 3 entries for J = 3 and 6 for J = 4.
      const double *beta = draws[d].data() + 1, *sigma = beta + 2;
      size_t row = 0;
      for (int s = 0; s < 30; ++s) {
        const int size = J;
        std::vector<double> u(static_cast<size_t>(size)), p(static_cast<size_t>(size));
        // Utilities are passed for the J alternatives undifferenced, while sigma belongs to the J
        // - 1 differences. row runs on over the sets, because data lists them in order.
        for (int a = 0; a < size; ++a, ++row) u[a] = beta[0] * rows[row][2] + beta[1] * rows[row][3];
        ASSERT_TRUE(ch_probit_probabilities(u.data(), size, sigma, p.data()));
        for (int a = 0; a < size; ++a) EXPECT_NEAR(pred[d][1 + s * J + a], p[a], 1e-12) << "draw " << d << " set " << s;
      }
    }
  }
}

// A simulated mixed probit (probit_mixed.R: beta = (1, -1), the x2 coefficient varying by subject
// with variance 0.5, differenced covariance I) is recovered; columns are Iteration, x1, x2, the
// three covariance parameters, the random variance and then the 150 subjects.
TEST_F(ProbitSamplerTest, RandomCoefficientsRecoverTheSimulatedMeansAndVariance) {
  const std::vector<std::string> statements = {"proc kestran data=d seed=17 nbi=500 nmc=4000 nthreads=3",
                                               "class set id", "model choice = x1 x2 / choiceset=(set) type=probit",
                                               "random x2 / subject=id"};
  const auto rows = sample(test::data_file("probit_mixed.csv"), statements);
  ASSERT_EQ(rows.size(), 4000u);
  ASSERT_EQ(rows[0].size(), 1u + 2 + 3 + 1 + 150);
  const double truth[] = {1.0, -1.0, 0.5};
  const size_t column[] = {1, 2, 6};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(column[i]);
    const test::Moments m = test::moments(rows, column[i]);
    // The truth lies about one posterior standard deviation from the posterior mean, however long
    // the chain, so the band is built mainly on m.sd; the Monte Carlo error only adds to it.
    EXPECT_NEAR(m.mean, truth[i], 2.5 * m.sd + 4 * m.mcse);
    EXPECT_LT(m.sd, 0.3);
  }
  for (const auto &r : rows) {
    ASSERT_DOUBLE_EQ(r[3], 1.0);
    ASSERT_GT(r[6], 0.0);
  }
  // Subjects' coefficients move and differ from one another.
  const test::Moments first = test::moments(rows, 7), last = test::moments(rows, 156);
  EXPECT_GT(first.sd, 0.05);
  EXPECT_NE(first.mean, last.mean);
}

TEST_F(ProbitSamplerTest, RandomCoefficientDrawsReproduceForASeed) {
  for (const char *type : {"", " type=un remean"}) {
    SCOPED_TRACE(type);
    const std::vector<std::string> statements = {"proc kestran data=d seed=4 nbi=5 nmc=20 nthreads=2",
                                                 "class set id", "model choice = x1 x2 / choiceset=(set) type=probit",
                                                 std::string("random x1 x2 / subject=id") + type};
    const auto a = sample(test::data_file("probit_mixed.csv"), statements);
    const auto b = sample(test::data_file("probit_mixed.csv"), statements);
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(b.size(), a.size());
    // Compared byte for byte, which is stricter than ==: 0.0 and -0.0 would count as different.
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_EQ(std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)), 0) << i;
  }
}

// Partition k draws from stream k: with fewer streams than partitions two partitions would share
// one (and race for it), so the passes that draw (the latent utilities, the subjects'
// coefficients) fail instead.
TEST_F(ProbitSamplerTest, FewerStreamsThanPartitionsFailTheDrawingPasses) {
  int32_t gibbs = 0, latent = 0, random = 0;
  test::StepCapture r = run(test::data_file("probit_mixed.csv"),
                            {"proc kestran data=d seed=4 nthreads=2", "class set id",
                             "model choice = x1 x2 / choiceset=(set) type=probit", "random x1 x2 / subject=id"},
                            [&](ChoiceRunContext *ctx) {
                              ASSERT_EQ(ch_smp_probit_setup(ctx), 0);
                              ProbitSamplerWork *w = ctx->probit_work;
                              ctx->model_spec->evaluated_vector = ctx->model_spec->current_parameters;
                              // These must hold first: with a single partition one stream would be
                              // enough and nothing would fail.
                              ASSERT_EQ(ctx->choice_partition->partition_count, 2);
                              ASSERT_EQ(ctx->difference_partition->partition_count, 2);
                              ASSERT_EQ(w->thread_count, 2);
                              // Leaves two partitions with one stream, the state the passes must
                              // refuse.
                              w->thread_count = 1;
                              PdataPass pass;
                              latent = ch_run_partition_pass(ctx, &ctx->choice_partition, w->latent_record_bytes,
                                                             ch_smp_pass_probit_latent_maxdiff, nullptr, &pass);
                              pass.end();
                              random = ch_run_partition_pass(ctx, &ctx->difference_partition, w->random_record_bytes,
                                                             ch_smp_pass_probit_random_coeffs_maxdiff, nullptr, &pass);
                              pass.end();
                              gibbs = ch_smp_probit_gibbs(ctx, ctx->model_spec->current_parameters);
                              // Put back before release, so that it works with the count that
                              // setup left.
                              w->thread_count = 2;
                              ch_smp_probit_release(ctx);
                            });
  EXPECT_NE(latent, 0);
  EXPECT_NE(random, 0);
  EXPECT_NE(gibbs, 0);
  // Codes above 4 are errors, so the failure must also reach the step's own return code.
  EXPECT_GT(r.code, 4) << test::joined(r.log);
}

TEST(ProbitUnitCount, RefusesCountsBeyondMemoryInsteadOfOverflowing) {
  ChoiceRunContext ctx{};
  ctx.alternatives = 3;
  ctx.choice_kind = 3;
  // The product is near 2^62: it fits in 64 bits but lies far beyond the limit, and cut to 32 bits
  // it would be 1.
  ctx.choice_sets = 2147483647;
  ctx.allocation_total = 2147483647;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), -1);
  ctx.choice_sets = 1000;
  ctx.allocation_total = 10;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), 10000);
  // 2^26 units of two differences are the most.
  ctx.choice_sets = 1 << 26;
  ctx.allocation_total = 1;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), 1 << 26);
  ctx.allocation_total = 2;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), -1);
  // With a weights array the units are the sum of the weights, 2 * 2147483647 + 5 = 4294967299;
  // cut to 32 bits this would be a plausible 3.
  int32_t weights[] = {2147483647, 2147483647, 5};
  int64_t offsets[] = {0, 2147483647, 4294967294, 4294967299, 0};
  ctx.set_weights = weights;
  ctx.set_offsets = offsets;
  ctx.set_array_length = 3;
  ctx.choice_sets = 3;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), -1);
  ctx.set_array_length = 0;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), 0);
  // Kind 1 has one unit per set; allocation_total, still 2, and the empty weights do not enter.
  ctx.choice_kind = 1;
  EXPECT_EQ(ch_smp_probit_unit_count(&ctx), 3);
}

}  // namespace
}  // namespace zyl
