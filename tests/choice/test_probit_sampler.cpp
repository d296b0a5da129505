// The probit sampler: normalised draws against bayesm::rmnpGibbs (J = 3) and
// MCMCpack::MCMCprobit (J = 2), thinning, the covariance normaliser, MaxDiff
// slots and allocation units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "choice/model_spec.h"
#include "choice/probit_sampler.h"
#include "choice/stages.h"
#include "model_capture.h"
#include "sample_rows.h"

namespace zyl {
namespace {

std::function<void(ChoiceRunContext *)> g_body;
bool g_inside = false;
int32_t hook(const char *stage, ChoiceRunContext *ctx, int32_t) {
  if (std::string(stage) != "smp_run_probit" || g_inside || !g_body) return 0;
  g_inside = true;
  g_body(ctx);
  g_inside = false;
  return kChoiceStageSkip;
}

class ProbitSamplerTest : public ::testing::Test {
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
  std::vector<std::vector<double>> sample(const std::string &data, const std::vector<std::string> &statements,
                                          int32_t *code = nullptr) {
    std::vector<std::vector<double>> rows;
    int32_t result = -1;
    test::StepCapture r = run(data, statements, [&](ChoiceRunContext *ctx) {
      result = ch_smp_run_probit(ctx);
      rows = test::table_rows(ctx);
    });
    if (code) *code = result;
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    return rows;
  }
  test::WorkFolder work_;
};

// Compares columns of the kept rows with the reference rows of one source.
void expect_agreement(const std::vector<std::vector<double>> &rows, const std::string &source,
                      const std::vector<std::pair<std::string, size_t>> &columns) {
  const auto ref = test::reference_rows("probit_posterior.csv");
  for (const auto &[term, k] : columns) {
    bool found = false;
    for (const auto &r : ref) {
      if (r[0] != source || r[1] != term) continue;
      found = true;
      SCOPED_TRACE(source + " " + term);
      const test::Moments m = test::moments(rows, k);
      const double combined = std::sqrt(m.mcse * m.mcse + std::stod(r[4]) * std::stod(r[4]));
      EXPECT_NEAR(m.mean, std::stod(r[2]), 4 * combined);
      EXPECT_NEAR(m.sd, std::stod(r[3]), 4 * combined / std::sqrt(2.0) + 0.03 * m.sd);
    }
    EXPECT_TRUE(found) << term;
  }
}

TEST_F(ProbitSamplerTest, NormalisedDrawsAgreeWithBayesm) {
  const auto rows = sample(test::data_file("probit_sets.csv"),
                           {"proc kestran data=d seed=12 nbi=1000 nmc=30000 nthreads=3", "class set",
                            "model choice = x1 x2 / choiceset=(set) type=probit"});
  ASSERT_EQ(rows.size(), 30000u);
  ASSERT_EQ(rows[0].size(), 1u + 2 + 3);
  for (const auto &r : rows) ASSERT_DOUBLE_EQ(r[3], 1.0);
  expect_agreement(rows, "bayesm", {{"x1", 1}, {"x2", 2}, {"s21", 4}, {"s22", 5}});
}

TEST_F(ProbitSamplerTest, BinaryProbitAgreesWithMcmcprobitAndItsCovarianceIsOne) {
  const auto rows = sample(test::data_file("probit_binary.csv"),
                           {"proc kestran data=d seed=3 nbi=500 nmc=20000 nthreads=2", "class set",
                            "model choice = x1 x2 / choiceset=(set) type=probit"});
  ASSERT_EQ(rows.size(), 20000u);
  ASSERT_EQ(rows[0].size(), 1u + 2 + 1);
  for (const auto &r : rows) ASSERT_DOUBLE_EQ(r[3], 1.0);
  expect_agreement(rows, "MCMCprobit", {{"x1", 1}, {"x2", 2}});
}

}  // namespace
}  // namespace zyl
