// The parameter stage in ZORVEL steps inside the stand-in host: the stored starting row follows the
// layout's names and order, the CoeffPrior table reaches the listing and the HTML report, SEED=0 is
// repeated exactly by the seed that SYSRANDOM reports, and the knobs reach the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "design/param_setup.h"
#include "platform/rdv.h"
#include "step_log.h"

namespace zyl {
namespace {

// Runs whole ZORVEL steps and judges the parameter stage by what they leave behind: PAR dump
// lines, log messages, captured standard output and the HTML report. The fixture writes the data,
// run executes the statements, and dump picks out lines by prefix. "Start" lines hold the values
// before sampling and "Column" lines a row kept after it, so starting values are read from the
// former. Settings, macros and knobs live in host state shared between tests, so a test that
// changes them has to put them back.
std::string file_text_param_steps(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StepParamSteps : test::StepLog {
  // Hides the base method to fix the topic at "PAR". The StepLog:: qualifier is needed, since a
  // plain call would look up this overload.
  std::vector<std::string> dump(const std::string& prefix = "") const { return StepLog::dump("PAR", prefix); }
};

class ParamStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("sleep.csv", file_text_param_steps(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
  }
  // TearDown also runs after a failed ASSERT, so the debug setting cannot carry over into the next
  // test.
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  // The braces initialise the base part of an aggregate, which works only while StepParamSteps
  // declares no constructor.
  StepParamSteps run(const std::vector<std::string>& statements) { return {test::run_logged(statements, "PAR")}; }
  test::WorkFolder work_;
};

TEST_F(ParamStepTest, StartRowHasTheLayoutsNamesAndOrder) {
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept days / subject=subject type=un"});
  ASSERT_EQ(s.code, 0);
  std::vector<std::string> cols = s.dump("Column ");
  // Iteration, 2 fixed effects, the scale, 3 covariance parameters and 2 effects for each of 18
  // subjects: 1 + 2 + 1 + 3 + 36.
  ASSERT_EQ(cols.size(), 43u);
  // The first kept row's names; the starting values come before the sampler moves them.
  const char* head[] = {"Column 0: Iteration [Iteration] = 501",
                        "Column 1: Intercept [Intercept] = ",
                        "Column 2: days [days] = ",
                        "Column 3: Scale [Scale] = ",
                        "Column 4: Random UN_1_1 [Random UN(1,1)] = ",
                        "Column 5: Random UN_2_1 [Random UN(2,1)] = ",
                        "Column 6: Random UN_2_2 [Random UN(2,2)] = ",
                        "Column 7: Intercept, subject 301 [Intercept, subject 301] = ",
                        "Column 8: days, subject 301 [days, subject 301] = ",
                        "Column 9: Intercept, subject 302 [Intercept, subject 302] = "};
  // rfind at position 0 is a prefix test. The text after " = " is left open because the sampler
  // has already moved those values.
  for (size_t k = 0; k < std::size(head); ++k)
    EXPECT_EQ(cols[k].rfind(head[k], 0), 0u) << cols[k] << " vs " << head[k];
  EXPECT_EQ(cols[42].rfind("Column 42: days, subject 318 [days, subject 318] = ", 0), 0u);
  std::vector<std::string> start = s.dump("Start ");
  // One fewer than the columns, because the start has no Iteration entry. Start k is therefore
  // column k + 1: Scale is start 2 but column 3.
  ASSERT_EQ(start.size(), 42u);
  const char* values[] = {"Start 2: Scale = 1", "Start 3: Random UN_1_1 = 0", "Start 4: Random UN_2_1 = 0",
                          "Start 5: Random UN_2_2 = 0", "Start 6: Intercept, subject 301 = 0"};
  // The offset skips the two fixed effects, which begin at fitted values instead of round
  // constants.
  for (size_t k = 0; k < std::size(values); ++k) EXPECT_EQ(start[k + 2], values[k]);
  EXPECT_EQ(start[41], "Start 41: days, subject 318 = 0");
  // The least-squares start of the fixed effects.
  std::vector<std::string> lines = s.dump("Group 1: 42 parameters: 2 fixed, 1 scale, 3 G-side, 36 random");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ParamStepTest, TwoRandomStatementsNumberTheirBlocks) {
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept / subject=subject", "random days / subject=subject"});
  ASSERT_EQ(s.code, 0);
  std::vector<std::string> cols = s.dump("Column ");
  ASSERT_EQ(cols.size(), 42u);
  // The text is cut before " = ", so the name and label are compared exactly and the sampled value
  // is ignored.
  EXPECT_EQ(cols[4].substr(0, cols[4].find(" = ")), "Column 4: Random1 Var [Random1 Var]");
  EXPECT_EQ(cols[5].substr(0, cols[5].find(" = ")), "Column 5: Random2 Var [Random2 Var]");
  // Statement by statement, subject by subject.
  EXPECT_NE(cols[6].find("Intercept, subject 301 "), std::string::npos);
  // The first statement fills columns 6 to 23, one for each of 18 subjects, before the second
  // begins at 24. Interleaved statements would put a days column at 7.
  EXPECT_NE(cols[23].find("Intercept, subject 318 "), std::string::npos);
  EXPECT_NE(cols[24].find("days, subject 301 "), std::string::npos);
  EXPECT_NE(cols[41].find("days, subject 318 "), std::string::npos);
}

TEST_F(ParamStepTest, CoeffPriorReachesTheListingAndTheReport) {
  testing::internal::CaptureStdout();
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  // The capture is closed before the ASSERT. A failed step would otherwise leave it open, and the
  // framework allows only one capture of standard output at a time.
  std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.code, 0);
  EXPECT_NE(
      listing.find("Uniform Prior for Fixed Effects\n\nParameter  Prior\nIntercept  Constant\ndays       Constant"),
      std::string::npos)
      << listing;
  std::string html = (work_.path() / "report.html").string();
  // The report is written from what the step above left in the host, so it has to follow the run.
  ASSERT_TRUE(host::write_html_report(html));
  std::string report = file_text_param_steps(html);
  EXPECT_NE(report.find("Uniform Prior for Fixed Effects"), std::string::npos);
  EXPECT_NE(report.find("Constant"), std::string::npos);
}

TEST_F(ParamStepTest, NormalPriorRowsShowMeanAndVariance) {
  testing::internal::CaptureStdout();
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(var=25)"});
  std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.code, 0);
  EXPECT_NE(
      listing.find("Independent Normal Prior for Fixed Effects\n\nParameter  Mean  Variance\nIntercept     0        "
                   "25\ndays          0        25\n"),
      std::string::npos)
      << listing;
  // RELVAR=2: 2 diag((X'X)^-1) of R, 2 * diag(solve(crossprod(cbind(1, days)))) = 0.0383838383838,
  // 0.00134680134680 (R 4.2.2).
  testing::internal::CaptureStdout();
  s = run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(relvar=2)"});
  listing = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.code, 0);
  // The second variance, 0.0013468, is rounded to 0.001347, because both rows of the column are
  // shown with six decimals.
  EXPECT_NE(listing.find("Independent Normal Prior for Fixed Effects\n\nParameter  Mean  Variance\nIntercept     0  "
                         "0.038384\ndays          0  0.001347\n"),
            std::string::npos)
      << listing;
}

TEST_F(ParamStepTest, InitialListsAndTheStartingValueTable) {
  struct Case {
    // The list fills Intercept, days and Scale in that order. Two values cover the fixed effects
    // and raise no warning, leaving Scale at 1. One value is too short, so days keeps its fitted
    // start. With four, the third sets Scale and the fourth is surplus. Either warning makes the
    // step return 4.
    const char* list;
    int32_t code;
    const char* warning;
    std::vector<std::string> starts;  // Intercept, days, Scale as the dump prints them
  } cases[] = {
      {"200 5", 0, nullptr, {"200", "5", "1"}},
      {"200", 4, "WARNING: The length of the starting value list in the INITIAL= option is less", {"200", "11.", "1"}},
      {"200 5 9 9",
       4,
       "WARNING: The length of the starting value list in the INITIAL= option is more",
       {"200", "5", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    testing::internal::CaptureStdout();
    StepParamSteps s = run(
        {"proc zorvel data=sleep seed=1", std::string("model reaction = days / init=(pinit list=(") + c.list + "))"});
    std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.code, c.code);
    if (c.warning) {
      EXPECT_TRUE(s.logged(c.warning));
    }
    // The sampler moves the chain away from its start, so the start is read from its own lines.
    std::vector<std::string> starts = s.dump("Start ");
    ASSERT_EQ(starts.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const std::string value = starts[k].substr(starts[k].find(" = ") + 3);
      // Only the beginning is compared, so "11." accepts the fitted slope without fixing its
      // decimals.
      EXPECT_EQ(value.rfind(c.starts[k], 0), 0u) << starts[k];
    }
    EXPECT_NE(listing.find("Initial Values of the Parameters\n\nParameter  Value\nIntercept"), std::string::npos)
        << listing;
  }
}

TEST_F(ParamStepTest, RandomInitialValuesStartEverySubject) {
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept days / subject=subject initial=(3 4 5)"});
  // The statement has two columns, so the third value is surplus. The step warns but still runs
  // and uses the first two.
  EXPECT_EQ(s.code, 4);
  EXPECT_TRUE(s.logged("WARNING: The length of the starting value list in the INITIAL= option is more"));
  std::vector<std::string> start = s.dump("Start ");
  // Two fixed effects, the scale, two VC parameters and 36 effects.
  ASSERT_EQ(start.size(), 41u);
  // The list applies to the effects alone; the covariance parameters before them still start at 0.
  EXPECT_EQ(start[3], "Start 3: Random VC_1 = 0");
  // Effects begin at index 5 and alternate within each subject, so odd k is an Intercept with 3
  // and even k a days effect with 4.
  for (size_t k = 5; k < start.size(); ++k)
    EXPECT_EQ(start[k].substr(start[k].find(" = ")), (k % 2 == 1) ? " = 3" : " = 4") << start[k];
}

TEST_F(ParamStepTest, GroupLevelsJoinTheCovarianceNames) {
  // Four subjects in two GROUP= levels.
  std::string data = "s,g,x,y\n";
  // Subjects 1 and 2 are in level F, 3 and 4 in M. For t = 0, 1, 2 the remainder of 7t by 3 is t
  // itself, so the slopes differ by subject, from 0.6 to 0.9.
  for (int s = 1; s <= 4; ++s)
    for (int t = 0; t < 3; ++t)
      data += std::to_string(s) + "," + (s <= 2 ? "F" : "M") + "," + std::to_string(t) + "," +
              std::to_string(1.0 + 0.5 * t + 0.1 * s * ((t * 7) % 3)) + "\n";
  work_.write("grp.csv", data);
  StepParamSteps st = run(
      {"proc zorvel data=grp seed=1", "class s g", "model y = x", "random intercept x / subject=s group=g type=un"});
  ASSERT_EQ(st.code, 0);
  std::vector<std::string> cols = st.dump("Column ");
  // Iteration, then two fixed effects and the scale, then three covariance parameters for each of
  // two levels, then two effects for each of four subjects: 18. The effects therefore begin at
  // column 10.
  ASSERT_EQ(cols.size(), 1u + 3u + 6u + 8u);
  auto head = [](const std::string& c) { return c.substr(0, c.find(" = ")); };
  EXPECT_EQ(head(cols[4]), "Column 4: Random UN_1_1,g F [Random UN(1,1),g F]");
  EXPECT_EQ(head(cols[6]), "Column 6: Random UN_2_2,g F [Random UN(2,2),g F]");
  EXPECT_EQ(head(cols[7]), "Column 7: Random UN_1_1,g M [Random UN(1,1),g M]");
  EXPECT_EQ(head(cols[10]), "Column 10: Intercept, s 1 [Intercept, s 1]");
  EXPECT_EQ(head(cols[17]), "Column 17: x, s 4 [x, s 4]");
}

TEST_F(ParamStepTest, SeedZeroIsRepeatedByTheReportedSeed) {
  StepParamSteps first = run({"proc zorvel data=sleep seed=0 nbi=20 nmc=50 nthreads=3", "class subject", "model reaction = days",
                    "random intercept / subject=subject"});
  ASSERT_EQ(first.code, 0);
  // Copied out before the second run, which may set the macro again.
  const std::string reported = host::state().macros["SYSRANDOM"];
  ASSERT_FALSE(reported.empty());
  std::vector<std::string> seeds = first.dump("Main stream seed");
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0], "Main stream seed " + reported);
  std::vector<std::string> threads = first.dump("Thread stream");
  ASSERT_EQ(threads.size(), 3u);
  // Thread i's stream derives from the same effective seed, and no two streams coincide.
  EXPECT_EQ(threads[2], "Thread stream 2 seed " + std::to_string(par_thread_seed(std::stoll(reported), 2)));
  // The first thread must not reuse the main seed, or both streams would yield the same numbers.
  EXPECT_NE(threads[0], "Thread stream 0 seed " + reported);
  // Only the last word, the seed, is compared, since the thread numbers make the full lines differ
  // anyway.
  EXPECT_NE(threads[0].substr(threads[0].rfind(' ')), threads[1].substr(threads[1].rfind(' ')));
  // Everything except the seed must match the first run, including the thread count, because the
  // whole dump is compared below.
  StepParamSteps again = run({"proc zorvel data=sleep seed=" + reported + " nbi=20 nmc=50 nthreads=3", "class subject", "model reaction = days",
                    "random intercept / subject=subject"});
  ASSERT_EQ(again.code, 0);
  EXPECT_EQ(again.dump(), first.dump());
}

TEST_F(ParamStepTest, LargestSeedDoesNotOverflowTheThreadSeeds) {
  for (int32_t t = 0; t < 4; ++t) {
    // 2147483646 is 2^31 - 2, so adding even a small thread offset in 32 bits would overflow. The
    // derived seed has to stay between 1 and that same limit, and 0 is excluded because it asks
    // for a fresh seed.
    EXPECT_GE(par_thread_seed(2147483646, t), 1);
    EXPECT_LE(par_thread_seed(2147483646, t), 2147483646);
  }
  // Neighbouring runs do not share streams: run 5's thread 1 is not run 6's thread 0.
  EXPECT_NE(par_thread_seed(5, 1), par_thread_seed(6, 0));
  // A positive seed is used unchanged, while 0 is replaced by a positive one.
  EXPECT_EQ(par_main_seed(17), 17);
  EXPECT_GT(par_main_seed(0), 0);
  StepParamSteps s = run({"proc zorvel data=sleep seed=2147483646 nthreads=2", "model reaction = days"});
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("Thread stream 1").size(), 1u);
}

TEST_F(ParamStepTest, DicRecordAndLogDensityColumnsWhenAsked) {
  StepParamSteps s = run({"proc zorvel data=sleep seed=1 dic", "model reaction = days"});
  ASSERT_EQ(s.code, 0);
  // The three parameters are the intercept, days and the scale.
  EXPECT_EQ(s.dump("DIC record"), (std::vector<std::string>{"DIC record over 3 parameters"}));
  StepParamSteps plain = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  EXPECT_TRUE(plain.dump("DIC record").empty());
  EXPECT_EQ(plain.dump("Column ").size(), 4u);
  // LOGPOST adds the two log-density columns behind the parameters.
  StepParamSteps logpost = run({"proc zorvel data=sleep seed=1 logpost", "model reaction = days"});
  std::vector<std::string> cols = logpost.dump("Column ");
  // A fatal check, because the code below indexes cols up to 5.
  ASSERT_EQ(cols.size(), 6u);
  ASSERT_EQ(cols[4].rfind("Column 4: LogLike [Log Likelihood] = ", 0), 0u);
  ASSERT_EQ(cols[5].rfind("Column 5: LogPost [Log Posterior] = ", 0), 0u);
  // The kept row's LogLike is the normal log-likelihood at its own parameters, and LogPost adds the
  // default residual prior IG(2, 2) (flat coefficients add nothing).
  auto value = [&](int k) { return std::stod(cols[k].substr(cols[k].find(" = ") + 3)); };
  const double b0 = value(1), b1 = value(2), s2 = value(3);
  std::istringstream csv(file_text_param_steps(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
  std::string line;
  std::getline(csv, line);
  double loglik = 0.0;
  while (std::getline(csv, line)) {
    double subject = 0, days = 0, reaction = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &subject, &days, &reaction), 3);
    const double r = reaction - b0 - b1 * days;
    // One normal log density per data row, with s2 as the variance: -log(2 pi s2) / 2 - r^2 / (2
    // s2).
    loglik += -0.5 * std::log(2.0 * M_PI * s2) - 0.5 * r * r / s2;
  }
  EXPECT_NEAR(value(4), loglik, 1e-8 * std::fabs(loglik));
  // The inverse gamma log density with shape a and scale b is a log b - lgamma(a) - b / s2 - (a +
  // 1) log s2. With a = b = 2 this gives the factors 2 and 3 used here.
  const double prior = 2.0 * std::log(2.0) - std::lgamma(2.0) - 2.0 / s2 - 3.0 * std::log(s2);
  // The tolerance follows the log-likelihood and not the much smaller prior, because the
  // difference of two large values carries their rounding error.
  EXPECT_NEAR(value(5) - value(4), prior, 1e-8 * std::fabs(loglik));
}

TEST_F(ParamStepTest, NoSampleTableFailsTheGroup) {
  host::state().knobs.table_create_fails = true;
  StepParamSteps s = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  // The knob is reset before the checks, so a failure below cannot make later steps fail to create
  // their tables.
  host::state().knobs.table_create_fails = false;
  // The step has to end with an error code, well above the 4 that a warning gives.
  EXPECT_GE(s.code, 1012);
  EXPECT_TRUE(s.logged("ERROR: PROC ZORVEL failed to generate samples from the posterior distribution."));
}

}  // namespace
}  // namespace zyl
