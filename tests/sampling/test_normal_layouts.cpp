// Normal models whose rows the chain reads in less common layouts, in ZORVEL steps read through
// DEBUG=POST: a normal response in the events/trials form (the normal model of the events
// variable), and an R side whose subjects' blocks hold rows of several subjects of a RANDOM
// statement, against Stan (data/sleep_crossed.R); a model the samplers cannot take ends its BY
// group with an ERROR, never with its starting values as a posterior.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chain_step.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"
#include "sampling/generalized_sampler.h"
#include "sampling/normal_sampler.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::read_rows;

class NormalLayoutTest : public ChainStepTest {};

// lme4's cbpp with its period, an offset, one herd-period whose size is missing and one whose
// size is below its incidence: a trials variable that were read would drop those two rows.
std::string cbpp_csv(std::vector<std::vector<double>>* kept) {
  std::string csv = "herd,period,inc,size,o\n";
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/glmm/cbpp.csv");
  std::string line;
  std::getline(in, line);
  int k = 0;
  while (std::getline(in, line)) {
    int herd = 0, inc = 0, size = 0, p2 = 0, p3 = 0, p4 = 0;
    if (std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d", &herd, &inc, &size, &p2, &p3, &p4) != 6) continue;
    const int period = p2 ? 2 : p3 ? 3 : p4 ? 4 : 1;
    char row[96];
    const std::string sz = k == 5 ? "." : std::to_string(k == 8 ? 0 : size);
    std::snprintf(row, sizeof row, "%d,%d,%d,%s,%.1f\n", herd, period, inc, sz.c_str(), 0.1 * (herd % 4));
    csv += row;
    if (kept) kept->push_back({static_cast<double>(period), static_cast<double>(inc)});
    ++k;
  }
  return csv;
}

// The events/trials form of a normal response draws what the model of the events alone draws, bit
// for bit: the same rows, the same start, the same offsets in the fixed-effect, random-effect and
// R-side passes. Its posterior is the closed form of the one-way layout.
TEST_F(NormalLayoutTest, EventsTrialsNormalIsTheNormalModelOfTheEvents) {
  std::vector<std::vector<double>> rows;
  work_.write("cbpp.csv", cbpp_csv(&rows));
  ASSERT_EQ(rows.size(), 56u);
  const struct {
    const char* classes;
    const char* options;  // the MODEL statement after "="
    std::vector<std::string> after;
  } cases[] = {
      {"class period", "period /", {}},
      {"class herd period", "period / offset=o", {"random intercept / subject=herd"}},
      {"class herd period", "period / offset=o", {"repeated period / subject=herd type=cs"}},
      {"class herd period", "/ offset=o",
       {"random intercept / subject=herd", "repeated period / subject=herd type=ar(1)"}},
  };
  Chain first;
  for (const auto& c : cases) {
    Chain chains[2];
    for (int form = 0; form < 2; ++form) {
      std::vector<std::string> s = {"proc zorvel data=cbpp seed=4 nbi=200 nmc=3000", c.classes,
                                    std::string("model ") + (form ? "inc/size = " : "inc = ") + c.options +
                                        (form ? " dist=normal" : "")};
      s.insert(s.end(), c.after.begin(), c.after.end());
      chains[form] = run(s);
      ASSERT_EQ(chains[form].code, 0) << s[2];
      EXPECT_EQ(chains[form].kept, 3000) << s[2];
    }
    EXPECT_TRUE(chains[1].logged("The trials variable is ignored for other distributions"));
    EXPECT_FALSE(chains[0].checksum.empty());
    EXPECT_EQ(chains[0].checksum, chains[1].checksum) << c.options;
    if (&c == &cases[0]) first = chains[1];
  }
  // Flat coefficients and an inverse gamma (2, 2) variance: the coefficients' posterior means are
  // the cell means (period 4 the reference), sigma^2's is (2 + SSE / 2) / ((N - p) / 2 + 1).
  double sum[5] = {}, count[5] = {};
  for (const auto& r : rows) {
    sum[static_cast<int>(r[0])] += r[1];
    count[static_cast<int>(r[0])] += 1;
  }
  double sse = 0;
  for (const auto& r : rows) {
    const int g = static_cast<int>(r[0]);
    sse += std::pow(r[1] - sum[g] / count[g], 2);
  }
  const double base = sum[4] / count[4];
  const std::pair<const char*, double> exact[] = {{"Intercept", base},
                                                  {"period 1", sum[1] / count[1] - base},
                                                  {"period 2", sum[2] / count[2] - base},
                                                  {"period 3", sum[3] / count[3] - base},
                                                  {"Scale", (2 + sse / 2) / ((56.0 - 4) / 2 + 1)}};
  for (const auto& [name, value] : exact) {
    const Estimate& e = first.at(name);
    EXPECT_NEAR(e.mean, value, 4 * e.mcse) << name;
  }
}

// The mean of draws with its batch-means standard error over ten batches, each about as long as
// the autocorrelation time of the draws compared here (about 300).
Estimate batch_mean(const std::vector<double>& x) {
  const size_t B = 10, n = x.size() / B * B;
  Estimate e;
  if (n == 0) return e;
  std::vector<double> means(B, 0.0);
  for (size_t i = 0; i < n; ++i) means[i / (n / B)] += x[i] / static_cast<double>(n / B);
  for (double m : means) e.mean += m / B;
  double ss = 0;
  for (double m : means) ss += (m - e.mean) * (m - e.mean);
  e.mcse = std::sqrt(ss / (B - 1) / B);
  return e;
}

// lme4's sleepstudy with grp = the subject's index mod 6 and pos = the row's number within its grp:
// the CS block of a grp holds the rows of three RANDOM subjects, whose intercepts are then drawn
// jointly given the block's R^-1. The posterior agrees with Stan's under the same priors
// (data/sleep_crossed.R): the means of the coefficients, the residual variance and the G variance,
// and for the CS covariance tau, whose posterior variance is infinite under its flat prior, the
// mean of log(s2 + 30 tau). The grp-level part that tau and the subjects' intercepts share mixes
// slowly (ESS in the tens per thousand draws), which the MCSEs carry.
TEST_F(NormalLayoutTest, CrossedRsideAgreesWithStan) {
  std::string csv = "Subject,grp,pos,Days,Reaction\n";
  for (const auto& r : read_rows("sleep_crossed_D.txt")) {
    char row[96];
    std::snprintf(row, sizeof row, "S%d,%d,%d,%d,%.4f\n", static_cast<int>(r[0]), static_cast<int>(r[1]),
                  static_cast<int>(r[2]), static_cast<int>(r[3]), r[4]);
    csv += row;
  }
  work_.write("sleepc.csv", csv);
  const Chain r = run({"proc zorvel data=sleepc seed=1 nbi=300 nmc=2000 outpost=cpost", "class Subject grp pos",
                       "model Reaction = Days", "random intercept / subject=Subject",
                       "repeated pos / subject=grp type=cs"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.kept, 2000);
  const auto refs = read_rows("sleep_crossed_refs.txt");
  ASSERT_EQ(refs.size(), 6u);
  const std::pair<const char*, size_t> means[] = {{"Intercept", 0}, {"Days", 1}, {"Residual Var", 2}, {"Random Var", 4}};
  for (const auto& [name, k] : means) EXPECT_TRUE(agree(r.at(name), {refs[k][1], 0, refs[k][2]})) << name;
  auto post = zyl_test::read_csv_columns((work_.path() / "cpost.csv").string());
  const std::vector<double>& s2 = post["Residual_Var"];
  const std::vector<double>& tau = post["Residual_CS"];
  ASSERT_EQ(s2.size(), 2000u);
  ASSERT_EQ(tau.size(), 2000u);
  std::vector<double> lam(s2.size());
  for (size_t i = 0; i < s2.size(); ++i) lam[i] = std::log(s2[i] + 30 * tau[i]);
  EXPECT_TRUE(agree(batch_mean(lam), {refs[5][1], 0, refs[5][2]})) << "log(s2 + 30 tau)";
  // Every subject's intercept moves.
  int subjects = 0;
  for (const auto& [name, e] : r.post) {
    if (name.rfind("Intercept, Subject", 0) != 0) continue;
    ++subjects;
    EXPECT_GT(e.sd, 1.0) << name;
  }
  EXPECT_EQ(subjects, 18);
}

// The samplers' remaining guards end the group with an ERROR and 1012 before any draw; nothing in
// the module's sources would publish a start as a posterior sample.
TEST_F(NormalLayoutTest, AModelThatCannotBeSampledEndsWithAnError) {
  RepeatedSpec rep{};
  const struct {
    bool normal;
    int32_t scale_count;
    RepeatedSpec* repeated;
    const char* error;
  } cases[] = {
      {true, 0, nullptr, "ERROR: The normal model of this BY group has no residual variance to sample."},
      {false, 1, &rep, "ERROR: A REPEATED statement reached the sampler of a model other than the normal one"},
  };
  for (const auto& c : cases) {
    RunContext ctx{};
    ModelSpec m{};
    std::vector<double> theta(4, 0.5);
    m.parameters = theta.data();
    m.total_params = 3;
    m.fixed_columns = 2;
    m.scale_count = c.scale_count;
    m.repeated_spec = c.repeated;
    ctx.model_spec = &m;
    host::state().log.clear();
    const int32_t rc = c.normal ? smp_run_normal_model(&ctx) : smp_run_generalized_model(&ctx);
    EXPECT_EQ(rc, 1012) << c.error;
    EXPECT_EQ(ctx.highest_code, 1012) << c.error;
    bool logged = false;
    for (const auto& l : host::state().log.lines()) logged = logged || l.find(c.error) != std::string::npos;
    EXPECT_TRUE(logged) << c.error;
    EXPECT_EQ(theta, std::vector<double>(4, 0.5));
  }
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ZYL_TEST_DATA).parent_path();
  int scanned = 0;
  for (const char* folder : {"design", "sampling", "shell", "output", "proc", "records"}) {
    for (const auto& f : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = f.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = file_text(f.path().string());
      ++scanned;
      EXPECT_EQ(text.find("starting values alone"), std::string::npos) << f.path();
      EXPECT_EQ(text.find("does not sample"), std::string::npos) << f.path();
    }
  }
  EXPECT_GT(scanned, 50);
}

}  // namespace
}  // namespace zyl
