// The generalized model in ZORVEL steps inside the stand-in host: the optimised start equals R's
// maximum-likelihood estimates, posterior means agree with MCMCpack under the same normal prior,
// the same SEED and NTHREADS repeat the chain bit for bit, and missing responses are imputed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/step_harness.h"
#include "sampling/generalized_sampler.h"
#include "sampling/subject_pass.h"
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

// Uncentred covariates whose scales differ by 10^3 over 10^5 rows: the start is found (it used to
// stop with code 1012) and is the maximum-likelihood estimate, computed here by Newton's method.
// With a random intercept the start fits the fixed effects at zero random effects, the same
// estimate.
TEST_F(GeneralizedStepTest, LargeUncentredDataStartAtTheMaximumLikelihoodEstimate) {
  constexpr int kRows = 100000;
  std::mt19937_64 bits(47);
  auto uniform = [&] { return static_cast<double>(bits() >> 11) * 0x1p-53; };
  std::vector<double> x1(kRows), x2(kRows), count(kRows), event(kRows);
  std::string csv = "subj,x1,x2,y,b\n";
  for (int i = 0; i < kRows; ++i) {
    x1[i] = 11.0 + 28.0 * uniform();        // like an anger score
    x2[i] = 1000.0 + 20000.0 * uniform();   // a thousand times wider
    const double mu = std::exp(0.3 + 0.02 * x1[i] - 4e-5 * x2[i]);
    double k = 0.0, p = std::exp(-mu), c = p;  // Poisson by inversion
    for (const double u = uniform(); u > c; c += p) p *= mu / ++k;
    count[i] = k;
    event[i] = uniform() < 1.0 / (1.0 + std::exp(-(-1.0 + 0.06 * x1[i] - 5e-5 * x2[i]))) ? 1.0 : 0.0;
    char row[96];
    std::snprintf(row, sizeof row, "%d,%.17g,%.17g,%g,%g\n", i % 400, x1[i], x2[i], count[i], event[i]);
    csv += row;
  }
  work_.write("wide.csv", csv);
  // Newton's method for the canonical-link log-likelihood of (1, x1, x2).
  auto mle = [&](const std::vector<double>& y, bool poisson) {
    double b[3] = {0, 0, 0};
    for (int iter = 0; iter < 50; ++iter) {
      double g[3] = {0, 0, 0}, h[3][3] = {};
      for (int i = 0; i < kRows; ++i) {
        const double x[3] = {1.0, x1[i], x2[i]};
        const double eta = b[0] + b[1] * x1[i] + b[2] * x2[i];
        const double mu = poisson ? std::exp(eta) : 1.0 / (1.0 + std::exp(-eta));
        const double w = poisson ? mu : mu * (1.0 - mu);
        for (int a = 0; a < 3; ++a) {
          g[a] += (y[i] - mu) * x[a];
          for (int c = 0; c < 3; ++c) h[a][c] += w * x[a] * x[c];
        }
      }
      // Solve h d = g by Cramer's rule.
      auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      const double d = det(h);
      for (int a = 0; a < 3; ++a) {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m[r][c] = c == a ? g[r] : h[r][c];
        b[a] += det(m) / d;
      }
    }
    return std::vector<double>(b, b + 3);
  };
  struct Case {
    const char* model;
    const char* random;
    bool poisson;
  };
  const Case cases[] = {
      {"model y = x1 x2 / dist=poisson", nullptr, true},
      {"model b(event='1') = x1 x2 / dist=binary", nullptr, false},
      {"model y = x1 x2 / dist=poisson", "random intercept / subject=subj", true},
  };
  const std::vector<double> want_count = mle(count, true), want_event = mle(event, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.random ? " with a random intercept" : ""));
    std::vector<std::string> statements = {"proc zorvel data=wide seed=3 nbi=0 nmc=1"};
    if (c.random) statements.push_back("class subj");
    statements.push_back(c.model);
    if (c.random) statements.push_back(c.random);
    Step s = run(statements, "PAR");
    ASSERT_EQ(s.code, 0);
    const std::vector<double> got = s.start();
    const std::vector<double>& want = c.poisson ? want_count : want_event;
    ASSERT_GE(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_TRUE(zyl_test::near_relative(got[k], want[k], 1e-6, 1e-9)) << "parameter " << k << ": " << got[k];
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

// Counts 2, 3, 2, 3, ... are underdispersed: the negative binomial's likelihood is highest at the
// Poisson limit k = 0. The chain moved k as itself and stuck at its bound 1e-8 with every parameter;
// on the log scale it moves, and under a proper gamma prior its moments and P(k < 0.05) are those
// of the posterior integrated on a grid in R (make_negbin_under.R). Under the default improper prior
// it moves too.
TEST_F(GeneralizedStepTest, UnderdispersedNegativeBinomialSamplesNearThePoissonLimit) {
  work_.write("uc.csv", glm_file("negbin_under.csv"));
  std::map<std::string, std::vector<double>> ref;
  {
    std::istringstream in(glm_file("negbin_under_refs.txt"));
    std::string name;
    double v;
    std::getline(in, name);
    while (in >> name) {
      std::string rest;
      std::getline(in, rest);
      std::istringstream r(rest);
      while (r >> v) ref[name].push_back(v);
    }
  }
  ASSERT_EQ(ref.size(), 5u);
  const int nmc = 20000;
  Step s = run({"proc zorvel data=uc seed=5 nbi=500 nmc=" + std::to_string(nmc) + " outpost=ucpost",
                "model uc = x / dist=negbin scaleprior=gamma(shape=2, iscale=10)"},
               "POST");
  ASSERT_EQ(s.code, 0);
  const std::vector<double> mean = s.post("mean"), sd = s.post("sd"), mcse = s.post("mcse");
  ASSERT_EQ(mean.size(), 3u);
  ASSERT_EQ(mcse.size(), 3u);
  const char* names[] = {"Intercept", "x", "Scale"};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    const std::vector<double>& want = ref.at(names[k]);
    EXPECT_NEAR(mean[k], want[0], 4 * mcse[k]);
    EXPECT_NEAR(sd[k] / want[1], 1.0, 0.1);
    EXPECT_GE(sd[k] * sd[k] / (mcse[k] * mcse[k]), 0.025 * nmc);
  }
  // The share of draws with k below 0.05, with the binomial standard error of ESS draws.
  std::ifstream post(work_.path() / "ucpost.csv");
  std::string line;
  std::getline(post, line);
  double below = 0, rows = 0;
  while (std::getline(post, line)) {
    below += std::strtod(line.c_str() + line.rfind(',') + 1, nullptr) < 0.05;
    ++rows;
  }
  ASSERT_EQ(rows, nmc);
  const double p = ref.at("P(Scale<0.05)")[0], ess = sd[2] * sd[2] / (mcse[2] * mcse[2]);
  EXPECT_NEAR(below / rows, p, 4 * std::sqrt(p * (1 - p) / ess));

  Step flat = run({"proc zorvel data=uc seed=5 nmc=2000", "model uc = x / dist=negbin"}, "POST");
  EXPECT_EQ(flat.code, 0);
  const std::vector<double> flat_sd = flat.post("sd");
  ASSERT_EQ(flat_sd.size(), 3u);
  for (double v : flat_sd) EXPECT_GT(v, 1e-6);
}

// Separated responses make the posterior improper under the flat coefficient prior: the chain used
// to report a confident posterior of a numerical ceiling with code 0. Now a WARNING names the
// coefficients that grow without bound and asks for a proper prior (code 4); the chain still runs.
// Under COEFFPRIOR=NORMAL, or without separation, nothing is said.
TEST_F(GeneralizedStepTest, SeparatedResponsesAreNamedUnderAFlatPrior) {
  std::string binary = "g,x,y\n", tied = binary, counts = "x,r,n\n";
  for (int i = 0; i < 200; ++i) {
    const double x = (i - 99.5) / 40.0 + 0.01 * ((i * 7) % 5);
    binary += std::to_string(i % 20) + "," + std::to_string(x) + "," + (x > 0 ? "1" : "0") + "\n";
    // Quasi-complete: rows at x = 0 hold both outcomes, so only x grows.
    const double t = i < 6 ? 0.0 : x;
    tied += std::to_string(i % 20) + "," + std::to_string(t) + "," + (i < 6 ? (i % 2 ? "1" : "0") : (t > 0 ? "1" : "0")) + "\n";
  }
  for (int i = 0; i < 12; ++i) {
    const double x = i - 5.5;
    counts += std::to_string(x) + "," + (x > 0 ? "8" : "0") + ",8\n";
  }
  work_.write("sep.csv", binary);
  work_.write("tied.csv", tied);
  work_.write("grouped.csv", counts);
  struct Case {
    std::vector<std::string> statements;
    const char* named;  // null: no warning
  };
  const std::string intercept = "random intercept / subject=g";
  const Case cases[] = {
      {{"proc zorvel data=sep seed=1 nmc=500", "class g", "model y(event='1') = x / dist=binary", intercept}, "Intercept, x"},
      {{"proc zorvel data=tied seed=1 nmc=500", "class g", "model y(event='1') = x / dist=binary", intercept}, "x"},
      // Symmetric about 0: the intercept stays at 0.
      {{"proc zorvel data=grouped seed=1 nmc=500", "model r/n = x / dist=binomial"}, "x"},
      {{"proc zorvel data=sep seed=1 nmc=500", "class g", "model y(event='1') = x / dist=binary coeffprior=normal",
        intercept},
       nullptr},
      {{"proc zorvel data=binary seed=1 nmc=500", "model low(event='1') = age lwt / dist=binary"}, nullptr},
      {{"proc zorvel data=esoph seed=1 nmc=200", "model cases/total = age alc / dist=binomial"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[0] + " " + c.statements[c.statements.size() > 2 ? 2 : 1]);
    Step s = run(c.statements, "POST");
    std::vector<std::string> warnings;
    for (const auto& l : s.log)
      if (l.rfind("WARNING: The responses are separated", 0) == 0) warnings.push_back(l);
    EXPECT_FALSE(s.lines("POST: ").empty());  // the chain ran
    if (!c.named) {
      EXPECT_EQ(s.code, 0);
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    EXPECT_EQ(s.code, 4);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(std::string("coefficients of ") + c.named + " grow"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("COEFFPRIOR=NORMAL"), std::string::npos);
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

// A Poisson model's subject pass takes its first scan's sums from the fixed-effect pass at the same
// point (the current one after a rejected block step, the candidate after an accepted one): the chain is
// the one whose scans read the rows, bit for bit, with one thread and with three. The checksums are
// those of the chains made when every scan read the rows.
TEST_F(GeneralizedStepTest, KeptSubjectSumsGiveTheChainOfTheScans) {
  const struct {
    const char* threads;
    const char* checksum;
  } cases[] = {{"1", "300 kept draws, checksum 150d579c8957515d"},
               {"3", "300 kept draws, checksum 7931ba97ff156c9c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    const Step kept = run({std::string("proc zorvel data=counts seed=11 nbi=20 nmc=300 nthreads=") + c.threads,
                           "class subj", "model y = x / dist=poisson", "random intercept x / subject=subj"},
                          "POST");
    ASSERT_EQ(kept.code, 0);
    ASSERT_FALSE(kept.lines("POST: ").empty());
    EXPECT_EQ(kept.lines("POST: ")[0], c.checksum);
    // Both kinds of block step happened, so both kept points were used.
    const GeneralizedChainCounts counts = smp_last_generalized_counts();
    EXPECT_GT(counts.accepted, 0);
    EXPECT_LT(counts.accepted, counts.iterations);
  }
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

// A start at which the model cannot be evaluated ends the step with an ERROR that names what could
// not be evaluated, and no chain runs from it: given starts whose means or linear predictors
// overflow, a negative scale or variance (of the normal model's fast path and of its chain with a
// RANDOM statement), and a RANDOM statement's start that overflows (which the search for the fixed
// effects' start cannot get past either). The same models from their default starts, or from a
// moderate given start, sample.
TEST_F(GeneralizedStepTest, StartsTheModelCannotEvaluateEndTheStep) {
  struct Case {
    const char* what;
    const char* data;
    std::vector<std::string> statements;
    const char* error;  // after "ERROR: The "
  };
  const Case cases[] = {
      {"poisson mean overflows exp", "warpbreaks",
       {"model breaks = woolB tM tH / dist=poisson init=(list=(800 0 0 0))"},
       "log likelihood cannot be evaluated at the starting values"},
      {"gamma with a negative scale", "warpbreaks",
       {"model breaks = woolB tM tH / dist=gamma link=log init=(list=(3.3 0 0 0 -1))"},
       "log likelihood cannot be evaluated at the starting values"},
      {"negative binomial with a negative dispersion", "warpbreaks",
       {"model breaks = woolB tM tH / dist=negbin init=(list=(3.3 0 0 0 -0.5))"},
       "log likelihood cannot be evaluated at the starting values"},
      {"normal with a negative variance", "warpbreaks",
       {"model breaks = woolB tM tH / init=(list=(28 0 0 0 -4))"},
       "log likelihood cannot be evaluated at the starting values"},
      {"normal with a zero variance and a RANDOM statement", "counts",
       {"class subj", "model y = x / init=(list=(1 0 0))", "random intercept / subject=subj"},
       "log likelihood cannot be evaluated at the starting values"},
      {"normal whose given mean overflows", "warpbreaks",
       {"model breaks = woolB tM tH / init=(list=(1e308 1e308 1e308 1e308 4))"},
       "linear predictor cannot be evaluated at the starting values"},
      {"binary logit whose linear predictor overflows", "binary",
       {"model low(event='1') = age lwt / dist=binary init=(list=(1e308 1e308 1e308))"},
       "linear predictor cannot be evaluated at the starting values"},
      {"random intercepts that overflow, given fixed effects", "counts",
       {"class subj", "model y = x / dist=poisson init=(list=(0 0))", "random intercept / subject=subj initial=(900)"},
       "log likelihood cannot be evaluated at the starting values"},
      {"random intercepts that overflow, optimised fixed effects", "counts",
       {"class subj", "model y = x / dist=poisson", "random intercept / subject=subj initial=(900)"},
       "log likelihood cannot be evaluated at the starting values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> statements = {std::string("proc zorvel data=") + c.data + " seed=3 nbi=5 nmc=20"};
    statements.insert(statements.end(), c.statements.begin(), c.statements.end());
    Step s = run(statements, "");
    std::string log;
    for (const auto& l : s.log) log += l + "\n";
    EXPECT_EQ(s.code, 1012) << log;
    int errors = 0;
    bool sampled = false;
    for (const auto& l : s.log) {
      errors += l.rfind("ERROR: The ", 0) == 0 && l.find(c.error) != std::string::npos &&
                l.find("so no chain is started from them.") != std::string::npos;
      sampled = sampled || l.find("Generating the burn-in samples") != std::string::npos ||
                l.find("Beginning sample generation") != std::string::npos;
    }
    EXPECT_EQ(errors, 1) << log;
    EXPECT_FALSE(sampled);
  }
  // The default starts of the same models, and moderate given ones, are points of the model.
  for (const char* model : {"model breaks = woolB tM tH / dist=gamma link=log", "model breaks = woolB tM tH",
                            "model breaks = woolB tM tH / dist=poisson init=(list=(3.3 0 0 0))",
                            "model breaks = woolB tM tH / init=(list=(28 0 0 0 100))"}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(run({"proc zorvel data=warpbreaks seed=3 nbi=5 nmc=20", model}, "").code, 0);
  }
}

// With BY groups, a start that one group cannot evaluate ends that group alone: its ERROR, no chain
// for it, and the other group samples; the step's code is the BY loop's ceiling.
TEST_F(GeneralizedStepTest, AStartOneByGroupCannotEvaluateEndsThatGroup) {
  std::string csv = "g,x,y\n";
  for (int i = 0; i < 40; ++i) {
    const int g = i / 20;
    const double x = g == 0 ? (i % 20) / 20.0 : (i % 20);  // the second group reaches x = 19
    csv += std::to_string(g) + "," + std::to_string(x) + "," + std::to_string(1 + i % 3) + "\n";
  }
  work_.write("grouped.csv", csv);
  // A slope of 50 keeps the first group's means near exp(50); the second's pass exp's range.
  Step s = run({"proc zorvel data=grouped seed=3 nbi=5 nmc=20", "by g",
                "model y = x / dist=poisson init=(list=(0 50))"},
               "");
  std::string log;
  for (const auto& l : s.log) log += l + "\n";
  EXPECT_EQ(s.code, 4) << log;
  int errors = 0, chains = 0;
  for (const auto& l : s.log) {
    errors += l == "ERROR: The log likelihood cannot be evaluated at the starting values, so no chain is started "
                   "from them.";
    chains += l.find("Beginning sample generation") != std::string::npos;
  }
  EXPECT_EQ(errors, 1) << log;
  EXPECT_EQ(chains, 1) << log;
}

// Mixed models against Stan chains of the same models and priors: random intercepts with their
// inverse gamma draw (glmm/make_glmm_stan.R), and G blocks without one, TYPE=UN by its inverse
// Wishart draw and TYPE=CS by No-U-Turn transitions (glmm/make_glmm_cov_stan.R), in the fixed
// effects and the covariance parameters. Each chain repeats bit for bit.
TEST_F(GeneralizedStepTest, MixedModelsAgreeWithAnIndependentChain) {
  for (const char* f : {"cov_un.csv", "cov_cs.csv"}) work_.write(f, glm_file(std::string("../glmm/") + f));
  struct Case {
    const char* ref;
    int model;
    size_t compared;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"glmm/stan.txt", 0, 5,
       {"proc zorvel data=cbpp seed=8 nbi=2000 nmc=40000 nthreads=3", "class herd",
        "model inc/size = p2 p3 p4 / dist=binomial", "random intercept / subject=herd"}},
      {"glmm/stan.txt", 1, 3,
       {"proc zorvel data=counts seed=8 nbi=2000 nmc=40000 nthreads=2", "class subj",
        "model y = x / dist=poisson", "random intercept / subject=subj"}},
      {"glmm/stan_cov.txt", 0, 5,
       {"proc zorvel data=cov_un seed=8 nbi=1000 nmc=10000 nthreads=2", "class subj",
        "model y = x / dist=poisson", "random intercept x / subject=subj type=un"}},
      {"glmm/stan_cov.txt", 1, 4,
       {"proc zorvel data=cov_cs seed=8 nbi=1000 nmc=10000 nthreads=3", "class subj",
        "model inc/size = x / dist=binomial", "random intercept x / subject=subj type=cs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements[0]);
    Step s = run(c.statements, "POST");
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(agreeing_means(s, zyl_test::read_rows(c.ref), c.model), c.compared);
    const GeneralizedChainCounts counts = smp_last_generalized_counts();
    // A stuck subject is rare here: a few forced steps among some 10^5 subject updates cannot move the
    // means by the margin above, many would mean the proposals are broken.
    EXPECT_LE(counts.forced_accepts, 5);
    EXPECT_LE(counts.recentred, 5);
    std::vector<std::string> shorter = c.statements;
    shorter[0] = shorter[0].substr(0, shorter[0].find(" nbi=")) + " nbi=20 nmc=200 nthreads=2";
    const Step first = run(shorter, "POST"), again = run(shorter, "POST");
    ASSERT_FALSE(first.lines("POST: ").empty());
    EXPECT_EQ(first.lines("POST: "), again.lines("POST: "));
  }
}

struct Dic {
  double dbar = std::nan(""), dmean = std::nan(""), pd = std::nan(""), dic = std::nan("");
};

Dic dic_of(const Step& s) {
  Dic d;
  for (const auto& l : s.log)
    std::sscanf(l.c_str(), "POST: Dbar %lf Dmean %lf pD %lf DIC %lf", &d.dbar, &d.dmean, &d.pd, &d.dic);
  return d;
}

// The OUTPOST= data set as columns by name.
std::map<std::string, std::vector<double>> read_outpost(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> out;
  std::getline(in, line);
  std::istringstream head(line);
  for (std::string name; std::getline(head, name, ',');) names.push_back(name);
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell;
    for (size_t k = 0; k < names.size() && std::getline(cells, cell, ','); ++k)
      out[names[k]].push_back(std::strtod(cell.c_str(), nullptr));
  }
  return out;
}

double mean_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return v.empty() ? std::nan("") : s / static_cast<double>(v.size());
}

// DIC of a Poisson regression from the stored draws: Dbar is -2 times the mean LogLike column,
// D(mean) the closed-form Poisson deviance -2 sum(y log mu - mu - log y!) at the posterior means
// (near R's -2 logLik of the fitted glm, glm/dic_refs.txt), pD near the 4 free coefficients; a
// flat prior makes LogPost equal LogLike. One kept draw gives pD = 0. A random-intercept model
// counts its subjects' effects partly, and LogPost then holds their densities too.
TEST_F(GeneralizedStepTest, DevianceInformationCriterion) {
  Step s = run({"proc zorvel data=warpbreaks seed=5 nmc=8000 dic logpost outpost=post",
                "model breaks = woolB tM tH / dist=poisson"},
               "POST");
  ASSERT_EQ(s.code, 0);
  const Dic d = dic_of(s);
  const auto post = read_outpost(work_.path() / "post.csv");
  ASSERT_EQ(post.count("LogLike"), 1u);
  ASSERT_EQ(post.at("LogLike").size(), 8000u);
  EXPECT_NEAR(d.dbar, -2.0 * mean_of(post.at("LogLike")), 1e-9 * d.dbar);
  for (size_t k = 0; k < post.at("LogLike").size(); ++k)
    ASSERT_EQ(post.at("LogLike")[k], post.at("LogPost")[k]);
  const double b0 = mean_of(post.at("Intercept")), b1 = mean_of(post.at("woolB")),
               b2 = mean_of(post.at("tM")), b3 = mean_of(post.at("tH"));
  std::istringstream rows(glm_file("warpbreaks.csv"));
  std::string line;
  std::getline(rows, line);
  double deviance = 0.0;
  while (std::getline(rows, line)) {
    double y, w, m, h;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &y, &w, &m, &h), 4);
    const double eta = b0 + b1 * w + b2 * m + b3 * h;
    deviance -= 2.0 * (y * eta - std::exp(eta) - std::lgamma(y + 1.0));
  }
  EXPECT_NEAR(d.dmean, deviance, 1e-8 * deviance);
  const double r_deviance = zyl_test::read_rows("glm/dic_refs.txt")[0][0];
  EXPECT_GE(d.dmean, r_deviance - 1e-6);
  EXPECT_LT(d.dmean, r_deviance + 0.1);
  EXPECT_NEAR(d.pd, 4.0, 0.3);
  EXPECT_NEAR(d.dic, 2.0 * d.dbar - d.dmean, 1e-9 * d.dic);

  const Dic one = dic_of(run({"proc zorvel data=warpbreaks seed=5 nbi=10 nmc=1 dic",
                              "model breaks = woolB tM tH / dist=poisson"},
                             "POST"));
  EXPECT_NEAR(one.pd, 0.0, 1e-9 * one.dbar);
  EXPECT_NEAR(one.dic, one.dbar, 1e-9 * one.dbar);

  Step mixed = run({"proc zorvel data=counts seed=5 nbi=500 nmc=4000 dic logpost outpost=mixed", "class subj",
                    "model y = x / dist=poisson", "random intercept / subject=subj"},
                   "POST");
  ASSERT_EQ(mixed.code, 0);
  const Dic m = dic_of(mixed);
  const auto draws = read_outpost(work_.path() / "mixed.csv");
  ASSERT_EQ(draws.count("LogLike"), 1u);
  EXPECT_NEAR(m.dbar, -2.0 * mean_of(draws.at("LogLike")), 1e-9 * m.dbar);
  EXPECT_GT(m.pd, 2.5);   // the two coefficients and part of the 20 intercepts
  EXPECT_LT(m.pd, 22.0);
  EXPECT_LT(draws.at("LogPost")[0], draws.at("LogLike")[0]);
}

}  // namespace
}  // namespace zyl
