// The PREDDIST statement through the stand-in host: every problem switches the predictive output
// off with a warning and code 4 while the BY groups still run; a usable request keeps its data
// sets, draws and choice-set layout.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "choice/stages.h"
#include "model_capture.h"

namespace zyl {
namespace {

constexpr const char* kDataPreddist =
    "g,set,alt,choice,price,brand,x,id\n"
    "1,1,1,1,1.2,a,0.5,1\n1,1,2,0,2.0,b,0.1,1\n"
    "2,2,1,0,1.5,a,0.3,2\n2,2,2,1,1.1,b,0.2,2\n";

// Twelve rows of new choice sets, written with the columns given.
std::string prediction_rows(const std::string& header, const std::string& row) {
  std::string s = header + "\n";
  for (int i = 0; i < 12; ++i) s += row + "\n";
  return s;
}

std::map<std::string, int> g_stage_calls;
int32_t count_stages(const char* stage, ChoiceRunContext*, int32_t) {
  g_stage_calls[stage] += 1;
  // The groups go on to the predictive stages without the parameter and output stages' own work.
  static const std::set<std::string> kSkipped = {"par_setup_group", "out_print_posterior_results",
                                                 "out_by_post_pred_sample", "out_posterior_predictive",
                                                 "out_posterior_pred_sample"};
  return kSkipped.count(stage) ? kChoiceStageSkip : 0;
}

class PreddistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", kDataPreddist);
    work_.write("p12.csv", prediction_rows("price,brand,x,id", "1.5,a,0.2,1"));
    work_.write("nox.csv", prediction_rows("price,brand,id", "1.5,a,1"));
    work_.write("numbrand.csv", prediction_rows("price,brand,x,id", "1.5,3,0.2,1"));
    work_.write("charprice.csv", prediction_rows("price,brand,x,id", "cheap,a,0.2,1"));
    work_.write("noid.csv", prediction_rows("price,brand,x", "1.5,a,0.2"));
    g_stage_calls.clear();
  }
  void TearDown() override { ch_set_stage_hook(nullptr); }
  test::StepCapture run(const std::string& preddist, const std::string& proc_options = "", bool by = false,
                        bool random = false) {
    std::vector<std::string> s = {"proc kestran data=d seed=1 " + proc_options};
    if (by) s.push_back("by g");
    s.push_back(random ? "class set brand id" : "class set brand");
    s.push_back("model choice = price brand x / choiceset=(set)");
    if (random) s.push_back("random x / subject=id");
    s.push_back(preddist);
    ch_set_stage_hook(&count_stages);
    test::StepCapture r = test::run_readers(s);
    ch_set_stage_hook(nullptr);
    return r;
  }
  test::WorkFolder work_;
};

struct CasePreddist {
  const char* what;
  std::string preddist;
  const char* message;
  std::string proc_options = "";
  bool random = false;
};

TEST_F(PreddistTest, EveryProblemTurnsThePredictiveOutputOff) {
  const CasePreddist cases[] = {
      {"181 no OUTPRED=", "preddist covariates=p12 nalternative=4", "No OUTPRED= data set"},
      {"185 NSIM$ above a million", "preddist outpred=po nsim=2000000", "between 1 and 1000000"},
      {"185 NSIM$ of 0", "preddist outpred=po nsim=0", "between 1 and 1000000"},
      {"185 NMC= above a million without NSIM$", "preddist outpred=po", "between 1 and 1000000", "nmc=1000001"},
      {"200 COVARIATES= without NALTERNATIVE=", "preddist outpred=po covariates=p12",
       "NALTERNATIVE= option is required"},
      {"199 a set size of 1", "preddist outpred=po covariates=p12 nalternative=1", "at most the 12 observations"},
      {"199 a set size above the observations", "preddist outpred=po covariates=p12 nalternative=13",
       "at most the 12 observations"},
      {"196 12 rows in sets of 5", "preddist outpred=po covariates=p12 nalternative=5", "not a multiple"},
      {"182 a model variable missing", "preddist outpred=po covariates=nox nalternative=4",
       "The variable x is not in the data set WORK.NOX named in the PREDDIST statement"},
      {"183 a character variable given as numeric", "preddist outpred=po covariates=numbrand nalternative=4",
       "The variable brand must be character"},
      {"184 a numeric variable given as character", "preddist outpred=po covariates=charprice nalternative=4",
       "The variable price must be numeric"},
      {"182 the subject variable of a mixed logit missing", "preddist outpred=po covariates=noid nalternative=4",
       "The variable id is not in the data set WORK.NOID", "", true},
  };
  for (const CasePreddist& c : cases) {
    SCOPED_TRACE(c.what);
    g_stage_calls.clear();
    test::StepCapture r = run(c.preddist, c.proc_options, false, c.random);
    EXPECT_EQ(r.code, 4) << test::joined(r.log);
    EXPECT_TRUE(r.logged(c.message)) << test::joined(r.log);
    EXPECT_TRUE(r.logged("No predictive output is produced")) << test::joined(r.log);
    EXPECT_EQ(r.options.run.preddist_requested, 0);
    // The run goes on without the predictive stages.
    EXPECT_EQ(g_stage_calls["mdl_setup_group"], 1);
    EXPECT_EQ(g_stage_calls["pso_save_group_result"], 1);
    EXPECT_EQ(g_stage_calls["out_posterior_predictive"], 0);
    EXPECT_EQ(g_stage_calls["out_posterior_pred_sample"], 0);
  }
}

TEST_F(PreddistTest, UsableRequests) {
  test::StepCapture r = run("preddist outpred=po covariates=p12 nalternative=4 nsim=20");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const test::ReadersCopy& c = test::readers();
  EXPECT_EQ(r.options.run.preddist_requested, 1);
  ASSERT_TRUE(c.has_preddist);
  EXPECT_EQ(c.preddist.set_size, 4);
  EXPECT_EQ(c.preddist.set_count, 3);
  EXPECT_EQ(c.preddist.draws, 20);
  EXPECT_NE(c.preddist.out_data_set, nullptr);
  EXPECT_NE(c.preddist.pred_data_set, nullptr);
  EXPECT_EQ(c.preddist.same_rows, 0);
  // price, brand and x are the fifth, sixth and seventh variables.
  EXPECT_EQ(c.pred_variables, (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(g_stage_calls["out_posterior_predictive"], 1);

  // The input data set itself as COVARIATES=, and no NSIM$: predictions for the input, NMC draws.
  r = run("preddist outpred=po covariates=d", "nmc=300");
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(r.options.run.preddist_requested, 1);
  EXPECT_EQ(test::readers().preddist.pred_data_set, nullptr);
  EXPECT_EQ(test::readers().preddist.draws, 300);

  // A mixed logit also needs the random effects' and the subject's variables.
  r = run("preddist outpred=po covariates=p12 nalternative=4", "", false, true);
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(test::readers().pred_variables, (std::vector<int32_t>{5, 6, 7, 8}));

  // BY groups the predictive data set lacks: a warning, and its rows serve every group.
  r = run("preddist outpred=po covariates=p12 nalternative=4", "", true);
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_TRUE(r.logged("lacks a BY variable")) << test::joined(r.log);
  EXPECT_EQ(r.options.run.preddist_requested, 1);
  EXPECT_EQ(test::readers().preddist.same_rows, 1);
}

}  // namespace
}  // namespace zyl
