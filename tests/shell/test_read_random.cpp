// RANDOM and REPEATED statements through their readers: the RandomEffectSpec and RepeatedSpec
// records, their errors, their levelization models and how the rows may be split over threads.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "read_harness.h"

namespace zyl {
namespace {

// y 1, a 2, b 3 (character), s 4, g 5 (character), h 6, t 7, x 8, id 9.
constexpr const char* kDataReadRandom =
    "y,a,b,s,g,h,t,x,id\n"
    "1.5,1,p,1,k,1,1,0.5,1\n"
    "2.5,2,q,1,k,2,2,1.5,1\n"
    "0.5,1,p,2,m,1,1,2.5,2\n"
    "3.5,2,r,2,m,2,2,3.5,2\n";

// Fixture of the RANDOM and REPEATED tests: a work folder with d.csv, and read, which supplies the
// statements that the tests have in common.
class ReadRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", kDataReadRandom);
  }
  // PROC ZORVEL DATA=D with CLASS a b s g h t id, MODEL y = a, then the statements.
  test::ReadResult read(const std::vector<std::string>& statements, const std::string& model_options = "",
                        std::optional<int32_t> threads = {}) {
    std::string proc = threads ? "proc zorvel data=d nthreads=" + std::to_string(*threads) : "proc zorvel data=d";
    std::vector<std::string> all = {proc, "class a b s g h t id", "model y = a" + model_options};
    all.insert(all.end(), statements.begin(), statements.end());
    test::StepSetup setup;
    // The thread count is given twice, in the PROC text and in the set-up; the two have to agree.
    setup.nthreads = threads;
    return test::read_step(all, setup);
  }
  test::WorkFolder work_;
};

// Checks how TYPE= and COVPRIOR= are turned into numbers. The default prior depends on type and
// order: un and un(2) get the inverse Wishart, while un(1) and the other types get the inverse
// gamma.
TEST_F(ReadRandomTest, CovarianceTypesOrdersAndPriors) {
  // A filler for rows that fail. The loop leaves such a row before it compares the record, so
  // neither this value nor the other columns after the code are looked at.
  const double kNone = -1;
  const struct {
    std::string options;
    int32_t code;
    // order is kOrderUnbounded for un and toep without a number, and the number itself for un(2)
    // or toeph(3). variant is 0 except for type=fa(1), where it is kOrderUnbounded.
    int32_t type, order, variant, prior;
    // What the three numbers hold depends on the prior: shape and scale for igamma, df and scale
    // for iwishart, lower and upper for uniform, and df, scale and var for siwishart. Some
    // defaults are already filled in here: uniform gets 0 and 1e10, halfcauchy 25, and siwishart 1
    // as its third number.
    double p1, p2, p3;
  } cases[] = {
      {"", 0, kCovVc, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=un", 0, kCovUn, kOrderUnbounded, 0, kCovPriorIWishart, 0, 0, 0},
      {"type=un(1)", 0, kCovUn, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=un(2)", 0, kCovUn, 2, 0, kCovPriorIWishart, 0, 0, 0},
      {"type=toep", 0, kCovToep, kOrderUnbounded, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=toeph(3)", 0, kCovToeph, 3, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=cs", 0, kCovCs, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=ar(1)", 0, kCovAr, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=arh(1)", 0, kCovArh, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=ante(1)", 0, kCovAnte, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=arma(1,1)", 0, kCovArma, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=fa(1)", 0, kCovFa, 1, kOrderUnbounded, kCovPriorIGamma, 0, 0, 0},
      {"type=hf", 0, kCovHf, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"type=ar(2)", 3000, 0, 0, 0, 0, kNone, 0, 0},
      {"type=ante(2)", 3000, 0, 0, 0, 0, kNone, 0, 0},
      {"type=arma(1,2)", 3000, 0, 0, 0, 0, kNone, 0, 0},
      {"type=toep(0)", 3000, 0, 0, 0, 0, kNone, 0, 0},
      {"type=fa(2)", 3000, kCovFa, 2, kOrderUnbounded, kCovPriorIGamma, 0, 0, 0},
      {"covprior=iwishart(df=3 scale=2)", 0, kCovVc, 1, 0, kCovPriorIWishart, 3, 2, 0},
      {"covprior=igamma(shape=3, scale=2)", 0, kCovVc, 1, 0, kCovPriorIGamma, 3, 2, 0},
      {"covprior=uniform", 0, kCovVc, 1, 0, kCovPriorUniform, 0, 1e10, 0},
      {"covprior=uniform(lower=1 upper=5)", 0, kCovVc, 1, 0, kCovPriorUniform, 1, 5, 0},
      {"covprior=halfcauchy", 0, kCovVc, 1, 0, kCovPriorHalfCauchy, 25, 0, 0},
      {"covprior=halfnormal(var=4)", 0, kCovVc, 1, 0, kCovPriorHalfNormal, 4, 0, 0},
      {"covprior=siwishart", 0, kCovVc, 1, 0, kCovPriorSIWishart, 0, 0, 1},
      {"covprior=siwishart(df=2 scale=3 var=4)", 0, kCovVc, 1, 0, kCovPriorSIWishart, 2, 3, 4},
      // Zero takes the default degrees of freedom or scale later on (negative values: OptionErrors).
      {"covprior=igamma(shape=0 scale=0)", 0, kCovVc, 1, 0, kCovPriorIGamma, 0, 0, 0},
      {"covprior=iwishart(df=0 scale=0)", 0, kCovVc, 1, 0, kCovPriorIWishart, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    test::ReadResult r = read({"random intercept / subject=s " + c.options});
    EXPECT_EQ(r.code, c.code);
    // The rows that fail here all do so over the order in TYPE=, with one and the same message, so
    // the table needs no column for it.
    if (c.code != 0) {
      EXPECT_EQ(r.count_logged("ERROR: Invalid order specification in the TYPE= option for the covariance in the "
                               "RANDOM statement (line 4, column 1)."),
                1);
      continue;
    }
    ASSERT_EQ(r.randoms.size(), 1u);
    const RandomEffectSpec& s = r.randoms[0].spec;
    EXPECT_EQ(s.cov_type, c.type);
    EXPECT_EQ(s.cov_order, c.order);
    EXPECT_EQ(s.type_variant, c.variant);
    EXPECT_EQ(s.cov_prior_kind, c.prior);
    EXPECT_EQ(s.cov_prior_p1, c.p1);
    EXPECT_EQ(s.cov_prior_p2, c.p2);
    EXPECT_EQ(s.cov_prior_p3, c.p3);
  }
}

// Mistakes in priors, subjects and groups that stop the step. Most positions are the start of the
// statement, but a variable missing from CLASS is located itself: in "random a / subject=x" the x
// is column 20, and in "random a / subject=s group=x" it is column 28.
TEST_F(ReadRandomTest, OptionErrors) {
  const struct {
    std::vector<std::string> statements;
    // Two effects in SUBJECT= give 2000, while two in GROUP= of a G-side RANDOM statement give
    // 3000. On the R side, tested further down, both give 2000.
    int32_t code;
    const char* message;
  } cases[] = {
      {{"random a / covprior=uniform(lower=2 upper=1)"},
       3000,
       "ERROR: Invalid specification in the uniform prior for the covariance in the RANDOM statement."},
      {{"random a / covprior=halfcauchy(scale=0)"},
       3000,
       "ERROR: Invalid specification in the Half-Cauchy prior for the variance of random effects."},
      {{"random a / covprior=halfnormal(var=0)"},
       3000,
       "ERROR: Invalid specification in the Half-Normal prior for the variance of random effects."},
      {{"random a / covprior=siwishart(var=0)"}, 3000, "ERROR: The VAR= value must be positive (line 4, column 1)."},
      {{"random a / covprior=igamma(scale=-1)"},
       3000,
       "ERROR: The SCALE parameter in the inverse gamma prior must be greater than zero (line 4, column 1)."},
      {{"random a / covprior=iwishart(df=-1)"},
       3000,
       "ERROR: The DF parameter in the inverse Wishart prior must be greater than zero (line 4, column 1)."},
      {{"random a / covprior=siwishart(scale=-3)"},
       3000,
       "ERROR: The SCALE parameter in the scaled inverse Wishart prior must be greater than zero (line 4, column 1)."},
      {{"random a / residual covprior=igamma(shape=-1)"},
       3000,
       "ERROR: The SHAPE parameter in the inverse gamma prior must be greater than zero (line 4, column 1)."},
      {{"random a / group=g"},
       3000,
       "ERROR: The GROUP= effect in the RANDOM statement is not valid. A SUBJECT= effect must also be specified"
       " (line 4, column 1)."},
      {{"random a / subject=s h"}, 2000, "ERROR: Only one SUBJECT= effect is allowed (line 4, column 1)."},
      {{"random a / subject=s group=g h"}, 3000, "ERROR: Only one GROUP= effect is allowed (line 4, column 1)."},
      {{"random a / subject=x"},
       3000,
       "ERROR: The SUBJECT= variable in the RANDOM statement must be specified in the CLASS list (line 4, column 20)."},
      {{"random a / subject=s", "random a / subject=s group=x"},
       3000,
       "ERROR: The GROUP= variable in RANDOM statement 2 must be specified in the CLASS list (line 5, column 28)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.count_logged(c.message), 1) << c.message;
  }
}

// Reads one statement with nearly every option and a second with few, so the second shows the
// defaults and how the indexes run on from one statement to the next.
TEST_F(ReadRandomTest, SubjectsGroupsMonitoringAndSamplerSettings) {
  test::ReadResult r =
      read({"random intercept a / subject=s*h group=g type=ar(1) monitor=(random(3)) g gcorr "
            "nooutpost nuts(ntu=10 maxheight=8 delta=0.7 ss=0.2) initial=1 2",
            "random a / subject=s monitor=(1 3 5)"});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.randoms.size(), 2u);
  const test::RandomSeen& one = r.randoms[0];
  EXPECT_EQ(one.spec.effect_count, 2);
  // Offsets count the effects of the statements before. The first statement has two, the intercept
  // and a, so it starts at 0 and the second starts at 2.
  EXPECT_EQ(one.spec.effect_offset, 0);
  // Counts the statements that have a SUBJECT=, from 0, and group_index does the same for GROUP=.
  // The second statement has no group and so gets -1 there, which must not be used as an index.
  EXPECT_EQ(one.spec.subject_index, 0);
  EXPECT_EQ(one.spec.group_index, 0);
  EXPECT_EQ(one.subject_vars, (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(one.spec.monitor, 1);
  // random(3) asks for three subjects picked at random: the flag is set and the count is 3. The
  // second statement lists 1 3 5 instead, so its flag is 0 and the values are in monitor_list.
  EXPECT_NE(one.spec.monitor_random, 0);
  EXPECT_EQ(one.spec.monitor_count, 3);
  EXPECT_EQ(one.spec.print_g, 1);
  EXPECT_EQ(one.spec.print_gcorr, 1);
  EXPECT_EQ(one.spec.nooutpost, 1);
  EXPECT_EQ(one.spec.nuts_ntu, 10);
  EXPECT_EQ(one.spec.nuts_maxheight, 8);
  EXPECT_EQ(one.spec.nuts_delta, 0.7);
  EXPECT_EQ(one.spec.nuts_stepsize, 0.2);
  EXPECT_EQ(one.init_values, (std::vector<double>{1, 2}));
  EXPECT_EQ(one.rand_model, "RandEf1");
  EXPECT_EQ(one.sub_model, "SubEf1");
  EXPECT_EQ(one.grp_model, "GrpEf1");

  const test::RandomSeen& two = r.randoms[1];
  EXPECT_EQ(two.spec.effect_offset, 2);
  EXPECT_EQ(two.spec.subject_index, 1);
  EXPECT_EQ(two.spec.group_index, -1);
  EXPECT_EQ(two.spec.monitor_random, 0);
  EXPECT_EQ(two.monitor_list, (std::vector<double>{1, 3, 5}));
  // The second statement has no NUTS option, so these four values are the defaults: 0, 10, 0.6 and
  // 0.1.
  EXPECT_EQ(two.spec.nuts_ntu, 0);
  EXPECT_EQ(two.spec.nuts_maxheight, 10);
  EXPECT_EQ(two.spec.nuts_delta, 0.6);
  EXPECT_EQ(two.spec.nuts_stepsize, 0.1);
  EXPECT_EQ(two.rand_model, "RandEf2");
  EXPECT_EQ(two.sub_model, "SubEf2");
  // No GROUP= means that no model is made for groups, and the name stays empty.
  EXPECT_EQ(two.grp_model, "");
  EXPECT_EQ(r.subject_statement_count, 2);
  EXPECT_EQ(r.group_statement_count, 1);

  // Options of the models: the effects' without an intercept, the subjects' one column per level.
  const test::ModelSeen* rand = r.model_named("RandEf1");
  ASSERT_NE(rand, nullptr);
  // The same value as for NOINT in the fixed-effect model. The intercept is still there, but as an
  // effect that the RANDOM statement itself asks for, so it stands as the first entry below.
  EXPECT_EQ(rand->options[0], 0x60);
  ASSERT_EQ(rand->effects.size(), 2u);
  EXPECT_EQ(rand->effects[0].name, "Intercept");
  EXPECT_EQ(rand->effects[1].vars, std::vector<std::string>{"a"});
  const test::ModelSeen* sub = r.model_named("SubEf1");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->options[0], 0x40);
  EXPECT_EQ(sub->effects[0].vars, (std::vector<std::string>{"s", "h"}));
  // With two statements the singularity model crosses every effect with its statement's subjects.
  EXPECT_EQ(r.singularity_model, "RandEfAllSingularity");
  const test::ModelSeen* all = r.model_named("RandEfAllSingularity");
  ASSERT_NE(all, nullptr);
  // One entry per effect over both statements. The intercept crossed with s*h leaves s and h; a
  // gives a, s, h; the a of the second statement gives a, s. In the middle one all three are CLASS
  // variables, hence a crossed count of 3.
  ASSERT_EQ(all->effects.size(), 3u);
  EXPECT_EQ(all->effects[0].vars, (std::vector<std::string>{"s", "h"}));
  EXPECT_EQ(all->effects[1].vars, (std::vector<std::string>{"a", "s", "h"}));
  EXPECT_EQ(all->effects[1].crossed, 3);
  EXPECT_EQ(all->effects[2].vars, (std::vector<std::string>{"a", "s"}));
  // This model, and the random design state below, are made when there is an ESTIMATE statement,
  // as the next test shows.
  EXPECT_EQ(r.model_named("RandEfAll"), nullptr);
  EXPECT_FALSE(r.random_design_state);
}

// Shows which models a step asks for and in what order. One RANDOM statement needs no singularity
// model. Two statements add it at the end, and an ESTIMATE puts RandEfAll before it, holding the
// effects of both statements without their subjects.
TEST_F(ReadRandomTest, TheModelsOfOneStatementAndOfEstimates) {
  test::ReadResult r = read({"random intercept / subject=s"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.model_names(), (std::vector<std::string>{"AnaModel1", "RandEf1", "SubEf1"}));
  EXPECT_EQ(r.singularity_model, "");

  r = read({"random intercept / subject=s", "random a / subject=s", "estimate 'e' a 1"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.model_names(), (std::vector<std::string>{"AnaModel1", "RandEf1", "SubEf1", "RandEf2", "SubEf2",
                                                       "RandEfAll", "RandEfAllSingularity"}));
  const test::ModelSeen* all = r.model_named("RandEfAll");
  ASSERT_EQ(all->effects.size(), 2u);
  EXPECT_EQ(all->effects[0].name, "Intercept");
  EXPECT_EQ(all->effects[1].name, "a");
  EXPECT_TRUE(r.design_state);
  EXPECT_EQ(r.design_effects, 2);  // the intercept, as the levelization's model leads with it, and a
  EXPECT_TRUE(r.random_design_state);
  EXPECT_EQ(r.random_design_effects, 2);

  // A continuous variable of an effect stands before the subjects it is crossed with.
  r = read({"random x*a / subject=s*g", "random intercept / subject=s"});
  ASSERT_EQ(r.code, 0);
  const test::ModelSeen* singular = r.model_named("RandEfAllSingularity");
  ASSERT_NE(singular, nullptr);
  EXPECT_EQ(singular->effects[0].vars, (std::vector<std::string>{"a", "x", "s", "g"}));
  // Of the four variables a, s and g are in CLASS and counted as crossed, and the continuous x is
  // not, although it stands second. The position in the list alone does not tell which variables
  // are counted.
  EXPECT_EQ(singular->effects[0].crossed, 3);
  EXPECT_EQ(singular->effects[1].vars, std::vector<std::string>{"s"});
}

// A RANDOM statement with RESIDUAL fills the repeated record and is not counted among the random
// effects. The remaining statement is therefore number 1, with RandEf1 and subject index 0,
// although it is written second, and a single one needs no singularity model.
TEST_F(ReadRandomTest, ResidualStatementsAreLeftToTheRSide) {
  test::ReadResult r = read({"random a / residual", "random a / subject=s"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.random_statements, 1);
  ASSERT_EQ(r.randoms.size(), 1u);
  EXPECT_EQ(r.randoms[0].rand_model, "RandEf1");
  EXPECT_EQ(r.randoms[0].spec.subject_index, 0);
  ASSERT_TRUE(r.has_repeated);
  EXPECT_EQ(r.repeated.repeat_model, "RepeatEf");
  // -1 stands for no SUBJECT= at all, so the field cannot be used as a loop count without a check.
  EXPECT_EQ(r.repeated.spec.subject_var_count, -1);
  EXPECT_EQ(r.repeated.sub_model, "");
  EXPECT_EQ(r.singularity_model, "");
}

// Tests the R side through both of its spellings, REPEATED and RANDOM with RESIDUAL, which end in
// the same record and the same model names. A prior that the R side does not offer, such as
// halfcauchy, gives a warning and the default inverse gamma while the code stays 0.
TEST_F(ReadRandomTest, TheRSide) {
  const struct {
    std::vector<std::string> statements;
    std::string model_options;
    int32_t code;
    const char* message;
    int32_t type, order, prior;
    double p1, p2;
    std::string sub_model;
  } cases[] = {
      {{"repeated t / subject=id type=ar(1)"}, "", 0, nullptr, kCovAr, 1, kCovPriorIGamma, 0, 0, "SubEfRepeat"},
      {{"repeated t / subject=id type=un"},
       "",
       0,
       nullptr,
       kCovUn,
       kOrderUnbounded,
       kCovPriorIWishart,
       0,
       0,
       "SubEfRepeat"},
      {{"repeated t / type=un(1) covprior=iwishart(df=4 scale=2)"},
       "",
       0,
       nullptr,
       kCovUn,
       1,
       kCovPriorIWishart,
       4,
       2,
       ""},
      {{"repeated t / covprior=igamma(shape=2 scale=3)"}, "", 0, nullptr, kCovVc, 1, kCovPriorIGamma, 2, 3, ""},
      {{"random t / residual subject=id covprior=igamma(shape=3 scale=2)"},
       "",
       0,
       nullptr,
       kCovVc,
       1,
       kCovPriorIGamma,
       3,
       2,
       "SubEfRepeat"},
      {{"random t / residual covprior=halfcauchy"},
       "",
       0,
       "WARNING: The prior specified in the COVPRIOR= option of the RANDOM statement with the RESIDUAL option is not "
       "available. The default prior is used (line 4, column 1).",
       kCovVc,
       1,
       kCovPriorIGamma,
       0,
       0,
       ""},
      {{"repeated t a / subject=id"},
       "",
       3000,
       "ERROR: Only one REPEATED effect is allowed in the REPEATED statement (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated / subject=id"},
       "",
       3000,
       "ERROR: You need to specify a REPEATED effect in the REPEATED statement (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated x"},
       "",
       3000,
       "ERROR: The variable in the effect for the REPEATED statement must be specified in the CLASS list"
       " (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"random x / residual"},
       "",
       3000,
       "ERROR: The variable in the effect for the RANDOM statement with the RESIDUAL option must be specified",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated t / subject=x"},
       "",
       3000,
       "ERROR: The SUBJECT= variable in the REPEATED statement must be specified in the CLASS list"
       " (line 4, column 22).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated t / group=g"},
       "",
       3000,
       "ERROR: The GROUP= effect in the REPEATED statement is not valid.",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated t / subject=id g"}, "", 2000, "ERROR: Only one SUBJECT= effect is allowed"
        " (line 4, column 1).", 0, 0, 0, 0, 0, ""},
      {{"random t / residual subject=id group=g h"},
       "",
       2000,
       "ERROR: Only one GROUP= effect is allowed (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated t / type=ar(3)"},
       "",
       3000,
       "ERROR: Invalid order specification in the TYPE= option for the covariance in the REPEATED statement"
       " (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"random t / residual type=ar(3)"},
       "",
       3000,
       "ERROR: Invalid order specification in the TYPE= option for the covariance in the RANDOM statement"
       " (line 4, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"repeated t", "random t / residual"},
       "",
       3000,
       "ERROR: There are more than one statements that specify the R-side covariance matrix (line 3, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
      {{"random t / residual"},
       " / dist=poisson",
       4,
       "WARNING: Only the normal distribution with the identity link can have a RANDOM statement with the RESIDUAL "
       "specification. The RANDOM statement is ignored (line 3, column 1).",
       0,
       0,
       0,
       0,
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements, c.model_options);
    EXPECT_EQ(r.code, c.code);
    if (c.message) {
      EXPECT_EQ(r.count_logged(c.message), 1) << c.message;
    }
    // Code 4 is a warning and not a stop: with dist=poisson the R-side statement is ignored, so
    // there must be neither a record nor a RepeatEf model. The row then leaves the loop at the
    // next test, as its code is not 0.
    if (c.code == 4) {
      EXPECT_FALSE(r.has_repeated);
      EXPECT_EQ(r.model_named("RepeatEf"), nullptr);
    }
    if (c.code != 0) continue;
    ASSERT_TRUE(r.has_repeated);
    const RepeatedSpec& s = r.repeated.spec;
    EXPECT_EQ(s.effect_count, 1);
    EXPECT_EQ(s.cov_type, c.type);
    EXPECT_EQ(s.cov_order, c.order);
    EXPECT_EQ(s.cov_prior_kind, c.prior);
    EXPECT_EQ(s.cov_prior_p1, c.p1);
    EXPECT_EQ(s.cov_prior_p2, c.p2);
    EXPECT_EQ(r.repeated.repeat_model, "RepeatEf");
    EXPECT_EQ(r.repeated.sub_model, c.sub_model);
    const test::ModelSeen* m = r.model_named("RepeatEf");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->options[0], 0x40);
    EXPECT_EQ(m->effects[0].vars, std::vector<std::string>{"t"});
    // The rows that expect a subject model all use subject=id, and id is variable 9 of the data.
    if (!c.sub_model.empty()) {
      EXPECT_EQ(r.repeated.subject_vars, std::vector<int32_t>{9});
    }
  }
}

// Compares how the subjects of the statements fit together with what the reader decides about
// threads. s and s*h share s, so differ is 0; s and g do not, and differ is 1. A statement without
// a subject next to one with s also counts as different.
TEST_F(ReadRandomTest, RowsAreSplitBySubjectWhenTheStatementsAllow) {
  const struct {
    std::vector<std::string> statements;
    int32_t threads;
    uint8_t partition, differ;
    // Without REPEATED, differing subjects leave the 4 threads alone. With it the outcome turns on
    // the nesting: random s with repeated s*id keeps 4, but random s*h with repeated s falls back
    // to 1 thread and no partition, as does a random effect without a subject.
    int32_t threads_after;
  } cases[] = {
      {{"random a / subject=s", "random b / subject=s*h"}, 4, 1, 0, 4},
      {{"random a / subject=s", "random b / subject=g"}, 4, 1, 1, 4},
      {{"random a", "random b / subject=s"}, 4, 1, 1, 4},
      {{"random a / subject=s"}, 1, 0, 0, 1},
      {{"random a / subject=s", "repeated t / subject=s*id"}, 4, 1, 0, 4},
      {{"random a / subject=s*h", "repeated t / subject=s"}, 4, 0, 1, 1},
      {{"random a", "repeated t / subject=s"}, 4, 0, 1, 1},
      {{"repeated t / subject=s"}, 4, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements, "", c.threads);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.subject_partition, c.partition);
    EXPECT_EQ(r.subjects_differ, c.differ);
    EXPECT_EQ(r.nthreads, c.threads_after);
  }
}

// Neither part is too long on its own: the effect has v1 to v25 and the subject v26 to v31.
// Crossed in the singularity model they make 25 + 6 = 31 variables, one more than fits. The second
// statement, random v1, is needed because that model is not made for one statement alone.
TEST_F(ReadRandomTest, ASingularityEffectWithMoreVariablesThanARequestHoldsIsRefused) {
  std::string header, row, cls, effect, subject;
  for (int i = 1; i <= 31; ++i) {
    std::string v = "v" + std::to_string(i);
    header += v + ",";
    row += std::to_string(i % 2) + ",";
    cls += " " + v;
    (i <= 25 ? effect : subject) += (i == 1 || i == 26 ? "" : "*") + v;
  }
  work_.write("wide.csv", header + "y\n" + row + "1\n" + row + "2\n");
  test::ReadResult r = test::read_step(
      {"proc zorvel data=wide", "class" + cls, "model y =", "random " + effect + " / subject=" + subject, "random v1"});
  EXPECT_EQ(r.code, 3000);
  EXPECT_TRUE(r.logged("needs 31 variables, more than the 30 that one effect can have (line 3, column 1)."));
}

}  // namespace
}  // namespace zyl
