// The parameter stage in ZORVEL steps inside the stand-in host: the stored starting row follows the
// layout's names and order, the CoeffPrior table reaches the listing and the HTML report, SEED=0 is
// repeated exactly by the seed that SYSRANDOM reports, and the knobs reach the failure paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "design/param_setup.h"
#include "platform/rdv.h"
#include "step_log.h"

namespace zyl {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Step : test::StepLog {
  std::vector<std::string> dump(const std::string& prefix = "") const { return StepLog::dump("PAR", prefix); }
};

class ParamStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("sleep.csv", file_text(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
  }
  void TearDown() override { host::state().settings.erase("OPTION.DEBUG"); }
  Step run(const std::vector<std::string>& statements) { return {test::run_logged(statements, "PAR")}; }
  test::WorkFolder work_;
};

TEST_F(ParamStepTest, StartRowHasTheLayoutsNamesAndOrder) {
  Step s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept days / subject=subject type=un"});
  ASSERT_EQ(s.code, 0);
  std::vector<std::string> cols = s.dump("Column ");
  ASSERT_EQ(cols.size(), 43u);
  const char* head[] = {"Iteration [Iteration] = 0",
                        "Intercept [Intercept] = ",
                        "days [days] = ",
                        "Scale [Scale] = 1",
                        "Random UN_1_1 [Random UN(1,1)] = 0",
                        "Random UN_2_1 [Random UN(2,1)] = 0",
                        "Random UN_2_2 [Random UN(2,2)] = 0",
                        "Intercept, subject 301 [Intercept, subject 301] = 0",
                        "days, subject 301 [days, subject 301] = 0",
                        "Intercept, subject 302 [Intercept, subject 302] = 0"};
  for (size_t k = 0; k < std::size(head); ++k)
    EXPECT_NE(cols[k].find(head[k]), std::string::npos) << cols[k] << " vs " << head[k];
  EXPECT_NE(cols[42].find("days, subject 318 [days, subject 318] = 0"), std::string::npos);
  // The least-squares start of the fixed effects.
  std::vector<std::string> lines = s.dump("Group 1: 42 parameters: 2 fixed, 1 scale, 3 G-side, 36 random");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ParamStepTest, TwoRandomStatementsNumberTheirBlocks) {
  Step s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept / subject=subject", "random days / subject=subject"});
  ASSERT_EQ(s.code, 0);
  std::vector<std::string> cols = s.dump("Column ");
  ASSERT_EQ(cols.size(), 42u);
  EXPECT_EQ(cols[4].substr(0, cols[4].find(" = ")), "Column 4: Random1 Var [Random1 Var]");
  EXPECT_EQ(cols[5].substr(0, cols[5].find(" = ")), "Column 5: Random2 Var [Random2 Var]");
  // Statement by statement, subject by subject.
  EXPECT_NE(cols[6].find("Intercept, subject 301 "), std::string::npos);
  EXPECT_NE(cols[23].find("Intercept, subject 318 "), std::string::npos);
  EXPECT_NE(cols[24].find("days, subject 301 "), std::string::npos);
  EXPECT_NE(cols[41].find("days, subject 318 "), std::string::npos);
}

TEST_F(ParamStepTest, CoeffPriorReachesTheListingAndTheReport) {
  testing::internal::CaptureStdout();
  Step s = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.code, 0);
  EXPECT_NE(
      listing.find("Uniform Prior for Fixed Effects\n\nParameter  Prior\nIntercept  Constant\ndays       Constant"),
      std::string::npos)
      << listing;
  std::string html = (work_.path() / "report.html").string();
  ASSERT_TRUE(host::write_html_report(html));
  std::string report = file_text(html);
  EXPECT_NE(report.find("Uniform Prior for Fixed Effects"), std::string::npos);
  EXPECT_NE(report.find("Constant"), std::string::npos);
}

TEST_F(ParamStepTest, NormalPriorRowsShowMeanAndVariance) {
  testing::internal::CaptureStdout();
  Step s = run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(var=25)"});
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
  EXPECT_NE(listing.find("Independent Normal Prior for Fixed Effects\n\nParameter  Mean  Variance\nIntercept     0  "
                         "0.0383838384\ndays          0  0.0013468013\n"),
            std::string::npos)
      << listing;
}

TEST_F(ParamStepTest, InitialListsAndTheStartingValueTable) {
  struct Case {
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
    Step s = run(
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
      EXPECT_EQ(value.rfind(c.starts[k], 0), 0u) << starts[k];
    }
    EXPECT_NE(listing.find("Initial Values of the Parameters\n\nParameter  Value\nIntercept"), std::string::npos)
        << listing;
  }
}

TEST_F(ParamStepTest, RandomInitialValuesStartEverySubject) {
  Step s = run({"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                "random intercept days / subject=subject initial=(3 4 5)"});
  EXPECT_EQ(s.code, 4);
  EXPECT_TRUE(s.logged("WARNING: The length of the starting value list in the INITIAL= option is more"));
  std::vector<std::string> cols = s.dump("Column ");
  ASSERT_EQ(cols.size(), 42u);
  EXPECT_EQ(cols[4], "Column 4: Random VC_1 [Random VC(1)] = 0");
  for (size_t k = 6; k < cols.size(); ++k)
    EXPECT_EQ(cols[k].substr(cols[k].find(" = ")), (k % 2 == 0) ? " = 3" : " = 4") << cols[k];
}

TEST_F(ParamStepTest, GroupLevelsJoinTheCovarianceNames) {
  // Four subjects in two GROUP= levels.
  std::string data = "s,g,x,y\n";
  for (int s = 1; s <= 4; ++s)
    for (int t = 0; t < 3; ++t)
      data += std::to_string(s) + "," + (s <= 2 ? "F" : "M") + "," + std::to_string(t) + "," +
              std::to_string(1.0 + 0.5 * t + 0.1 * s * ((t * 7) % 3)) + "\n";
  work_.write("grp.csv", data);
  Step st = run(
      {"proc zorvel data=grp seed=1", "class s g", "model y = x", "random intercept x / subject=s group=g type=un"});
  ASSERT_EQ(st.code, 0);
  std::vector<std::string> cols = st.dump("Column ");
  ASSERT_EQ(cols.size(), 1u + 3u + 6u + 8u);
  auto head = [](const std::string& c) { return c.substr(0, c.find(" = ")); };
  EXPECT_EQ(head(cols[4]), "Column 4: Random UN_1_1,g F [Random UN(1,1),g F]");
  EXPECT_EQ(head(cols[6]), "Column 6: Random UN_2_2,g F [Random UN(2,2),g F]");
  EXPECT_EQ(head(cols[7]), "Column 7: Random UN_1_1,g M [Random UN(1,1),g M]");
  EXPECT_EQ(head(cols[10]), "Column 10: Intercept, s 1 [Intercept, s 1]");
  EXPECT_EQ(head(cols[17]), "Column 17: x, s 4 [x, s 4]");
}

TEST_F(ParamStepTest, SeedZeroIsRepeatedByTheReportedSeed) {
  Step first = run({"proc zorvel data=sleep seed=0 nthreads=3", "class subject", "model reaction = days",
                    "random intercept / subject=subject"});
  ASSERT_EQ(first.code, 0);
  const std::string reported = host::state().macros["SYSRANDOM"];
  ASSERT_FALSE(reported.empty());
  std::vector<std::string> seeds = first.dump("Main stream seed");
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds[0], "Main stream seed " + reported);
  std::vector<std::string> threads = first.dump("Thread stream");
  ASSERT_EQ(threads.size(), 3u);
  // Thread i continues from the same effective seed, not from 0.
  EXPECT_EQ(threads[2], "Thread stream 2 seed " + std::to_string(std::stoll(reported) + 2));
  Step again = run({"proc zorvel data=sleep seed=" + reported + " nthreads=3", "class subject", "model reaction = days",
                    "random intercept / subject=subject"});
  ASSERT_EQ(again.code, 0);
  EXPECT_EQ(again.dump(), first.dump());
}

TEST_F(ParamStepTest, LargestSeedDoesNotOverflowTheThreadSeeds) {
  EXPECT_EQ(par_thread_seed(2147483646, 3), 2147483649LL);
  EXPECT_EQ(par_main_seed(17), 17);
  EXPECT_GT(par_main_seed(0), 0);
  Step s = run({"proc zorvel data=sleep seed=2147483646 nthreads=2", "model reaction = days"});
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("Thread stream 1").size(), 1u);
}

TEST_F(ParamStepTest, DicRecordAndLogDensityColumnsWhenAsked) {
  Step s = run({"proc zorvel data=sleep seed=1 dic", "model reaction = days"});
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(s.dump("DIC record"), (std::vector<std::string>{"DIC record over 3 parameters"}));
  Step plain = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  EXPECT_TRUE(plain.dump("DIC record").empty());
  EXPECT_EQ(plain.dump("Column ").size(), 4u);
  // LOGPOST adds the two log-density columns behind the parameters.
  Step logpost = run({"proc zorvel data=sleep seed=1 logpost", "model reaction = days"});
  std::vector<std::string> cols = logpost.dump("Column ");
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(cols[4], "Column 4: LogLike [Log Likelihood] = .");
  EXPECT_EQ(cols[5], "Column 5: LogPost [Log Posterior] = .");
}

TEST_F(ParamStepTest, NoSampleTableFailsTheGroup) {
  host::state().knobs.table_create_fails = true;
  Step s = run({"proc zorvel data=sleep seed=1", "model reaction = days"});
  host::state().knobs.table_create_fails = false;
  EXPECT_GE(s.code, 1012);
  EXPECT_TRUE(s.logged("ERROR: PROC ZORVEL failed to generate samples from the posterior distribution."));
}

}  // namespace
}  // namespace zyl
