// Priors in ZORVEL steps inside the stand-in host: an INPUT= covariance prior
// reaches the CoeffPrior table, bad prior data sets stop the group with their
// message, and the ScaleCovPrior table of a model with two RANDOM statements
// and a REPEATED statement reaches the RDV trace with every row and its full
// text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../shell/step_harness.h"
#include "platform/rdv.h"

namespace zyl {
namespace {

std::string file_text_prior_steps(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PriorStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("sleep.csv", file_text_prior_steps(std::string(ZYL_TEST_DATA) + "/../examples/sleep.csv"));
    // Six subjects measured at three times.
    std::string rm = "s,t,x,y\n";
    // The values run subject by subject: i / 3 picks the subject and i % 3 the time. For i = 4 the
    // row is s = 2, t = 2, x = 1 + 1 = 2, y = 2.9. The shift of x by one for every second subject
    // keeps x from being a plain copy of the time.
    const double ys[] = {3.1, 4.0, 5.2, 2.2, 2.9, 4.4, 3.8, 4.1, 6.0, 1.9, 3.3, 3.9, 2.8, 4.4, 5.1, 3.5, 3.9, 5.8};
    for (int i = 0; i < 18; ++i)
      rm += std::to_string(i / 3 + 1) + "," + std::to_string(i % 3 + 1) + "," + std::to_string(i % 3 + (i / 3) % 2) +
            "," + std::to_string(ys[i]) + "\n";
    work_.write("rm.csv", rm);
  }
  struct Result {
    int32_t code;
    std::string listing;
    std::vector<std::string> log;
    // A substring match within a single line is enough, so a prefix or suffix that the host adds
    // does no harm, but text split over two log lines is not found.
    bool logged(const std::string &text) const {
      for (const auto &l : log)
        if (l.find(text) != std::string::npos) return true;
      return false;
    }
  };
  Result run(const std::vector<std::string> &statements) {
    // Without this, a message from an earlier run in the same test could satisfy logged(), for
    // example between the cases of the bad data set loop.
    host::state().log.clear();
    testing::internal::CaptureStdout();
    host::StepResult r = test::run_zorvel(statements);
    // GetCapturedStdout also ends the capture started above, so it is called exactly once per run.
    Result out{r.code, testing::internal::GetCapturedStdout(), host::state().log.lines()};
    // Checked here so that it holds for failing steps as well as successful ones. It is an EXPECT
    // because the function still has to return a Result.
    EXPECT_EQ(r.leaked_pools, 0u);
    return out;
  }
  test::WorkFolder work_;
};

TEST_F(PriorStepTest, InputCovariancePriorReachesTheTable) {
  work_.write("prior.csv",
              "_TYPE_,_NAME_,Intercept,days\nMEAN,,250,10\nCOV,"
              "Intercept,100,1\nCOV,days,1,4\n");
  Result r = run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(input=prior)"});
  ASSERT_EQ(r.code, 0) << r.listing;
  // The gaps between columns are part of the expected text. The covariance matrix stands to the
  // right of the means, one column per coefficient.
  EXPECT_NE(r.listing.find("Normal Prior for Fixed Effects\n\nParameter  Mean  "
                           "Intercept  days\nIntercept   250        "
                           "100     1\ndays         10          1     4\n"),
            std::string::npos)
      << r.listing;
}

TEST_F(PriorStepTest, PriorModeStartsAtTheInputMeans) {
  // A VAR row gives variances only, so the table is headed "Independent" and has one Variance
  // column instead of a matrix.
  work_.write("prior.csv", "_TYPE_,Intercept,days\nMEAN,250,10\nVAR,100,4\n");
  host::state().settings["OPTION.DEBUG"] = "PAR";
  Result r =
      run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(input=prior) init=priormode"});
  // Erased before the first ASSERT, which would leave the test on failure and keep the option set
  // for the tests that follow.
  host::state().settings.erase("OPTION.DEBUG");
  ASSERT_EQ(r.code, 0) << r.listing;
  EXPECT_TRUE(r.logged("PAR: Start 0: Intercept = 250"));
  EXPECT_TRUE(r.logged("PAR: Start 1: days = 10"));
  EXPECT_NE(
      r.listing.find("Independent Normal Prior for Fixed Effects\n\nParameter  Mean  Variance\nIntercept   250       "
                     "100\ndays         10         4\n"),
      std::string::npos)
      << r.listing;
}

TEST_F(PriorStepTest, BadPriorDataSetsStopTheGroup) {
  struct Case {
    const char *csv;
    const char *message;
  };
  // The first matrix has 1 above the diagonal and 1.5 below it. The second is symmetric, but its
  // determinant is 1 * 1 - 2 * 2 = -3. The third file has no _TYPE_ column at all.
  const Case cases[] = {
      {"_TYPE_,_NAME_,Intercept,days\nCOV,Intercept,4,1\nCOV,days,1.5,9\n",
       "ERROR: The COV matrix read from the input data set WORK.PRIOR is not "
       "symmetric between variable Intercept and "
       "variable days."},
      {"_TYPE_,Intercept,days\nCOV,1,2\nCOV,2,1\n",
       "ERROR: The covariance matrix read from INPUT=WORK.PRIOR is not "
       "positive definite."},
      {"Intercept,days\n1,2\n", "ERROR: Variable _TYPE_ not found in the INPUT= data set."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    work_.write("prior.csv", c.csv);
    Result r = run({"proc zorvel data=sleep seed=1", "model reaction = days / coeffprior=normal(input=prior)"});
    // The code is the same for all cases, so only the logged message tells which check stopped the
    // step.
    EXPECT_EQ(r.code, 1012);
    EXPECT_TRUE(r.logged(c.message)) << r.listing;
  }
}

TEST_F(PriorStepTest, ScaleCovPriorOfTwoRandomStatementsAndTheResidualSide) {
  const std::string trace = (work_.path() / "rdv.trace").string();
  std::string error;
  ASSERT_TRUE(host::open_rdv_trace(trace, error)) << error;
  // The REPEATED statement gives no shape or scale. With three times the default is 3 + 3 = 6, and
  // an inverse gamma prints half of it, hence Shape=3, Scale=3 in the first expected row.
  Result r = run({"proc zorvel data=rm seed=1", "class s t", "model y = x",
                  "random intercept / subject=s covprior=igamma(shape=3 scale=4)",
                  "random intercept x / subject=t type=un covprior=halfcauchy(scale=2)",
                  "repeated t / subject=s type=un covprior=igamma"});
  // Closed before the return code is asserted, so a failed step does not leave the trace open, and
  // before the file is read back.
  ASSERT_TRUE(host::close_rdv_trace());
  ASSERT_EQ(r.code, 0) << r.listing;
  const std::string text = file_text_prior_steps(trace);
  // Every row with its full texts, in order; the widths are the real lengths
  // and the row count includes the off-diagonal rows.
  const std::vector<std::string> rows = {R"x("row":["Residual Cov (Diag)","Inverse Gamma (Shape=3, Scale=3)"])x",
                                         R"x("row":["Residual Cov (Off-Diag)","Constant"])x",
                                         R"x("row":["Random1 Var","Inverse Gamma (Shape=3, Scale=4)"])x",
                                         R"x("row":["Random2 Cov (Diag)","Half Cauchy (Scale=2)"])x",
                                         R"x("row":["Random2 Cov (Off-Diag)","Constant"])x"};
  // From here on each search starts at this position, so text of tables earlier in the trace
  // cannot match.
  size_t at = text.find(R"x("value":"ScaleCovPrior")x");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(R"x({"tag":333,"kind":3,"value":5})x", at), std::string::npos);
  // 23 is the length of "Residual Cov (Off-Diag)", the longest parameter name; 32 in the next
  // check is the length of "Inverse Gamma (Shape=3, Scale=3)".
  EXPECT_NE(text.find(R"x("value":"Parameter"},{"tag":289,"kind":3,"value":23})x", at), std::string::npos);
  EXPECT_NE(text.find(R"x("value":"Prior"},{"tag":289,"kind":3,"value":32})x", at), std::string::npos);
  for (const std::string &row : rows) {
    // Moving the start to each match enforces the row order. The ASSERT below keeps a failed
    // search from becoming the next start position.
    at = text.find(row, at);
    ASSERT_NE(at, std::string::npos) << row << "\n" << text;
  }
  EXPECT_NE(text.find(R"x("value":"Stat.Zorvel.ScaleCovPrior")x", at), std::string::npos);
  EXPECT_NE(r.listing.find("Priors for Scale and Covariance Parameters"), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find("Residual Cov (Off-Diag)  Constant"), std::string::npos) << r.listing;
  const std::string html = (work_.path() / "report.html").string();
  ASSERT_TRUE(host::write_html_report(html));
  const std::string report = file_text_prior_steps(html);
  EXPECT_NE(report.find("Priors for Scale and Covariance Parameters"), std::string::npos);
  EXPECT_NE(report.find("Random2 Cov (Off-Diag)"), std::string::npos);
}

}  // namespace
}  // namespace zyl
