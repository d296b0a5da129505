// The MODEL and RANDOM statements through the stand-in host: one case per
// message the readers issue, with the code the step ends with, and what the
// ChoiceModelSpec and the ChoiceRandomEffects hold after a successful read.
#include <gtest/gtest.h>

#include "choice/stages.h"

#include <cstdlib>
#include <functional>

#include "model_capture.h"

namespace zyl {
namespace {

// Two choice sets of two alternatives each: set 1 chooses alternative 1 and set 2 chooses
// alternative 2. Column order matters, because tests expect variable numbers counted from 1: alt
// is 2 and w is 8, so a column inserted before w breaks those checks. The column name holds text
// for the character response case. x stays out of every CLASS statement, which makes it
// continuous, and id and g change together with set.
constexpr const char* kDataModelStatement =
    "set,alt,choice,price,brand,id,x,w,name,g\n"
    "1,1,1,1.2,a,1,0.5,3,p,1\n"
    "1,2,0,2.0,b,1,0.1,3,q,1\n"
    "2,1,0,1.5,a,2,0.3,4,p,2\n"
    "2,2,1,1.1,b,2,0.2,4,q,2\n";

// Every test gets a fresh fixture object, so the work folder and its data are made anew for each
// one. The stage hook is set through a free function and outlives the object, which is why it has
// to be cleared explicitly.
class ModelStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    // The file name has to agree with data=d in kProc, and the file must exist before the first
    // run_readers call.
    work_.write("d.csv", kDataModelStatement);
    // The statements are what these tests check; the groups stop before the choice summary.
    ch_set_stage_hook(&test::stop_before_summary);
  }
  // GoogleTest calls this even when an ASSERT has left the test body early, so the hook does not
  // leak into later tests of the same process.
  void TearDown() override { ch_set_stage_hook(nullptr); }
  test::WorkFolder work_;
};

// These three are std::string and not char pointers so that cases can append options with +.
// Together they form a step that ends with code 0, so a case changes just the part that should
// provoke its message. kModel already contains the slash, and added options follow it directly.
const std::string kProc = "proc kestran data=d seed=1";
const std::string kClass = "class set brand";
const std::string kModel = "model choice = price brand / choiceset=(set)";

struct MessageCaseModelStatement {
  const char* what;
  std::vector<std::string> statements;
  const char* text;  // part of the message's text
  // Compared exactly. It is 0 for cases where the reader logs its message, adjusts or ignores the
  // option and lets the step go on.
  int32_t code;      // the step's code
  // Left empty by cases that need no more than the code and the text; the loop tests it before
  // calling, since calling an empty std::function throws.
  std::function<void(const test::ReadersCopy&, const ChoiceRunContext&)> check = nullptr;
};

TEST_F(ModelStatementTest, EveryMessageOfTheModelReader) {
  const MessageCaseModelStatement cases[] = {
      {"8 no CHOICESET=", {kProc, "class brand", "model choice = price brand"}, "CHOICESET= option of the MODEL", 3000},
      {"11 a CLASS variable twice",
       {kProc, "class set brand set", kModel},
       "The variable set appears more than once",
       2000},
      {"14 a character response",
       {kProc, kClass, "model name = price / choiceset=(set)"},
       "response variable must be numeric",
       3000},
      {"23 a CHOICESET= variable not in CLASS",
       {kProc, "class brand", "model choice = price / choiceset=(set)"},
       "must be CLASS variables",
       3000},
      {"36 VAR= not above 0",
       {kProc, kClass, kModel + " coeffprior=normal(var=0)"},
       "VAR= option of the COEFFPRIOR=",
       3000},
      {"40 a NEST= value of 0", {kProc, kClass, kModel + " type=nlogit nest=(1 2 0)"}, "Invalid NEST= value 0", 3000},
      {"41 NLOGIT without NEST=",
       {kProc, kClass, kModel + " type=nlogit"},
       "No NEST= values",
       0,
       [](const test::ReadersCopy& r, const ChoiceRunContext&) { EXPECT_EQ(r.spec.model_type, 1); }},
      {"44 GAMMA with SHAPE=0",
       {kProc, kClass, kModel + " type=nlogit nest=(1 2) lambdaprior=gamma(shape=0)"},
       "gamma prior must be greater",
       3000},
      {"45 IGAMMA with SCALE=0",
       {kProc, kClass, kModel + " type=probit covprior=igamma(scale=0)"},
       "inverse gamma prior must be greater",
       3000},
      {"50 IWISHART with DF=-1",
       {kProc, kClass, kModel + " type=probit covprior=iwishart(df=-1)"},
       "inverse Wishart prior must not be negative",
       3000},
      {"51 PROBIT with DIC",
       {kProc + " dic", kClass, kModel + " type=probit alteridx=alt"},
       "DIC is not available",
       0,
       [](const test::ReadersCopy&, const ChoiceRunContext& c) {
         // The PROC statement asked for DIC, so both flags being 0 shows that the request was
         // withdrawn, not just reported.
         EXPECT_EQ(c.dic_requested, 0);
         EXPECT_EQ(c.store_loglike, 0);
         EXPECT_EQ(c.algorithm, 4);
       }},
      {"53 LATENT with LOGIT",
       {kProc + " algorithm=latent", kClass, kModel},
       "ALGORITHM=LATENT is available only",
       0,
       [](const test::ReadersCopy&, const ChoiceRunContext& c) { EXPECT_EQ(c.algorithm, 1); }},
      {"55 NLOGIT with RANDOM",
       {kProc, kClass + " id", kModel + " type=nlogit nest=(1 2) alteridx=alt", "random price / subject=id"},
       "not supported for TYPE=NLOGIT",
       0,
       [](const test::ReadersCopy& r, const ChoiceRunContext& c) {
         // The RANDOM statement is dropped as a whole, while the nested logit model and its NEST=
         // values 1 and 2 survive. Both the count in the run context and the list of random
         // effects must be empty, so that they agree.
         EXPECT_EQ(c.random_statements, 0);
         EXPECT_TRUE(r.random.empty());
         EXPECT_EQ(c.algorithm, 2);
         EXPECT_EQ(r.spec.model_type, 2);
         EXPECT_EQ(r.nests, (std::vector<int32_t>{1, 2}));
       }},
      {"56 NEST= with LOGIT",
       {kProc, kClass, kModel + " nest=(1 2)"},
       "NEST= option applies only",
       0,
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         // The count in the spec and the list of values are cleared together; one without the
         // other would leave them inconsistent.
         EXPECT_EQ(r.spec.nest_spec_count, 0);
         EXPECT_TRUE(r.nests.empty());
       }},
      {"60 a BY variable in CHOICESET=",
       {kProc, "by g", "class g brand", "model choice = price / choiceset=(g)"},
       "BY variable cannot be a CHOICESET=",
       3000},
      {"61 a CLASS response", {kProc, "class set brand choice", kModel}, "response variable cannot be a CLASS", 3000},
      {"62 the response among the effects",
       {kProc, kClass, "model choice = price choice / choiceset=(set)"},
       "cannot be an effect variable",
       3000},
      {"65 PRIORMODE with POSTMODE",
       {kProc, kClass, kModel + " initial=(priormode postmode)"},
       "PRIORMODE and POSTMODE",
       3000},
      {"66 PROBIT with RWM",
       {kProc + " algorithm=rwm", kClass, kModel + " type=probit alteridx=alt"},
       "TYPE=PROBIT uses ALGORITHM=LATENT",
       0,
       [](const test::ReadersCopy&, const ChoiceRunContext& c) { EXPECT_EQ(c.algorithm, 4); }},
      {"70 COVTYPE= with LOGIT",
       {kProc, kClass, kModel + " covtype=vc"},
       "COVTYPE= option applies only",
       0,
       [](const test::ReadersCopy& r, const ChoiceRunContext&) { EXPECT_EQ(r.spec.probit_cov_type, 1); }},
      {"71 COVPRIOR= with LOGIT",
       {kProc, kClass, kModel + " covprior=iwishart(df=4)"},
       "COVPRIOR= option of the MODEL statement applies only",
       0,
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         // Unlike NEST= with LOGIT, the prior is still stored although the message says it does
         // not apply: IWISHART gives kind 2 and DF=4 becomes the first parameter.
         EXPECT_EQ(r.spec.probit_prior_kind, 2);
         EXPECT_EQ(r.spec.probit_prior_a, 4);
       }},
      {"153 ALTERIDX= with LOGIT",
       {kProc, kClass, kModel + " alteridx=alt"},
       "ALTERIDX= variable is not used",
       0,
       [](const test::ReadersCopy&, const ChoiceRunContext& c) { EXPECT_EQ(c.alteridx_number, 0); }},
      {"154 PROBIT without ALTERIDX=", {kProc, kClass, kModel + " type=probit"}, "No ALTERIDX= variable", 0},
      {"165 two ALTERIDX= variables",
       {kProc, kClass, kModel + " alteridx=alt alteridx=x"},
       "Only one variable can be specified in the ALTERIDX=",
       3000},
      {"169 WEIGHT= above the int32 range",
       {kProc, kClass, kModel + " choicetype=allocation(weight=3000000000)"},
       "WEIGHT= total is too large",
       0,
       [](const test::ReadersCopy&, const ChoiceRunContext& c) {
         // 3000000000 is above 2147483647, the largest int32, so the total falls back to 10, the
         // same value as without WEIGHT=. The choice type stays allocation.
         EXPECT_EQ(c.allocation_total, 10);
         EXPECT_EQ(c.choice_kind, 3);
       }},
  };
  for (const MessageCaseModelStatement& c : cases) {
    SCOPED_TRACE(c.what);
    test::StepCapture r = test::run_readers(c.statements);
    // EXPECT lets the remaining cases run after a mismatch, and the trace names the case at fault.
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    EXPECT_TRUE(r.logged(c.text)) << test::joined(r.log);
    if (c.check) {
      // The check reads what the readers left behind in this run. If they recorded nothing there
      // is nothing valid to inspect, so the whole test stops here.
      ASSERT_TRUE(test::readers().seen) << test::joined(r.log);
      c.check(test::readers(), r.options.run);
    }
  }
}

// Pins the values that hold when no option is given; the other tests are read against them. The
// lambda and probit defaults are filled in even though model type 1 uses neither NEST= nor
// COVPRIOR=.
TEST_F(ModelStatementTest, DefaultsOfACleanModel) {
  test::StepCapture r = test::run_readers({kProc, kClass, kModel});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const test::ReadersCopy& c = test::readers();
  ASSERT_TRUE(c.has_spec);
  EXPECT_EQ(c.spec.model_type, 1);
  EXPECT_EQ(c.spec.coeff_prior_kind, 1);
  EXPECT_EQ(c.spec.coeff_prior_variance, 100);
  EXPECT_EQ(c.spec.lambda_prior_kind, 1);
  EXPECT_EQ(c.spec.lambda_prior_a, 0.8);
  EXPECT_EQ(c.spec.probit_prior_kind, 0);
  EXPECT_EQ(c.spec.probit_cov_type, 3);
  EXPECT_EQ(c.spec.init_mode, 3);
  EXPECT_EQ(r.options.run.choice_kind, 1);
  EXPECT_EQ(r.options.run.allocation_total, 10);
  // -1 stands for no weight variable; choicetype=allocation(weight=w) turns it into the variable's
  // number, 8.
  EXPECT_EQ(r.options.run.weight_mode, -1);
  EXPECT_EQ(r.options.run.response_levelized, 0);
  EXPECT_TRUE(c.has_levelization);
  // The vector comparison checks the order of the models as well as their names. A RANDOM
  // statement appends its own models after these two.
  EXPECT_EQ(c.models, (std::vector<std::string>{"AnaModel1", "StrCls"}));
}

// Each case adds one group of options to the plain model and checks just the fields those options
// affect. The option text doubles as the trace label.
TEST_F(ModelStatementTest, ChoiceKindsPriorsAndStartingValues) {
  struct Case {
    std::string options;
    std::function<void(const test::ReadersCopy&, const ChoiceRunContext&)> check;
  };
  const Case cases[] = {
      {"choicetype=allocation(weight=5)",
       [](const test::ReadersCopy&, const ChoiceRunContext& c) {
         EXPECT_EQ(c.choice_kind, 3);
         // A numeric WEIGHT= replaces the default total of 10, whereas a variable name sets
         // weight_mode instead.
         EXPECT_EQ(c.allocation_total, 5);
       }},
      {"choicetype=allocation",
       [](const test::ReadersCopy&, const ChoiceRunContext& c) {
         EXPECT_EQ(c.choice_kind, 3);
         EXPECT_EQ(c.allocation_total, 10);
         EXPECT_EQ(c.weight_mode, -1);
       }},
      // w is the eighth variable of the data set.
      {"choicetype=allocation(weight=w)",
       [](const test::ReadersCopy&, const ChoiceRunContext& c) { EXPECT_EQ(c.weight_mode, 8); }},
      {"choicetype=maxdiff", [](const test::ReadersCopy&, const ChoiceRunContext& c) { EXPECT_EQ(c.choice_kind, 2); }},
      {"coeffprior=normal(var=2.5)",
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         EXPECT_EQ(r.spec.coeff_prior_kind, 1);
         EXPECT_EQ(r.spec.coeff_prior_variance, 2.5);
       }},
      {"type=nlogit nest=(1 2) samelambda lambdaprior=gamma(shape=2 iscale=3) "
       "alteridx=alt",
       [](const test::ReadersCopy& r, const ChoiceRunContext& c) {
         EXPECT_EQ(r.spec.model_type, 2);
         EXPECT_EQ(r.spec.same_lambda, 1);
         // GAMMA changes the kind from the default 1 to 2, with SHAPE=2 stored as the first
         // parameter and ISCALE=3 as the second.
         EXPECT_EQ(r.spec.lambda_prior_kind, 2);
         EXPECT_EQ(r.spec.lambda_prior_a, 2);
         EXPECT_EQ(r.spec.lambda_prior_b, 3);
         EXPECT_EQ(c.algorithm, 2);
         EXPECT_EQ(c.alteridx_number, 2);
       }},
      {"type=probit alteridx=alt covprior=igamma covtype=vc",
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         EXPECT_EQ(r.spec.probit_prior_kind, 1);
         // IGAMMA is given without arguments here, so these are its own defaults. The comparison
         // is exact, so the reader must store the very same double values.
         EXPECT_EQ(r.spec.probit_prior_a, 2.001);
         EXPECT_EQ(r.spec.probit_prior_b, 0.0001);
         EXPECT_EQ(r.spec.probit_cov_type, 1);
       }},
      {"initial=(priormode pinit)",
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         // The two keywords act separately: PRIORMODE moves the mode from its default 3 to 2, and
         // PINIT only raises the table flag.
         EXPECT_EQ(r.spec.init_mode, 2);
         EXPECT_EQ(r.spec.init_table_wanted, 1);
       }},
      {"initial=(list=(0.5 -1 2))",
       [](const test::ReadersCopy& r, const ChoiceRunContext&) {
         // A list selects mode 4 and keeps the values in the order written, sign included.
         EXPECT_EQ(r.spec.init_mode, 4);
         EXPECT_EQ(r.init_values, (std::vector<double>{0.5, -1, 2}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    test::StepCapture r = test::run_readers({kProc, kClass, kModel + " " + c.options});
    // Codes up to 4 pass, since the stored values are what matters here; the error codes 2000 and
    // 3000 stop the test before a check reads an incomplete spec.
    ASSERT_LE(r.code, 4) << test::joined(r.log);
    ASSERT_TRUE(test::readers().has_spec);
    c.check(test::readers(), r.options.run);
  }
}

// First come statements that must be rejected, then three accepted ones whose stored effects are
// examined. The model adds x, a continuous variable, and CLASS adds id, which serves as the
// subject.
TEST_F(ModelStatementTest, RandomStatementCases) {
  const std::string model = "model choice = price x brand / choiceset=(set)";
  const std::string classes = "class set brand id";
  const MessageCaseModelStatement cases[] = {
      {"SUBJECT=a|b gives two subject effects",
       {kProc, classes + " g", model, "random price / subject=id|g"},
       "Only one effect can be specified in the SUBJECT=",
       2000},
      {"SUBJECT=id*x with x continuous",
       {kProc, classes, model, "random price / subject=id*x"},
       "SUBJECT= effect of the RANDOM statement cannot contain continuous",
       3000},
      {"REMEAN=(id) with SUBJECT=id",
       {kProc, classes, model, "random price / subject=id remean=(id)"},
       "REMEAN= effect cannot be the SUBJECT=",
       3000},
      {"REMEAN=(price) with the random effect price",
       {kProc, classes, model, "random price / subject=id remean=(price)"},
       "REMEAN= effect cannot be one of the random",
       3000},
      {"IGAMMA with SHAPE=0",
       {kProc, classes, model, "random price / subject=id covprior=igamma(shape=0)"},
       "inverse gamma prior must be greater",
       3000},
      {"IWISHART with SCALE=-1",
       {kProc, classes, model, "random price / subject=id covprior=iwishart(scale=-1)"},
       "inverse Wishart prior must not be negative",
       3000},
  };
  // None of these cases sets a check, because each one ends in an error and leaves no result worth
  // reading.
  for (const MessageCaseModelStatement& c : cases) {
    SCOPED_TRACE(c.what);
    test::StepCapture r = test::run_readers(c.statements);
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    EXPECT_TRUE(r.logged(c.text)) << test::joined(r.log);
  }

  // REMEAN without a list: the means are present, with no effects and no model
  // of their own.
  test::StepCapture r = test::run_readers({kProc, classes, model, "random price x / subject=id remean"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  // Used only until the next run_readers call, after which readers() reports the newer run.
  const test::ReadersCopy& c = test::readers();
  ASSERT_EQ(c.random.size(), 1u);
  EXPECT_EQ(c.random[0].mean_present, 1);
  EXPECT_EQ(c.random[0].mean_effect_count, 0);
  // Counts price and x, the two effects before the slash.
  EXPECT_EQ(c.random[0].effect_count, 2);
  EXPECT_EQ(c.random[0].subject_statement, 1);
  EXPECT_EQ(c.random[0].cov_type, 1);
  EXPECT_EQ(c.random[0].cov_prior_kind, 0);
  EXPECT_EQ(r.options.run.subject_effects, 1);
  // RandMeanEf is absent because REMEAN has no effect list; the next run, with remean=(g), adds it
  // at the end.
  EXPECT_EQ(c.models, (std::vector<std::string>{"AnaModel1", "StrCls", "RandEf", "SubEf"}));

  r = test::run_readers({kProc, classes + " g", model,
                         "random price / subject=id remean=(g) type=un "
                         "covprior=iwishart(df=0) monitor=(1 2) "
                         "nooutpost printcov outsubcoeff=subs"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const ChoiceRandomEffects& e = test::readers().random.at(0);
  // TYPE=UN gives 3, against the default of 1 seen in the run above.
  EXPECT_EQ(e.cov_type, 3);
  EXPECT_EQ(e.cov_prior_kind, 2);
  // Zero degrees of freedom is accepted, as the inverse Wishart limit rejects only negative
  // values, while the gamma and inverse gamma priors reject 0 too.
  EXPECT_EQ(e.cov_prior_a, 0);
  EXPECT_EQ(e.monitor, 1);
  // monitor=(1 2) lists two subjects, so the count is the length of the list and the random flag
  // stays 0. With monitor=(random(4)) below, the flag is 1 and the count is the 4 in parentheses.
  EXPECT_EQ(e.monitor_count, 2);
  EXPECT_EQ(e.monitor_random, 0);
  EXPECT_EQ(e.monitored_output, 1);
  EXPECT_EQ(e.report_covariance, 1);
  EXPECT_EQ(e.mean_effect_count, 1);
  // Only the presence of the output is tested; the pointer is not followed once the run has ended.
  EXPECT_NE(e.subject_output, nullptr);
  EXPECT_EQ(r.options.run.subject_output_requested, 1);
  EXPECT_EQ(test::readers().models, (std::vector<std::string>{"AnaModel1", "StrCls", "RandEf", "SubEf", "RandMeanEf"}));

  r = test::run_readers({kProc, classes, model, "random price / subject=id monitor=(random(4))"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(test::readers().random.at(0).monitor_random, 1);
  EXPECT_EQ(test::readers().random.at(0).monitor_count, 4);
}

// The RANDOM statement is needed in these runs: a plain model builds just two models, so
// create_model:3 would have no third creation to fail.
TEST_F(ModelStatementTest, LevelizationFailuresEndTheStep) {
  // While variables are added the step ends with 1008, while models are built with 1012; the
  // levelization's own explanation goes to the log either way.
  const std::pair<const char*, int32_t> cases[] = {{"add_variable:2", 1008}, {"prepare:1", 1008},
                                                   {"create_model:1", 1012}, {"add_effect:2", 1012},
                                                   {"end_model:2", 1012},    {"create_model:3", 1012}};
  for (const auto& [failure, code] : cases) {
    SCOPED_TRACE(failure);
    // The last argument makes setenv replace any value already present in the environment.
    setenv("ZYL_LEV_FAIL", failure, 1);
    test::StepCapture r = test::run_readers({kProc, kClass + " id", kModel, "random price / subject=id"});
    // Cleared straight after the run and before the expectations, so the forced failure cannot
    // reach a later test in this process.
    unsetenv("ZYL_LEV_FAIL");
    EXPECT_EQ(r.code, code) << test::joined(r.log);
    EXPECT_TRUE(r.logged("ERROR: The levelization")) << test::joined(r.log);
  }
}

}  // namespace
}  // namespace zyl
