// The normal chain with a REPEATED structure of several parameters per group, in ZORVEL steps:
// AR(1), UN(3) and AR(1) with a random intercept against Stan chains of the same models and
// priors (data/cov_chains.R, data/rside_chain.R), sleepstudy's AR(1) and TOEP (data/sleep_ar1.R,
// data/sleep_toep.R); missing responses drawn given the subject's
// other residuals leave the posterior of the rows without them; bit-identical reruns; DIC's
// figures against the OUTPOST= draws (data/rside_dic.R does the same check with mvtnorm).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chain_step.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::read_rows;

// A data file of rows "subject level x y" as the CSV data set s, t, x, y; rows for which `missing`
// says so get a missing response, rows for which `drop` says so are left out.
std::string csv_of(const char* file, const std::function<bool(int)>& missing = nullptr,
                   const std::function<bool(int)>& drop = nullptr) {
  std::string out = "s,t,x,y\n";
  int i = 0;
  for (const auto& r : read_rows(file)) {
    const int k = i++;
    if (drop && drop(k)) continue;
    char row[128];
    if (missing && missing(k))
      std::snprintf(row, sizeof row, "%d,%d,%.3f,.\n", static_cast<int>(r[0]), static_cast<int>(r[1]), r[2]);
    else
      std::snprintf(row, sizeof row, "%d,%d,%.3f,%.4f\n", static_cast<int>(r[0]), static_cast<int>(r[1]), r[2], r[3]);
    out += row;
  }
  return out;
}

class RsideChainTest : public ChainStepTest {};

const char* kAr1[] = {"class s t", "model y = x", "repeated t / subject=s type=ar(1)"};
const char* kUn[] = {"class s t", "model y = x", "repeated t / subject=s type=un"};
const char* kAr1Random[] = {"class s t", "model y = x", "random intercept / subject=s",
                            "repeated t / subject=s type=ar(1)"};

std::vector<std::string> step(const std::string& options, const char* const* model, size_t lines) {
  std::vector<std::string> s = {"proc zorvel data=rep " + options};
  for (size_t k = 0; k < lines; ++k) s.push_back(model[k]);
  return s;
}

struct StanCase {
  const char* data;
  const char* const* model;
  size_t lines;
  const char* threads;
  std::vector<const char*> names;  // in the reference's order
  std::function<std::vector<Estimate>()> references;
};

std::vector<Estimate> cov_chain_refs(int model) {
  std::vector<Estimate> out;
  for (const auto& r : read_rows("cov_chains_refs.txt"))
    if (static_cast<int>(r[0]) == model) out.push_back({r[2], 0, r[3]});
  return out;
}

TEST_F(RsideChainTest, AgreesWithStan) {
  const StanCase cases[] = {
      {"cov_chains_A.txt", kAr1, 3, "1", {"Intercept", "x", "Residual Var", "Residual AR_1"},
       [] { return cov_chain_refs(1); }},
      {"cov_chains_B.txt", kUn, 3, "3",
       {"Intercept", "x", "Residual UN_1_1", "Residual UN_2_1", "Residual UN_2_2", "Residual UN_3_1",
        "Residual UN_3_2", "Residual UN_3_3"},
       [] { return cov_chain_refs(2); }},
      {"rside_chain_D.txt", kAr1Random, 4, "2", {"Intercept", "x", "Residual Var", "Residual AR_1", "Random Var"},
       [] {
         std::vector<Estimate> out;
         for (const auto& r : read_rows("rside_chain_refs.txt")) out.push_back({r[1], 0, r[2]});
         return out;
       }},
  };
  for (const StanCase& c : cases) {
    work_.write("rep.csv", csv_of(c.data));
    const Chain r = run(step(std::string("seed=1 nbi=1000 nmc=20000 nthreads=") + c.threads, c.model, c.lines));
    ASSERT_EQ(r.code, 0) << c.data;
    const auto refs = c.references();
    ASSERT_EQ(refs.size(), c.names.size()) << c.data;
    for (size_t k = 0; k < refs.size(); ++k) EXPECT_TRUE(agree(r.at(c.names[k]), refs[k])) << c.data << " " << c.names[k];
  }
}

// lme4's sleepstudy as sleep2.csv, with Day a copy of Days for the REPEATED effect.
void write_sleep2(const zyl::test::WorkFolder& work) {
  std::string csv = "Subject,Day,Days,Reaction\n";
  for (const auto& r : read_rows("sleep_ar1_D.txt")) {
    char row[96];
    std::snprintf(row, sizeof row, "S%d,%d,%d,%.4f\n", static_cast<int>(r[0]), static_cast<int>(r[1]),
                  static_cast<int>(r[1]), r[2]);
    csv += row;
  }
  work.write("sleep2.csv", csv);
}

// lme4's sleepstudy with an AR(1) over the ten days, without and with a random intercept, against
// Stan (data/sleep_ar1.R). The residual variance is in the thousands beside a correlation near 0.8,
// and its posterior reaches up to about 4200: moved on their own scales the two froze the variance
// (a leapfrog step moves it by about the step size), so the chain crept and piled against the
// highest value it had reached.
TEST_F(RsideChainTest, SleepstudyAr1AgreesWithStan) {
  write_sleep2(work_);
  std::map<int, std::vector<Estimate>> refs;
  for (const auto& r : read_rows("sleep_ar1_refs.txt")) refs[static_cast<int>(r[0])].push_back({r[2], 0, r[3]});
  const std::vector<const char*> names = {"Intercept", "Days", "Residual Var", "Residual AR_1", "Random Var"};
  for (const int model : {1, 2}) {
    std::vector<std::string> s = {"proc zorvel data=sleep2 seed=7 nbi=500 nmc=6000", "class Subject Day",
                                  "model Reaction = Days"};
    if (model == 2) s.push_back("random intercept / subject=Subject");
    s.push_back("repeated Day / subject=Subject type=ar(1)");
    const Chain r = run(s);
    ASSERT_EQ(r.code, 0) << model;
    ASSERT_EQ(refs[model].size(), model == 1 ? 4u : 5u);
    for (size_t k = 0; k < refs[model].size(); ++k)
      EXPECT_TRUE(agree(r.at(names[k]), refs[model][k])) << model << " " << names[k];
  }
}

// The same data with TYPE=TOEP, against Stan (data/sleep_toep.R): nine covariances of several
// hundred, correlated up to 0.99, beside the log of the variance. With the identity metric the
// block's step size fitted the variance's log and the covariances crawled (ESS 6 to 11 of 5000,
// the variance's mean low by a fifth); the tuning now learns the block's metric.
TEST_F(RsideChainTest, SleepstudyToepAgreesWithStan) {
  write_sleep2(work_);
  std::vector<Estimate> refs;
  for (const auto& r : read_rows("sleep_toep_refs.txt")) refs.push_back({r[1], r[3], r[2]});
  std::vector<std::string> names = {"Intercept", "Days", "Residual Var"};
  for (int k = 2; k <= 10; ++k) names.push_back("Residual TOEP_" + std::to_string(k));
  ASSERT_EQ(refs.size(), names.size());
  const Chain r = run({"proc zorvel data=sleep2 seed=3 nbi=500 nmc=20000", "class Subject Day",
                       "model Reaction = Days", "repeated Day / subject=Subject type=toep"});
  ASSERT_EQ(r.code, 0);
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_TRUE(agree(r.at(names[k]), refs[k])) << names[k];
    // Mixing: the batch-means MCSE is below 7% of the SD, an ESS above 200 of the 20000 draws
    // (about 1000 here; with the identity metric about 40).
    EXPECT_LT(r.at(names[k]).mcse, 0.07 * r.at(names[k]).sd) << names[k];
  }
}

// A missing response is drawn given its subject's other residuals, so the parameters' posterior is
// the one of the data without those rows (whose subjects then lack a level); drawn from its
// marginal instead, the correlation would shrink.
TEST_F(RsideChainTest, MissingResponsesLeaveTheParameterPosterior) {
  auto chosen = [](int k) { return k % 13 == 4; };
  for (const char* const* model : {kAr1, kUn}) {
    const bool un = model == kUn;
    const char* file = un ? "cov_chains_B.txt" : "cov_chains_A.txt";
    work_.write("rep.csv", csv_of(file, chosen));
    const Chain with = run(step("seed=2 nbi=500 nmc=10000 nthreads=2", model, 3));
    work_.write("rep.csv", csv_of(file, nullptr, chosen));
    const Chain without = run(step("seed=9 nbi=500 nmc=10000 nthreads=2", model, 3));
    ASSERT_EQ(with.code, 0);
    ASSERT_EQ(without.code, 0);
    const std::vector<const char*> names =
        un ? std::vector<const char*>{"Intercept", "x", "Residual UN_1_1", "Residual UN_2_1", "Residual UN_3_3"}
           : std::vector<const char*>{"Intercept", "x", "Residual Var", "Residual AR_1"};
    for (const char* p : names) EXPECT_TRUE(agree(with.at(p), without.at(p))) << file << " " << p;
  }
}

TEST_F(RsideChainTest, SameSeedAndThreadsRepeatTheDrawsBitForBit) {
  work_.write("rep.csv", csv_of("rside_chain_D.txt", [](int k) { return k % 17 == 3; }));
  const Chain a = run(step("seed=5 nbi=20 nmc=300 nthreads=3", kAr1Random, 4));
  const Chain b = run(step("seed=5 nbi=20 nmc=300 nthreads=3", kAr1Random, 4));
  const Chain c = run(step("seed=6 nbi=20 nmc=300 nthreads=3", kAr1Random, 4));
  ASSERT_EQ(a.code, 0);
  ASSERT_FALSE(a.checksum.empty());
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_NE(a.checksum, c.checksum);
}

// Every structure samples with two R-side groups (banded UN through its No-U-Turn sampler), and
// its DIC identity holds.
TEST_F(RsideChainTest, EveryStructureSamplesPerGroup) {
  std::string csv = "s,t,x,y,g\n";
  for (const auto& r : read_rows("cov_chains_A.txt")) {
    char row[128];
    std::snprintf(row, sizeof row, "%d,%d,%.3f,%.4f,%c\n", static_cast<int>(r[0]), static_cast<int>(r[1]), r[2], r[3],
                  static_cast<int>(r[0]) % 2 ? 'A' : 'B');
    csv += row;
  }
  work_.write("rep.csv", csv);
  for (const char* type : {"ar(1)", "arh(1)", "arma(1,1)", "cs", "csh", "toep", "toep(2)", "toeph", "un(1)", "un(2)",
                           "un", "hf", "ante(1)", "fa(1)"}) {
    const Chain r = run({"proc zorvel data=rep seed=3 nbi=100 nmc=200 nthreads=2 dic", "class s t g", "model y = x",
                         std::string("repeated t / subject=s group=g type=") + type});
    ASSERT_EQ(r.code, 0) << type;
    EXPECT_TRUE(std::isfinite(r.dbar) && std::isfinite(r.dmean)) << type;
    EXPECT_NEAR(r.dic, 2 * r.dbar - r.dmean, 1e-9 * std::fabs(r.dic)) << type;
  }
  // R-side subjects whose rows lie under several subjects of a RANDOM statement: the effects of
  // the subjects that share a block are drawn jointly, and every one of them moves.
  for (const char* type : {"ar(1)", "un"}) {
    const Chain crossed = run({"proc zorvel data=rep seed=3 nbi=50 nmc=200 dic", "class s t", "model y = x",
                               "random intercept / subject=t", std::string("repeated t / subject=s type=") + type});
    ASSERT_EQ(crossed.code, 0) << type;
    EXPECT_EQ(crossed.kept, 200) << type;
    EXPECT_NEAR(crossed.dic, 2 * crossed.dbar - crossed.dmean, 1e-9 * std::fabs(crossed.dic)) << type;
    for (const char* level : {"Intercept, t 0", "Intercept, t 1", "Intercept, t 2", "Intercept, t 3"})
      EXPECT_GT(crossed.at(level).sd, 0.0) << type << " " << level;
  }
}

double mean_of_normal_rside(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? std::nan("") : s / static_cast<double>(v.size());
}

// log N(r; 0, V) of a dense n x n V by its Cholesky factor.
double log_normal_density(const std::vector<double>& r, std::vector<double> V) {
  const size_t n = r.size();
  double logdet = 0;
  for (size_t j = 0; j < n; ++j) {
    for (size_t k = 0; k < j; ++k) V[j * n + j] -= V[j * n + k] * V[j * n + k];
    V[j * n + j] = std::sqrt(V[j * n + j]);
    logdet += 2 * std::log(V[j * n + j]);
    for (size_t i = j + 1; i < n; ++i) {
      for (size_t k = 0; k < j; ++k) V[i * n + j] -= V[i * n + k] * V[j * n + k];
      V[i * n + j] /= V[j * n + j];
    }
  }
  std::vector<double> z(r);
  double q = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < i; ++k) z[i] -= V[i * n + k] * z[k];
    z[i] /= V[i * n + i];
    q += z[i] * z[i];
  }
  return -0.5 * (static_cast<double>(n) * std::log(2 * M_PI) + logdet + q);
}

// Dbar printed is -2 x the mean LogLike of the OUTPOST= draws; D(mean) printed is -2 x the sum of
// the subjects' normal log densities at the draws' means. One kept draw gives pD = 0.
TEST_F(RsideChainTest, DicAgreesWithTheOutpostDraws) {
  struct Case {
    const char* data;
    const char* const* model;
    size_t lines;
  } cases[] = {{"rside_chain_D.txt", kAr1Random, 4}, {"cov_chains_B.txt", kUn, 3}};
  for (const Case& c : cases) {
    const auto rows = read_rows(c.data);
    work_.write("rep.csv", csv_of(c.data));
    const Chain r = run(step("seed=4 nbi=200 nmc=2000 nthreads=2 dic logpost outpost=post", c.model, c.lines));
    ASSERT_EQ(r.code, 0) << c.data;
    auto post = zyl_test::read_csv_columns((work_.path() / "post.csv").string());
    ASSERT_EQ(post["LogLike"].size(), 2000u) << c.data;
    EXPECT_NEAR(-2 * mean_of_normal_rside(post["LogLike"]), r.dbar, 1e-9 * std::fabs(r.dbar)) << c.data;
    const bool un = c.model == kUn;
    const int d = un ? 3 : 4;
    std::vector<double> R(d * d);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j <= i; ++j) {
        const double v = un ? mean_of_normal_rside(post["Residual_UN_" + std::to_string(i + 1) + "_" + std::to_string(j + 1)])
                            : mean_of_normal_rside(post["Residual_Var"]) * std::pow(mean_of_normal_rside(post["Residual_AR_1"]), i - j);
        R[i * d + j] = R[j * d + i] = v;
      }
    const double b0 = mean_of_normal_rside(post["Intercept"]), b1 = mean_of_normal_rside(post["x"]);
    double loglik = 0;
    for (size_t i = 0; i < rows.size();) {
      const int s = static_cast<int>(rows[i][0]);
      const auto u = post.find("Intercept__s_" + std::to_string(s));
      const double us = u == post.end() ? 0.0 : mean_of_normal_rside(u->second);
      std::vector<double> res;
      std::vector<int> lev;
      for (; i < rows.size() && static_cast<int>(rows[i][0]) == s; ++i) {
        res.push_back(rows[i][3] - b0 - b1 * rows[i][2] - us);
        lev.push_back(static_cast<int>(rows[i][1]));
      }
      std::vector<double> V(res.size() * res.size());
      for (size_t a = 0; a < res.size(); ++a)
        for (size_t b = 0; b < res.size(); ++b) V[a * res.size() + b] = R[lev[a] * d + lev[b]];
      loglik += log_normal_density(res, V);
    }
    EXPECT_NEAR(-2 * loglik, r.dmean, 1e-8 * std::fabs(r.dmean)) << c.data;
    EXPECT_NEAR(r.dic, 2 * r.dbar - r.dmean, 1e-9 * std::fabs(r.dic)) << c.data;
    const Chain one = run(step("seed=4 nbi=10 nmc=1 dic", c.model, c.lines));
    ASSERT_EQ(one.code, 0);
    EXPECT_NEAR(one.pd, 0.0, 1e-9 * std::fabs(one.dbar)) << c.data;
  }
}

}  // namespace
}  // namespace zyl
