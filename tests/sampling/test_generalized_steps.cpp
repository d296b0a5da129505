// The generalized model in ZORVEL steps inside the stand-in host: the optimised start equals R's
// maximum-likelihood estimates, posterior means agree with MCMCpack under the same normal prior,
// the same SEED and NTHREADS repeat the chain bit for bit, and missing responses are imputed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/step_harness.h"
#include "sampling/generalized_sampler.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

std::string glm_file(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/glm/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// mle.csv: model, index, value.
std::map<std::string, std::vector<double>> read_mle() {
  std::map<std::string, std::vector<double>> out;
  std::istringstream in(glm_file("mle.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t a = line.find(','), b = line.rfind(',');
    out[line.substr(0, a)].push_back(std::strtod(line.c_str() + b + 1, nullptr));
  }
  return out;
}

struct Step {
  int32_t code = 0;
  std::vector<std::string> log;
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }
  // "PAR: Start k: name = value" values in order.
  std::vector<double> start() const {
    std::vector<double> v;
    for (const auto& l : lines("PAR: Start "))
      v.push_back(std::strtod(l.c_str() + l.find(" = ") + 3, nullptr));
    return v;
  }
  // "POST: name mean m sd s" and "POST: name mcse e", in parameter order.
  std::vector<double> post(const char* what) const {
    std::vector<double> v;
    const std::string key = std::string(" ") + what + " ";
    for (const auto& l : lines("POST: ")) {
      const size_t at = l.find(key);
      if (at != std::string::npos) v.push_back(std::strtod(l.c_str() + at + key.size(), nullptr));
    }
    return v;
  }
};

// Each reference row (model, index, mean, mcse) of the model against the step's posterior mean of
// the parameter in the same place: within 4 standard errors of the difference. Returns how many
// rows were compared.
size_t agreeing_means(const Step& s, const std::vector<std::vector<double>>& ref, int model) {
  const std::vector<double> mean = s.post("mean"), mcse = s.post("mcse");
  size_t k = 0;
  for (const auto& r : ref) {
    if (static_cast<int>(r[0]) != model) continue;
    if (k >= mean.size() || k >= mcse.size()) {
      ADD_FAILURE() << "no posterior mean for parameter " << k;
      return k;
    }
    const double tol = 4.0 * std::sqrt(mcse[k] * mcse[k] + r[3] * r[3]);
    EXPECT_NEAR(mean[k], r[2], tol) << "parameter " << k;
    ++k;
  }
  return k;
}

class GeneralizedStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    for (const char* f : {"warpbreaks.csv", "esoph.csv", "binary.csv"}) work_.write(f, glm_file(f));
    for (const char* f : {"cbpp.csv", "counts.csv"}) work_.write(f, glm_file(std::string("../glmm/") + f));
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  Step run(const std::vector<std::string>& statements, const char* debug = "PAR,POST") {
    host::state().log.clear();
    host::state().settings["OPTION.DEBUG"] = debug;
    host::StepResult r = test::run_zorvel(statements);
    Step s;
    s.code = r.code;
    s.log = host::state().log.lines();
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
    return s;
  }
  test::WorkFolder work_;
};

TEST_F(GeneralizedStepTest, OptimisedStartIsTheMaximumLikelihoodEstimateOfR) {
  const auto mle = read_mle();
  struct Case {
    const char* key;
    const char* data;
    const char* model;
  };
  const Case cases[] = {
      {"poisson", "warpbreaks", "model breaks = woolB tM tH / dist=poisson"},
      {"binomial_logit", "esoph", "model cases/total = age alc / dist=binomial link=logit"},
      {"binomial_probit", "esoph", "model cases/total = age alc / dist=binomial link=probit"},
      {"binomial_cloglog", "esoph", "model cases/total = age alc / dist=binomial link=cloglog"},
      {"binary_logit", "binary", "model low(event='1') = age lwt / dist=binary link=logit"},
      {"gamma_log", "warpbreaks", "model breaks = woolB tM tH / dist=gamma link=log"},
      {"negbin_log", "warpbreaks", "model breaks = woolB tM tH / dist=negbin"},
      {"invgauss_log", "warpbreaks", "model breaks = woolB tM tH / dist=igaussian link=log"},
      {"normal_log", "warpbreaks", "model breaks = woolB tM tH / dist=normal link=log"},
      {"geometric_log", "warpbreaks", "model breaks = woolB tM tH / dist=geometric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Step s = run({std::string("proc zorvel data=") + c.data + " seed=3 nbi=0 nmc=1", c.model}, "PAR");
    ASSERT_EQ(s.code, 0);
    const std::vector<double> got = s.start();
    const std::vector<double>& want = mle.at(c.key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_TRUE(zyl_test::near_relative(got[k], want[k], 1e-6, 1e-6)) << "parameter " << k;
  }
}

TEST_F(GeneralizedStepTest, PosteriorMeansAgreeWithMcmcpackUnderTheSameNormalPrior) {
  const auto ref = zyl_test::read_rows("glm/mcmcpack.txt");
  struct Case {
    int model;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {0,
       {"proc zorvel data=warpbreaks seed=17 nbi=1000 nmc=40000",
        "model breaks = woolB tM tH / dist=poisson coeffprior=normal(var=100)"}},
      {1,
       {"proc zorvel data=binary seed=17 nbi=1000 nmc=40000",
        "model low(event='1') = age lwt / dist=binary link=logit coeffprior=normal(var=100)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Step s = run(c.statements, "POST");
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(agreeing_means(s, ref, c.model), s.post("mean").size());
    // These fixtures never need the moves that are not reversible.
    const GeneralizedChainCounts counts = smp_last_generalized_counts();
    EXPECT_EQ(counts.forced_accepts, 0);
    EXPECT_EQ(counts.identity_repairs, 0);
    EXPECT_GT(counts.accepted, counts.iterations / 2);
  }
}

TEST_F(GeneralizedStepTest, SameSeedAndThreadsRepeatTheChainBitForBit) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> statements = {
        std::string("proc zorvel data=esoph seed=29 nbi=50 nmc=300 nthreads=") + threads,
        "model cases/total = age alc / dist=binomial link=cloglog"};
    const Step a = run(statements), b = run(statements);
    ASSERT_EQ(a.code, 0);
    const std::vector<std::string> pa = a.lines("POST: "), pb = b.lines("POST: ");
    ASSERT_FALSE(pa.empty());
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(a.lines("PAR: Column "), b.lines("PAR: Column "));
  }
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> statements = {
        std::string("proc zorvel data=cbpp seed=29 nbi=20 nmc=100 nthreads=") + threads, "class herd",
        "model inc/size = p2 p3 p4 / dist=binomial", "random intercept / subject=herd"};
    const Step a = run(statements), b = run(statements);
    ASSERT_EQ(a.code, 0);
    ASSERT_FALSE(a.lines("POST: ").empty());
    EXPECT_EQ(a.lines("POST: "), b.lines("POST: "));
  }
  // Another seed gives another chain.
  const Step c = run({"proc zorvel data=esoph seed=30 nbi=50 nmc=300",
                      "model cases/total = age alc / dist=binomial link=cloglog"});
  const Step d = run({"proc zorvel data=esoph seed=29 nbi=50 nmc=300",
                      "model cases/total = age alc / dist=binomial link=cloglog"});
  EXPECT_NE(c.lines("POST: "), d.lines("POST: "));
}

TEST_F(GeneralizedStepTest, MissingResponsesAreImputedFromTheModel) {
  // Two responses removed: each kept draw stores its imputed values, 0 or 1 for a binary response.
  std::string text = glm_file("binary.csv");
  std::istringstream in(text);
  std::string out, line;
  for (int i = 0; std::getline(in, line); ++i)
    out += (i == 3 || i == 9 ? "." + line.substr(line.find(',')) : line) + "\n";
  work_.write("holes.csv", out);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    Step s = run({std::string("proc zorvel data=holes seed=5 nbi=10 nmc=200 nthreads=") + threads,
                  "model low(event='1') = age lwt / dist=binary link=logit"});
    ASSERT_EQ(s.code, 0);
    int imputed = 0;
    for (const auto& l : s.lines("PAR: Column ")) {
      if (l.find("Impute") == std::string::npos && l.find("low_") == std::string::npos) continue;
      const double v = std::strtod(l.c_str() + l.find(" = ") + 3, nullptr);
      EXPECT_TRUE(v == 0.0 || v == 1.0) << l;
      ++imputed;
    }
    EXPECT_EQ(imputed, 2);
  }
}

TEST_F(GeneralizedStepTest, RandomInterceptModelsAgreeWithAnIndependentChain) {
  const auto ref = zyl_test::read_rows("glmm/stan.txt");
  struct Case {
    int model;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {0,
       {"proc zorvel data=cbpp seed=8 nbi=2000 nmc=40000 nthreads=3", "class herd",
        "model inc/size = p2 p3 p4 / dist=binomial", "random intercept / subject=herd"}},
      {1,
       {"proc zorvel data=counts seed=8 nbi=2000 nmc=40000 nthreads=2", "class subj",
        "model y = x / dist=poisson", "random intercept / subject=subj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Step s = run(c.statements, "POST");
    ASSERT_EQ(s.code, 0);
    EXPECT_GT(agreeing_means(s, ref, c.model), 2u);
    const GeneralizedChainCounts counts = smp_last_generalized_counts();
    // A stuck subject is rare here: a few forced steps among some 10^5 subject updates cannot move the
    // means by the margin above, many would mean the proposals are broken.
    EXPECT_LE(counts.forced_accepts, 5);
    EXPECT_LE(counts.recentred, 5);
  }
}

TEST_F(GeneralizedStepTest, CovarianceBlocksWithoutAConjugateDrawAreNotSampledYetAndSaySo) {
  Step s = run({"proc zorvel data=counts seed=1 nbi=10 nmc=10", "class subj", "model y = x / dist=poisson",
                "random intercept x / subject=subj type=un"},
               "PAR");
  EXPECT_EQ(s.code, 0);
  bool said = false;
  for (const auto& l : s.log)
    said = said || l.find("does not sample covariance structures other than VC") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace zyl
