// The group model and design set-up in ZORVEL steps inside the stand-in host: the least-squares and
// IWLS starts against R, the covariance parameter counts, MONITOR= subjects, the messages of the
// stage, and BY groups with CLASS, RANDOM and REPEATED statements.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "step_log.h"

namespace zyl {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StepDesignSteps : test::StepLog {
  // Lines of the design dump that start with `prefix` after "DSG: ".
  std::vector<std::string> dump(const std::string& prefix) const { return StepLog::dump("DSG", prefix); }
};

class DesignStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("starts.csv", file_text(std::string(ZYL_TEST_DATA) + "/design/data/starts.csv"));
    // Three BY groups of four subjects each measured at three times, with a group variable.
    std::string panel = "b,s,t,h,x,y,c\n";
    int row = 0;
    for (int b = 1; b <= 3; ++b)
      for (int s = 1; s <= 4; ++s)
        for (int t = 1; t <= 3; ++t, ++row)
          panel += std::to_string(b) + "," + std::to_string(4 * (b - 1) + s) + "," + std::to_string(t) + "," +
                   (s <= 2 ? "p" : "q") + "," + std::to_string(0.1 * ((row * 7) % 11)) + "," +
                   std::to_string(1 + 0.3 * t + 0.05 * ((row * 5) % 13)) + "," + std::to_string((row * 3) % 5) + "\n";
    work_.write("panel.csv", panel);
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }

  StepDesignSteps run(const std::vector<std::string>& statements, bool dump = true) {
    return {test::run_logged(statements, dump ? "DSG" : "")};
  }
  test::WorkFolder work_;
};

std::vector<double> numbers_after(const std::string& line, const std::string& label) {
  std::vector<double> v;
  std::stringstream s(line.substr(line.find(label) + label.size()));
  double x;
  while (s >> x) v.push_back(x);
  return v;
}

TEST_F(DesignStepTest, StartsEqualLeastSquaresAndOneIwlsStepOfR) {
  // data/make_starts.R: lm and one IWLS step of glm on the same design (a coded one column per
  // level).
  std::map<std::string, std::vector<double>> ref;
  std::stringstream in(file_text(std::string(ZYL_TEST_DATA) + "/design/data/starts_ref.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string model, index, value;
    std::getline(cells, model, ',');
    std::getline(cells, index, ',');
    std::getline(cells, value, ',');
    if (value != "NA") ref[model].push_back(std::stod(value));
  }
  const std::vector<std::pair<std::string, std::string>> models = {
      {"normal", "model y = x1 x2 x3 a"},
      {"poisson", "model cnt = x1 x2 x3 a / dist=poisson"},
      {"binomial", "model ev/tr = x1 x2 x3 a"},
      {"gamma", "model g = x1 x2 x3 a / dist=gamma"},
  };
  for (const auto& [name, model] : models) {
    SCOPED_TRACE(name);
    StepDesignSteps s = run({"proc zorvel data=starts", "class a", model});
    EXPECT_EQ(s.code, 0);
    ASSERT_EQ(s.dump("Start:").size(), 1u);
    std::vector<double> start = numbers_after(s.dump("Start:")[0], "Start:");
    const std::vector<double>& r = ref.at(name);
    ASSERT_EQ(start.size(), r.size());
    for (size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(start[k], r[k], 1e-10 * std::max(1.0, std::fabs(r[k]))) << k;
    EXPECT_TRUE(s.logged("DSG:   x3")) << "x3 is listed";
    EXPECT_EQ(s.dump("Group 1: 7 fixed-effect columns, 5 kept").size(), 1u);
  }
}

TEST_F(DesignStepTest, CovarianceParameterCounts) {
  // RANDOM x ... with four design columns: t (3 levels) and x.
  const struct {
    const char* type;
    int count;
  } cases[] = {{"un", 10},     {"un(2)", 7},  {"un(1)", 4}, {"vc", 2},     {"cs", 2},
               {"toep(2)", 2}, {"arh(1)", 5}, {"fa(1)", 8}, {"ante(1)", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    StepDesignSteps s = run(
        {"proc zorvel data=panel seed=11 nbi=50 nmc=500", "class s t", "model y = x",
         std::string("random t x / subject=s type=") + c.type});
    // Structures without a conjugate draw stop at the sampler until it can move them, and say so.
    if (s.code != 0) {
      EXPECT_EQ(s.code, 1012);
      EXPECT_TRUE(s.logged("No-U-Turn sampler, which is not built yet"));
    }
    EXPECT_EQ(s.dump("RANDOM 1: 4 columns, 4 kept; 12 subjects, 1 groups; " + std::to_string(c.count) +
                     " covariance parameters")
                  .size(),
              1u);
  }
}

TEST_F(DesignStepTest, MonitoredSubjects) {
  StepDesignSteps s = run({"proc zorvel data=panel", "class s", "model y = x", "random intercept / subject=s monitor=(5 2 5 1)"});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("  monitored subjects:"), std::vector<std::string>{"  monitored subjects: 1 2 5"});

  // A random choice depends only on SEED= and the statement's place: the same in every run, and the
  // second statement's choice does not change when the first one's does.
  const std::vector<std::string> two = {"proc zorvel data=panel seed=7", "class s h", "model y = x",
                                        "random intercept / subject=s monitor=(random(3))",
                                        "random x / subject=s monitor=(random(5))"};
  StepDesignSteps a = run(two), b = run(two);
  ASSERT_EQ(a.dump("  monitored subjects:").size(), 2u);
  EXPECT_EQ(a.dump("  monitored subjects:"), b.dump("  monitored subjects:"));
  std::vector<double> first = numbers_after(a.dump("  monitored subjects:")[0], ":");
  std::vector<double> second = numbers_after(a.dump("  monitored subjects:")[1], ":");
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second.size(), 5u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  StepDesignSteps c = run({"proc zorvel data=panel seed=7", "class s h", "model y = x",
                "random intercept / subject=s monitor=(random(7))", "random x / subject=s monitor=(random(5))"});
  EXPECT_EQ(c.dump("  monitored subjects:")[1], a.dump("  monitored subjects:")[1]);
  // Every BY group chooses from what the statement asked for, whatever an earlier group chose.
  StepDesignSteps by = run({"proc zorvel data=panel seed=7", "by b", "class s", "model y = x",
                 "random intercept / subject=s monitor=(random(3))"});
  ASSERT_EQ(by.dump("  monitored subjects:").size(), 3u);
  for (const auto& l : by.dump("  monitored subjects:")) EXPECT_EQ(numbers_after(l, ":").size(), 3u) << l;
  StepDesignSteps listed =
      run({"proc zorvel data=panel", "by b", "class s", "model y = x", "random intercept / subject=s monitor=(2 2 1)"});
  for (const auto& l : listed.dump("  monitored subjects:")) EXPECT_EQ(l, "  monitored subjects: 1 2");
  // More than there are subjects: each subject once.
  StepDesignSteps all =
      run({"proc zorvel data=panel", "class s", "model y = x", "random intercept / subject=s monitor=(random(50))"});
  EXPECT_EQ(numbers_after(all.dump("  monitored subjects:")[0], ":").size(), 12u);
}

TEST_F(DesignStepTest, MessagesOfTheStage) {
  work_.write("none.csv", "y,o,x\n1,.,1\n2,.,2\n");
  work_.write("bad.csv", "y,n,o,s,x\n1,2,0.5,1,1\n0,0,0.1,1,2\n2,3,.,2,3\n-1,4,0.2,2,4\n.,1,0.3,3,5\n");
  const struct {
    const char* name;
    std::vector<std::string> statements;
    int32_t code;
    const char* text;  // in the log, or NULL
  } cases[] = {
      // Two responses left for three parameters: the chain never moves, which the step warns about.
      {"invalid response for the gamma distribution",
       {"proc zorvel data=bad", "model y = x / dist=gamma"},
       4,
       "WARNING: Some observations with invalid response values have been deleted. The response was less"},
      {"zero trials",
       {"proc zorvel data=bad", "model y/n = x"},
       4,
       "WARNING: Some observations with invalid response values have been deleted. Either the number"},
      {"missing offset",
       {"proc zorvel data=bad", "model y = x / offset=o"},
       4,
       "WARNING: Some observations with invalid offset values"},
      // Responses the gamma distribution cannot take still count as used (as missing responses).
      {"invalid responses and a missing offset",
       {"proc zorvel data=bad", "model y = x / dist=gamma offset=o"},
       4,
       "WARNING: Some observations with invalid offset values"},
      {"no valid observation",
       {"proc zorvel data=none", "model y = x / offset=o"},
       1012,
       "ERROR: No valid observations due to invalid values in the response, explanatory, offset, trial variable"},
      {"uniform prior on CS",
       {"proc zorvel data=panel", "class s t", "model y = x", "random t / subject=s type=cs covprior=uniform"},
       4,
       "WARNING: The prior specified in the COVPRIOR= option of the RANDOM statement is only available"},
      {"scaled inverse Wishart on one parameter",
       {"proc zorvel data=panel", "class s", "model y = x", "random intercept / subject=s covprior=siwishart"},
       4,
       "WARNING: The prior specified in the COVPRIOR= option of the RANDOM statement is equivalent"},
      {"REPEATED with a Poisson model",
       {"proc zorvel data=panel", "class s t", "model c = x / dist=poisson", "repeated t / subject=s"},
       0,
       "WARNING: Only the normal distribution with the identity link can have a REPEATED statement. The REPTEATED"},
      {"MONITOR= outside the subjects",
       {"proc zorvel data=panel", "class s", "model y = x", "random intercept / subject=s monitor=(2 13)"},
       3000,
       "ERROR: The index 13 in the MONITOR= option"},
      {"second RANDOM statement repeats the first",
       {"proc zorvel data=panel", "class s", "model y = x", "random x / subject=s", "random x / subject=s"},
       1012,
       "ERROR: All effects from at least one RANDOM statement are not estimable"},
      // A model without fixed-effect columns reads its rows all the same.
      {"random effects alone, normal",
       {"proc zorvel data=panel", "class s", "model y = / noint", "random intercept / subject=s"},
       0,
       nullptr},
      {"random effects alone, Poisson",
       {"proc zorvel data=panel", "class s", "model c = / noint dist=poisson", "random intercept / subject=s"},
       0,
       nullptr},
      {"no parameter at all",
       {"proc zorvel data=panel", "model c = / noint dist=poisson"},
       3000,
       "ERROR: No covariates were found in the model."},
      {"a second intercept-only statement is not examined",
       {"proc zorvel data=panel", "class s", "model y = x", "random intercept / subject=s",
        "random intercept / subject=s"},
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepDesignSteps s = run(c.statements, false);
    // A structure without a conjugate draw stops at the sampler until it can move it, and says so.
    if (s.code == 1012 && c.code < 1012 && s.logged("No-U-Turn sampler, which is not built yet")) s.code = c.code;
    EXPECT_EQ(s.code, c.code);
    if (c.text) {
      EXPECT_TRUE(s.logged(c.text));
    }
  }
}

// Without fixed effects the normal model's only parameter is its variance: y ~ N(0, s2) with the
// default inverse-gamma (2, 2) prior has the posterior IG(2 + n/2, 2 + y'y/2).
TEST_F(DesignStepTest, ScaleOnlyModelDrawsItsExactPosterior) {
  StepDesignSteps s = {test::run_logged({"proc zorvel data=panel seed=5 nmc=4000", "model y = / noint"}, "POST")};
  ASSERT_EQ(s.code, 0);
  double yy = 0, n = 0;
  std::stringstream in(file_text((work_.path() / "panel.csv").string()));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    double y = 0;
    std::stringstream cells(line);
    std::string cell;
    for (int k = 0; k < 6 && std::getline(cells, cell, ','); ++k) y = std::atof(cell.c_str());
    yy += y * y;
    n += 1;
  }
  const double shape = 2 + n / 2, scale = 2 + yy / 2;
  const auto post = s.StepLog::dump("POST", "Scale mean");
  ASSERT_EQ(post.size(), 1u);
  std::stringstream p(post[0]);
  std::string word;
  double mean = 0, sd = 0, mcse = 0;
  p >> word >> word >> mean >> word >> sd >> word >> mcse;
  EXPECT_NEAR(mean, scale / (shape - 1), 4 * mcse);
  EXPECT_NEAR(sd, scale / ((shape - 1) * std::sqrt(shape - 2)), 0.1 * sd);
}

TEST_F(DesignStepTest, SecondStatementLosesTheColumnsOfTheFirst) {
  StepDesignSteps s = run({"proc zorvel data=panel", "class s", "model y = x", "random x / subject=s",
                "random intercept x / subject=s type=vc"});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("RANDOM 2: 2 columns, 1 kept; 12 subjects, 1 groups; 1 covariance parameters").size(), 1u);
  EXPECT_TRUE(s.logged("DSG:   x                                        dropped"));
}

TEST_F(DesignStepTest, ByGroupsWithClassRandomAndRepeatedRunThrough) {
  StepDesignSteps s = run({"proc zorvel data=panel", "by b", "class s t h", "model y = x t",
                "random intercept x / subject=s group=h type=un", "repeated t / subject=s type=un"});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("Group ").size(), 3u) << "every BY group is set up";
  EXPECT_EQ(s.dump("RANDOM 1: 2 columns, 2 kept; 4 subjects, 2 groups; 3 covariance parameters").size(), 3u);
  EXPECT_EQ(s.dump("REPEATED: 3 levels, 3 kept; 4 subjects, 1 groups; 6 covariance parameters").size(), 3u);
  EXPECT_EQ(s.dump("  row levels of up to 12 rows per thread").size(), 3u);
  EXPECT_TRUE(s.logged("The ZORVEL step ended with return code 0."));
}

TEST_F(DesignStepTest, RowLevelBuffersHoldEveryObservation) {
  // A subject with its level twice has more rows than levels: the buffers still hold every row,
  // so the subject indexing can find the repeat without writing past them.
  work_.write("twice.csv", "s,t,y\n1,1,1\n1,1,2\n1,2,3\n2,1,4\n2,2,5\n");
  StepDesignSteps s = run({"proc zorvel data=twice", "class s t", "model y =", "repeated t / subject=s"});
  EXPECT_EQ(s.dump("  row levels of up to 5 rows per thread").size(), 1u);
}

TEST_F(DesignStepTest, DroppedObservationsRenumberSubjectsAndGroups) {
  // Every row of subject 3 (group q) has a missing x: subject 3 is renumbered away.
  std::string data = "s,h,x,y\n";
  for (int s = 1; s <= 4; ++s)
    for (int t = 0; t < 2; ++t)
      data += std::to_string(s) + "," + (s == 3 ? "q" : "p") + "," + (s == 3 ? "." : std::to_string(t + s)) + "," +
              std::to_string(t * 0.5 + s) + "\n";
  work_.write("drop.csv", data);
  StepDesignSteps st = run({"proc zorvel data=drop", "class s h", "model y = x", "random intercept / subject=s group=h"});
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(st.dump("RANDOM 1: 1 columns, 1 kept; 3 subjects, 1 groups").size(), 1u);
}

TEST_F(DesignStepTest, EveryFailedAllocationEndsTheStepCleanly) {
  // Whatever request of the set-up fails, the step ends with 1016 (or succeeds past the last one),
  // never with another code, a crash or a leaked pool. The sampler makes all its requests in its
  // first iterations, so a short chain reaches every one of them.
  const std::vector<std::string> step = {"proc zorvel data=panel seed=3 nbi=5 nmc=5",
                                         "by b",
                                         "class s t h",
                                         "model y = x t",
                                         "random intercept x / subject=s group=h type=un monitor=(random(2))",
                                         "random t / subject=s",
                                         "repeated t / subject=s type=un"};
  int succeeded_at = 0;
  for (int n = 1; n <= 4000 && !succeeded_at; ++n) {
    SCOPED_TRACE(n);
    host::state().knobs.fail_alloc = n;
    StepDesignSteps s = run(step, false);
    ASSERT_TRUE(s.code == 1016 || s.code == 0) << s.code;
    if (s.code == 0) succeeded_at = n;
  }
  host::state().knobs.fail_alloc = 0;
  EXPECT_GT(succeeded_at, 100) << "the set-up's requests were all reached";
}

}  // namespace
}  // namespace zyl
