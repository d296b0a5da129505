// The parameter stage of a choice BY group: the order and texts of the parameter names, the
// parameter-count messages, the coefficient prior from the MODEL statement or an INPUT= data set
// with its CoeffPrior table, the starting values (the conditional-logit MLE of R under a flat
// prior; INITIAL= lists) and the optimiser covariance over coefficients and lambdas.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/stages.h"
#include "choice/start_values.h"
#include "design/param_names.h"
#include "model_capture.h"
#include "platform/rdv.h"

namespace zyl {
namespace {

struct Parameters {
  bool seen = false;
  std::vector<std::string> names, labels;
  std::vector<double> values;
  std::vector<int32_t> counts;
  int32_t prior_type = -1;
};
Parameters g_params;

int32_t hook_group_parameters(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "smp_dispatch") return 0;
  auto* spec = ctx->model_spec;
  Parameters& p = g_params;
  p.seen = true;
  auto* names = spec->parameter_names;
  auto* labels = spec->parameter_labels;
  for (int64_t k = 0; k < names->count; ++k) {
    p.names.emplace_back(names->entries[k].text, static_cast<size_t>(names->entries[k].length));
    p.labels.emplace_back(labels->entries[k].text, static_cast<size_t>(labels->entries[k].length));
  }
  p.counts.assign(spec->parameter_counts, spec->parameter_counts + 6);
  p.values.assign(spec->current_parameters, spec->current_parameters + spec->parameter_counts[0]);
  p.prior_type = spec->prior_type;
  return 0;
}

class GroupParametersTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_kestproc(); }
  void TearDown() override { ch_set_stage_hook(nullptr); }
  test::StepCapture run(const std::string& data, const std::vector<std::string>& statements) {
    work_.write("d.csv", data);
    g_params = Parameters{};
    ch_set_stage_hook(&hook_group_parameters);
    test::StepCapture r = test::run_readers(statements);
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

// Two subjects with four sets of three alternatives each.
std::string subject_sets(const std::string& extra_header = "", const std::string& extra = "") {
  std::string d = "set,id,alt,choice,a,b" + extra_header + "\n";
  const double a[] = {1, 2, 0.5, 3, 1.5, 2.5, 0.2, 1.1, 2.2, 0.7, 1.9, 2.8};
  const double b[] = {0.3, 1.2, 2.1, 0.9, 0.1, 1.7, 2.4, 0.6, 1.3, 2.0, 0.4, 1.6};
  for (int s = 0; s < 8; ++s)
    for (int k = 0; k < 3; ++k) {
      const int i = (s * 3 + k) % 12;
      d += std::to_string(s + 1) + "," + std::to_string(s / 4 + 1) + "," + std::to_string(k + 1) + "," +
           (k == s % 3 ? "1" : "0") + "," + std::to_string(a[i] + s * 0.1) + "," + std::to_string(b[i] - s * 0.05) +
           extra + "\n";
    }
  return d;
}

struct NameCase {
  const char* what;
  std::vector<std::string> statements;
  std::vector<std::string> names;        // all parameters, in vector order
  std::vector<std::string> labels = {};  // when they differ from the names
};

TEST_F(GroupParametersTest, ParameterNamesStandInVectorOrder) {
  const NameCase cases[] = {
      {"probit with J = 4 and an unstructured covariance",
       {"proc kestran data=d seed=1", "class set", "model choice = a / choiceset=(set) type=probit"},
       {"a", "Sigma 1 1", "Sigma 2 1", "Sigma 2 2", "Sigma 3 1", "Sigma 3 2", "Sigma 3 3"}},
      {"nested logit with two free lambdas",
       {"proc kestran data=d seed=1", "class set",
        "model choice = a b / choiceset=(set) type=nlogit nest=(1 1 2 2) alteridx=alt"},
       {"a", "b", "Lambda 1", "Lambda 2"}},
  };
  // Sets of four alternatives.
  std::string data = "set,alt,choice,a,b\n";
  for (int s = 1; s <= 6; ++s)
    for (int k = 1; k <= 4; ++k)
      data += std::to_string(s) + "," + std::to_string(k) + "," + (k == (s % 4) + 1 ? "1" : "0") + "," +
              std::to_string((s * 7 + k * 3) % 5 + 0.5) + "," + std::to_string((s + k * k) % 7 * 0.3) + "\n";
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::StepCapture r = run(data, c.statements);
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_TRUE(g_params.seen);
    EXPECT_EQ(g_params.names, c.names);
    EXPECT_EQ(g_params.labels, c.labels.empty() ? c.names : c.labels);
  }
}

TEST_F(GroupParametersTest, MixedLogitNamesFollowTheRandomBlocks) {
  test::StepCapture r =
      run(subject_sets(), {"proc kestran data=d seed=1", "class set id", "model choice = a b / choiceset=(set)",
                           "random a b / subject=id type=un remean"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_TRUE(g_params.seen);
  EXPECT_EQ(g_params.names, (std::vector<std::string>{"a", "b", "REMean a", "REMean b", "RECov a, a", "RECov b, a",
                                                      "RECov b, b", "a,id 1", "b,id 1", "a,id 2", "b,id 2"}));
  // all, non-random block, probit covariance, random means, random covariance, subject coefficients
  EXPECT_EQ(g_params.counts, (std::vector<int32_t>{11, 2, 0, 2, 3, 4}));
}

TEST_F(GroupParametersTest, NamesCutTo32CharactersAreMadeUnique) {
  // Two brand levels that share their first 30 characters: "brand " and the level make names
  // that agree in their first 32.
  const std::string one = std::string(30, 'x') + "AA", two = std::string(30, 'x') + "BB";
  const std::string levels[] = {one, two, "z"};
  std::string data = "set,choice,brand\n";
  for (int s = 1; s <= 4; ++s)
    for (int k = 0; k < 3; ++k)
      data += std::to_string(s) + "," + (k == s % 3 ? "1" : "0") + "," + levels[(s + k) % 3] + "\n";
  test::StepCapture r =
      run(data, {"proc kestran data=d seed=1", "class set brand", "model choice = brand / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  ASSERT_EQ(g_params.names.size(), 2u);
  const std::string cut = ("brand " + one).substr(0, 32);
  EXPECT_EQ(g_params.names[0], cut);
  EXPECT_EQ(g_params.names[1], cut.substr(0, 31) + "2");
  EXPECT_EQ(g_params.labels[1], "brand " + two);
  EXPECT_EQ(r.count_logged("names that became equal were made unique"), 1) << test::joined(r.log);
}

TEST_F(GroupParametersTest, ParameterCountsNeedCoefficientsAndEnoughSets) {
  // Two sets of two alternatives: no coefficient in a probit model without effects.
  test::StepCapture r =
      run("set,choice,a,b\n1,1,1,2\n1,0,2,1\n2,0,1,3\n2,1,3,1\n",
          {"proc kestran data=d seed=1", "class set", "model choice = / choiceset=(set) type=probit"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The model has no coefficients."), 1) << test::joined(r.log);
  // As many sets as coefficients: accepted; one fewer: message 20.
  r = run("set,choice,a,b\n1,1,1,2\n1,0,2,1\n2,0,1,3\n2,1,3,1\n",
          {"proc kestran data=d seed=1", "class set", "model choice = a b / choiceset=(set)"});
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  r = run("set,choice,a,b\n1,1,1,2\n1,0,2,1\n1,0,3,1\n2,0,1,3\n2,1,3,1\n2,0,2,2\n",
          {"proc kestran data=d seed=1", "class set", "model choice = a b a*b / choiceset=(set)"});
  EXPECT_EQ(r.code, 1012) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("fewer choice sets than the model has coefficients"), 1) << test::joined(r.log);
}

TEST_F(GroupParametersTest, StartingValuesAreTheConditionalLogitMleOfR) {
  std::vector<double> mle;
  std::stringstream lines(test::data_file("mnl_mle.csv"));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) mle.push_back(std::stod(line.substr(line.find(',') + 1)));
  ASSERT_EQ(mle.size(), 3u);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    test::StepCapture r =
        run(test::data_file("mle_sets.csv"),
            {"proc kestran data=d seed=1 nthreads=" + std::to_string(threads), "class set",
             "model choice = x1 x2 x3 / choiceset=(set) coeffprior=normal(var=1e12) initial=(pinit)"});
    ASSERT_EQ(r.code, 0) << test::joined(r.log);
    ASSERT_EQ(g_params.values.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(g_params.values[i], mle[i], 1e-5) << i;
    auto init = test::last_table("ParametersInit");
    ASSERT_EQ(init.size(), 3u);
    EXPECT_EQ(init[0][0], "x1");
    EXPECT_NEAR(std::stod(init[1][1]), mle[1], 1e-4);
  }
}

TEST_F(GroupParametersTest, InitialListsAreCutOrCompleted) {
  const std::string data = subject_sets();
  // Fewer values than coefficients: message 72, the optimiser fills the rest.
  test::StepCapture r = run(
      data, {"proc kestran data=d seed=1", "class set", "model choice = a b / choiceset=(set) initial=(list=(0.5))"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("fewer values than the model has coefficients"), 1);
  EXPECT_EQ(g_params.values[0], 0.5);
  EXPECT_NE(g_params.values[1], 0);
  // More: message 73, the first values are used.
  r = run(data, {"proc kestran data=d seed=1", "class set",
                 "model choice = a b / choiceset=(set) initial=(list=(0.5 -1 2))"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("more values than the model has coefficients"), 1);
  EXPECT_EQ(g_params.values, (std::vector<double>{0.5, -1}));
  // A probit model is not optimised: its coefficients start at 0.
  r = run(data, {"proc kestran data=d seed=1", "class set", "model choice = a b / choiceset=(set) type=probit"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_params.values[0], 0);
  EXPECT_EQ(test::last_table("CovPrior"),
            (std::vector<std::vector<std::string>>{{"Sigma", "Inverse Wishart", "5", "5"}}));
}

// A start at which the model cannot be evaluated ends the group with an ERROR that names what
// could not be evaluated, and no chain runs from it: given coefficients whose utility differences
// overflow the logit, mixed logit and nested logit likelihoods, and a probit start whose utilities
// are not finite numbers. Moderate given starts sample.
TEST_F(GroupParametersTest, StartsTheModelCannotEvaluateEndTheGroup) {
  struct Case {
    const char* what;
    std::string proc;     // PROC options
    std::string options;  // of the MODEL statement, besides the start
    std::string random;   // a RANDOM statement, or empty
    std::string start;    // the INITIAL= list the model cannot evaluate
    const char* error;    // after "ERROR: The "
  };
  // Utility differences near 800 overflow the proposal's sums; near 5000 the likelihood itself.
  const Case cases[] = {
      {"logit", "", "", "", "800 800", "gradient and Hessian of the log likelihood"},
      {"logit", "", "", "", "5000 5000", "log likelihood"},
      {"logit, random walk", "algorithm=rwm", "", "", "5000 5000", "log likelihood"},
      {"mixed logit", "", "", "random a / subject=id", "800 800", "gradient and Hessian of the log likelihood"},
      {"mixed logit", "", "", "random a / subject=id", "5000 5000", "log likelihood"},
      {"nested logit", "", "type=nlogit nest=(1 1 2) alteridx=alt", "", "800 800", "log likelihood"},
      {"probit", "", "type=probit", "", "1e308 1e308", "utility of the choice alternatives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " from " + c.start);
    for (const std::string& start : {c.start, std::string("0.5 0.5")}) {
      std::vector<std::string> statements = {"proc kestran data=d seed=1 nbi=5 nmc=20 " + c.proc, "class set id",
                                             "model choice = a b / choiceset=(set) " + c.options +
                                                 " initial=(list=(" + start + "))"};
      if (!c.random.empty()) statements.push_back(c.random);
      test::StepCapture r = run(subject_sets(), statements);
      if (start != c.start) {
        // The same model from a start inside the model's range samples.
        EXPECT_LE(r.code, 4) << test::joined(r.log);
        continue;
      }
      EXPECT_EQ(r.code, 1012) << test::joined(r.log);
      EXPECT_EQ(r.count_logged(std::string("ERROR: The ") + c.error +
                               " cannot be evaluated at the starting values, so no chain is started from them."),
                1)
          << test::joined(r.log);
      EXPECT_FALSE(r.logged("Generating the burn-in samples") || r.logged("Beginning sample generation"));
    }
  }
}

struct PriorCase {
  const char* what;
  std::string prior;  // the INPUT= data set, or empty for the MODEL statement's prior
  int32_t code;
  std::string message;
  int32_t type;
  std::vector<std::vector<std::string>> table;
};

TEST_F(GroupParametersTest, CoefficientPriorsAndTheirTable) {
  const PriorCase cases[] = {
      {"no prior options", "", 0, "", 1, {{"a", "0", "100"}, {"b", "0", "100"}}},
      {"MEAN and VAR rows", "_TYPE_,a,b\nMEAN,1,2\nVAR,4,9\n", 0, "", 5, {{"a", "1", "4"}, {"b", "2", "9"}}},
      {"_TYPE_ values are matched on their beginning",
       "_TYPE_,a,b\nVARIANCE,4,9\n",
       0,
       "",
       2,
       {{"a", "0", "4"}, {"b", "0", "9"}}},
      {"COV rows agreeing within the tolerance",
       "_TYPE_,_NAME_,a,b\nCOV,a,1,0.5\nCOVARIAN,b,0.50001,1\n",
       0,
       "",
       3,
       {{"a", "0", "1", "0.50001"}, {"b", "0", "0.50001", "1"}}},
      {"COV rows that disagree", "_TYPE_,_NAME_,a,b\nCOV,a,1,0.5\nCOV,b,0.6,1\n", 1012, "is not symmetric", -1, {}},
      {"COV leaving pairs out",
       "_TYPE_,_NAME_,a,b\nCOV,a,2,.\n",
       0,
       "",
       3,
       {{"a", "0", "2", "0"}, {"b", "0", "0", "100"}}},
      {"COV columns out of order without _NAME_",
       "_TYPE_,b,a\nCOV,1,0\nCOV,0,1\n",
       2000,
       "must appear in the order",
       -1,
       {}},
      {"PRECISION and COV rows",
       "_TYPE_,_NAME_,a,b\nPRECISION,,1,1\nCOV,a,1,0\n",
       1012,
       "both TYPE=PRECISION and TYPE=COV",
       -1,
       {}},
      {"a variable that is no parameter",
       "_TYPE_,a,b,c\nVAR,1,1,5\n",
       0,
       "name no parameter of the model",
       2,
       {{"a", "0", "1"}, {"b", "0", "1"}}},
  };
  const std::string data = subject_sets();
  for (const PriorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string prior;
    if (!c.prior.empty()) {
      work_.write("p.csv", c.prior);
      prior = " coeffprior=normal(input=p)";
    }
    test::StepCapture r =
        run(data, {"proc kestran data=d seed=1", "class set", "model choice = a b / choiceset=(set)" + prior});
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    if (!c.message.empty()) {
      EXPECT_EQ(r.count_logged(c.message), 1) << test::joined(r.log);
    }
    if (c.code != 0) continue;
    EXPECT_EQ(g_params.prior_type, c.type);
    EXPECT_EQ(test::last_table("CoeffPrior"), c.table);
  }
}

// A prior data set made from the columns an OUTPOST= data set has (CLASS levels written as alt_1)
// sets every coefficient: its means and its whole covariance.
TEST_F(GroupParametersTest, APriorDataSetNamesCoefficientsAsOutpostWritesThem) {
  const std::string data = subject_sets();
  test::StepCapture r = run(data, {"proc kestran data=d seed=1 nbi=2 nmc=3 outpost=o", "class set alt",
                                   "model choice = a alt / choiceset=(set)"});
  ASSERT_LE(r.code, 4) << test::joined(r.log);  // three draws may not move: a warning
  const std::string written = work_.read("o.csv");
  const std::string header = written.substr(0, written.find('\n'));
  ASSERT_EQ(header, "Iteration,a,alt_1,alt_2");
  const std::vector<std::string> names = {"a", "alt_1", "alt_2"};
  std::string prior = "_TYPE_,_NAME_,a,alt_1,alt_2\nMEAN,,0.5,-1,2\n";
  for (int i = 0; i < 3; ++i) {
    prior += "COV," + names[static_cast<size_t>(i)];
    for (int j = 0; j < 3; ++j) prior += i == j ? "," + std::to_string(i + 2) : ",0.5";
    prior += "\n";
  }
  work_.write("p.csv", prior);
  r = run(data, {"proc kestran data=d seed=1 nbi=2 nmc=3", "class set alt",
                 "model choice = a alt / choiceset=(set) coeffprior=normal(input=p)"});
  ASSERT_LE(r.code, 4) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("name no parameter"), 0) << test::joined(r.log);
  EXPECT_EQ(g_params.prior_type, 4);
  EXPECT_EQ(test::last_table("CoeffPrior"), (std::vector<std::vector<std::string>>{{"a", "0.5", "2", "0.5", "0.5"},
                                                                                 {"alt 1", "-1", "0.5", "3", "0.5"},
                                                                                 {"alt 2", "2", "0.5", "0.5", "4"}}));
}

// The group's summary keeps the parameter names, and with NOOUTPOST only the monitored subjects'
// coefficients among the names written across groups.
std::vector<std::string> g_output_names;
int32_t g_output_count = 0;
int32_t after_loop(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "pso_prepare_output") return 0;
  auto* summary = ctx->group_list;
  g_output_names.clear();
  g_output_count = summary ? summary->output_count : -1;
  if (summary && summary->output_names)
    for (int64_t k = 0; k < summary->output_names->count; ++k)
      g_output_names.emplace_back(summary->output_names->entries[k].text,
                                  static_cast<size_t>(summary->output_names->entries[k].length));
  return 0;
}

TEST_F(GroupParametersTest, TheGroupSummaryKeepsTheNamesWrittenAcrossGroups) {
  work_.write("d.csv", subject_sets());
  ch_set_stage_hook(&after_loop);
  test::StepCapture r =
      test::run_readers({"proc kestran data=d seed=1 outpost=o", "class set id", "model choice = a b / choiceset=(set)",
                         "random a / subject=id monitor=(2) nooutpost"});
  ch_set_stage_hook(nullptr);
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_output_names, (std::vector<std::string>{"a", "b", "REVar a", "a,id 2"}));
  EXPECT_EQ(g_output_count, 4);
}

TEST_F(GroupParametersTest, TheStartCovarianceKeepsTheLambdaBlockApart) {
  // Coefficient block [[2, 0.5], [0.5, 1]] and two free lambdas: packed order 4.
  const double cov[3] = {2, 0.5, 1};
  double out[10];
  ch_smp_write_start_covariance(cov, 2, 2, out);
  EXPECT_EQ(std::vector<double>(out, out + 10), (std::vector<double>{2, 0.5, 1, 0, 0, 1, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace zyl
