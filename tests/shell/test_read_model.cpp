// The MODEL statement through its readers: the response and its options, the CLASS checks, the
// default distribution and link, priors and initial values, the model "AnaModel1" in the
// levelization, the variable descriptions, and the failure paths of the levelization's requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "read_harness.h"

namespace zyl {
namespace {

// y 1, e 2, n 3, c 4 (character), a 5, b 6 (character), s 7, g 8 (character), x 9, t 10, o 11,
// w 12 (character), z 13.
constexpr const char* kDataReadModel =
    "y,e,n,c,a,b,s,g,x,t,o,w,z\n"
    "1.5,1,4,u,1,p,1,k,0.5,1,0.1,q,0\n"
    "2.5,2,5,v,2,q,1,k,1.5,2,0.2,r,1\n"
    "0.5,0,3,u,1,p,2,m,2.5,1,0.3,q,1\n"
    "3.5,3,6,v,2,r,2,m,3.5,2,0.4,r,0\n";

// Fixture of the MODEL tests. gtest builds a new object for each TEST_F and runs SetUp on it, so
// both data sets are written again before each test body. A body passes its statements to read and
// checks the ReadResult that comes back.
class ReadModelTest : public ::testing::Test {
 protected:
  // d.csv is the input that read names with data=d. prior.csv is there for the
  // coeffprior=normal(input=prior) case, which names a data set prior; its one row gives a mean
  // for a.
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", kDataReadModel);
    work_.write("prior.csv", "_type_,a\nMEAN,0\n");
  }
  test::ReadResult read(std::vector<std::string> statements, test::StepSetup setup = {}) {
    statements.insert(statements.begin(), "proc zorvel data=d");
    return test::read_step(statements, std::move(setup));
  }
  test::WorkFolder work_;
};

// Reads one step per row and compares the distribution and link in the finished model record.
// Without DIST= the choice follows the response: numeric y gives normal, e/n gives binomial, and a
// character, CLASS or optioned response gives binary. The conjugate flag is expected for normal
// with the identity link alone, so y with link=log or link=probit has false.
TEST_F(ReadModelTest, DefaultDistributionAndLink) {
  const struct {
    std::vector<std::string> statements;
    int32_t dist, link;
    bool conjugate;
    const char* message;  // expected in the log, or NULL
  } cases[] = {
      {{"model y ="}, kDistNormal, kLinkIdentity, true, nullptr},
      {{"model e/n ="}, kDistBinomial, kLinkLogit, false, nullptr},
      {{"model c ="}, kDistBinary, kLinkLogit, false, nullptr},
      {{"class a", "model a ="}, kDistBinary, kLinkLogit, false, nullptr},
      {{"model y(event='1') ="}, kDistBinary, kLinkLogit, false, "WARNING: Because response variable options"},
      {{"model y = / dist=binary"}, kDistBinary, kLinkLogit, false, nullptr},
      {{"model y = / dist=binomial"}, kDistBinomial, kLinkLogit, false, nullptr},
      {{"model y = / dist=exponential"}, kDistExponential, kLinkLog, false, nullptr},
      {{"model y = / dist=gamma"}, kDistGamma, kLinkLog, false, nullptr},
      {{"model y = / dist=igaussian"}, kDistInvGaussian, kLinkPowerMinus2, false, nullptr},
      {{"model y = / dist=geometric"}, kDistGeometric, kLinkLog, false, nullptr},
      {{"model y = / dist=negbin"}, kDistNegBinomial, kLinkLog, false, nullptr},
      {{"model y = / dist=poisson"}, kDistPoisson, kLinkLog, false, nullptr},
      {{"model y = / dist=normal link=log"}, kDistNormal, kLinkLog, false, nullptr},
      {{"model y = / link=probit"}, kDistNormal, kLinkProbit, false, nullptr},
      {{"model e/n = / dist=poisson"},
       kDistPoisson,
       kLinkLog,
       false,
       "NOTE: The trial variable n in the events/trials syntax applies only to the binomial distribution."},
      {{"model c = / link=log"},
       kDistBinary,
       kLinkLog,
       false,
       "WARNING: The specified link may not be appropriate for the binary distribution (line 2, column 1)."},
      {{"model e/n = / link=identity"},
       kDistBinomial,
       kLinkIdentity,
       false,
       "WARNING: The specified link may not be appropriate for the binomial distribution (line 2, column 1)."},
      {{"model y = / dist=binomial link=reciprocal"},
       kDistBinomial,
       kLinkReciprocal,
       false,
       "appropriate for the binomial distribution"},
      {{"model c = / link=powerminus2"}, kDistBinary, kLinkPowerMinus2, false, "appropriate for the binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements);
    EXPECT_EQ(r.code, 0);
    // The fields below mean nothing without a model record, so a missing one ends the test here.
    ASSERT_TRUE(r.has_model);
    EXPECT_EQ(r.model.dist, c.dist);
    EXPECT_EQ(r.model.link, c.link);
    EXPECT_EQ(r.model.conjugate_normal, c.conjugate ? 1 : 0);
    // A row with a message wants it exactly once. A row without one rejects a WARNING, though a
    // NOTE would still pass. The streamed log line is evaluated only when the check fails, so an
    // empty log is no problem for front().
    if (c.message) {
      EXPECT_EQ(r.count_logged(c.message), 1);
    } else {
      EXPECT_FALSE(r.logged("WARNING")) << r.log.front();
    }
  }
}

// Checks the record of the response as the statement gave it. Its dist is 16 in the rows without
// DIST=, while the model record of the same statement already holds the distribution chosen, as
// the test above shows; the two fields must not be mixed up.
TEST_F(ReadModelTest, ResponseRecords) {
  const struct {
    std::vector<std::string> statements;
    // Response options count only where the distribution works on levels. For y(desc) with
    // dist=poisson they are dropped and all three flags are 0. The order is still recorded then:
    // order=freqformatted with dist=normal expects 'X' although has_options is 0.
    bool levelized, has_options, descending;
    // class_index is the zero-based place of the response in class_vars, or -1 when it is not
    // levelized. With class a and response y the list is {5, 1} and the index 1. With class a b
    // and response b the list stays {5, 6}, because a response already in CLASS is not added
    // again.
    int32_t class_index, event_kind, ref_kind, order, dist;
    // The event text is shifted left but keeps its length: ' 2' is expected as a 2 followed by a
    // blank.
    const char* event;
    const char* ref;
    std::vector<int32_t> class_vars;  // the levelized variables, the response among them
  } cases[] = {
      {{"model y ="}, false, false, false, -1, 0, 0, 'M', 16, "", "", {}},
      {{"model y(event='1') ="}, true, true, false, 0, kLevelText, 0, 'M', 16, "1", "", {1}},
      {{"model y(event=' 2' order=freq) ="}, true, true, false, 0, kLevelText, 0, 'F', 16, "2 ", "", {1}},
      {{"class a", "model y(descending) = / dist=binary"}, true, true, true, 1, kLevelFirst, 0, 'M', 9, "", "", {5, 1}},
      {{"model y(ref=first) ="}, true, true, false, 0, 0, kLevelFirst, 'M', 16, "", "", {1}},
      {{"model y(reference='3.5') ="}, true, true, false, 0, 0, kLevelText, 'M', 16, "", "3.5", {1}},
      {{"model y(ref=last order=data) ="}, true, true, false, 0, 0, kLevelLast, 'D', 16, "", "", {1}},
      {{"model y(order=internal) ="}, true, true, false, 0, kLevelFirst, 0, 'I', 16, "", "", {1}},
      {{"model y(order=freqdata event=last) ="}, true, true, false, 0, kLevelLast, 0, 'Y', 16, "", "", {1}},
      {{"class a b", "model b ="}, true, false, false, 1, kLevelFirst, 0, 'M', 16, "", "", {5, 6}},
      {{"model c(order=formatted) = / dist=binary"}, true, true, false, 0, kLevelFirst, 0, 'M', 9, "", "", {4}},
      {{"model y(desc) = / dist=poisson"}, false, false, false, -1, 0, 0, 'M', 12, "", "", {}},
      {{"model y(order=freqformatted) = / dist=normal"}, false, false, false, -1, 0, 0, 'X', 1, "", "", {}},
      {{"model e/n ="}, false, false, false, -1, 0, 0, 'M', 16, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements);
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(r.has_response);
    EXPECT_EQ(r.response.levelized, c.levelized ? 1 : 0);
    EXPECT_EQ(r.response.has_options, c.has_options ? 1 : 0);
    EXPECT_EQ(r.response.descending, c.descending ? 1 : 0);
    EXPECT_EQ(r.response.class_index, c.class_index);
    // A levelized response with neither EVENT= nor REFERENCE= gets kLevelFirst as its event. When
    // REFERENCE= is given, event_kind stays 0 and ref_kind carries the choice, so code that uses
    // the record has to look at both.
    EXPECT_EQ(r.response.event_kind, c.event_kind);
    EXPECT_EQ(r.response.ref_kind, c.ref_kind);
    EXPECT_EQ(r.response.order, c.order);
    EXPECT_EQ(r.response.dist, c.dist);
    EXPECT_EQ(r.event_text, c.event);
    EXPECT_EQ(r.ref_text, c.ref);
    EXPECT_EQ(r.class_vars, c.class_vars);
    // The trials pointer is set for the events/trials row and must be null in the others, so the
    // expected value is derived from the statement text instead of a column of its own.
    EXPECT_EQ(r.response.trials != nullptr, c.statements.back() == "model e/n =");
  }
  // The rows above compare records; this read and the next check what the log says when options
  // cause y to be levelized, and when they have no effect.
  test::ReadResult r = read({"model y(event='1') ="});
  EXPECT_TRUE(r.logged("WARNING: Because response variable options are specified, the variable y is levelized"));
  r = read({"model y(desc) = / dist=poisson"});
  EXPECT_TRUE(
      r.logged("NOTE: The response variable options DESCENDING, EVENT=, ORDER=, and REFERENCE= have no effect"));
}

// Each row is a step that must fail with the given code and log each listed message exactly once.
// The row for w/c has two messages: a character trial variable does not stop the check of the
// response, so both mistakes show up in one run.
TEST_F(ReadModelTest, ErrorsOfTheResponseAndClassReaders) {
  const struct {
    std::vector<std::string> statements;
    int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {{"model y e ="}, 3000, {"ERROR: There cannot be more than one responses specified in the MODEL statement"
        " (line 2, column 1)."}},
      {{"model = x"}, 3000, {"ERROR: A response variable must be specified in the MODEL statement"
        " (line 2, column 1)."}},
      {{"model e/w ="}, 2000, {"ERROR: The trial variable w in the MODEL statement must be numeric"
        " (line 2, column 1)."}},
      {{"model c/n ="},
       2000,
       {"ERROR: The response variable (c) must be numeric when the events/trials syntax is used (line 2, column 1)."}},
      {{"model w/c ="},
       2000,
       {"ERROR: The trial variable c in the MODEL", "ERROR: The response variable (w) must be numeric"}},
      {{"model y(event='1' ref='2') ="},
       2000,
       {"ERROR: The EVENT= and REFERENCE= response options cannot both be specified (line 2, column 1)."}},
      {{"model y(ref=first event=last) ="}, 2000, {"cannot both be specified"}},
      {{"class a b a", "model y ="},
       2000,
       {"ERROR: The variable names in the CLASS list must be unique. The variable a appears more than once"
        " (line 3, column 1)."}},
      {{"class n", "model e/n ="}, 1008, {"ERROR: The trial variable n cannot also be a CLASS variable"
        " (line 3, column 1)."}},
      {{"model y = / offset=w"}, 1008, {"ERROR: The offset variable w in the MODEL statement must be numeric"
        " (line 2, column 1)."}},
      // A character response fitted by a distribution of numbers would model its level codes.
      {{"model c = / dist=normal"},
       2000,
       {"ERROR: The response variable c is character; only the binary distribution can model a character response"
        " (line 2, column 1)."}},
      {{"model c = / dist=poisson link=log"}, 2000, {"ERROR: The response variable c is character"}},
      {{"model c = / dist=binomial"}, 2000, {"ERROR: The response variable c is character"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    test::ReadResult r = read(c.statements);
    EXPECT_EQ(r.code, c.code);
    for (const auto& m : c.messages) EXPECT_EQ(r.count_logged(m), 1) << m;
  }
  // Each repeated variable is reported once, however often it is repeated, in list order.
  test::ReadResult r = read({"class a a a b y b a", "model y ="});
  EXPECT_EQ(r.code, 2000);
  // In the list a stands four times, b twice and y once. That makes two messages, one for a and
  // one for b, and none for y.
  EXPECT_EQ(r.count_logged("appears more than once (line 3, column 1)."), 2);
  EXPECT_EQ(r.count_logged("The variable a appears more than once (line 3, column 1)."), 1);
  EXPECT_EQ(r.count_logged("The variable b appears more than once (line 3, column 1)."), 1);
  // A long list of one repeated name stays one message (it used to be k(k-1)/2 of them).
  std::string many = "class";
  // Reporting by pairs would give 2000 * 1999 / 2 = 1999000 messages for this list, so a return to
  // comparing pairs fails the count below by a wide margin.
  for (int i = 0; i < 2000; ++i) many += " a";
  r = read({many, "model y ="});
  EXPECT_EQ(r.code, 2000);
  EXPECT_EQ(r.count_logged("appears more than once (line 3, column 1)."), 1);
}

// Appends each option text to a MODEL statement for y and checks the priors and the starting mode
// in the model record. The rows with no DIST= are normal models, where an SPRIOR of gamma or
// improper is recorded but also brings the note that it is ignored.
TEST_F(ReadModelTest, PriorsAndInitialValues) {
  const struct {
    std::string options;
    int32_t code;
    int32_t coeff_kind;
    // The default variance depends on how much is written: a bare normal gives 10000, normal(var)
    // and normal(relvar) give 100, and a written value is taken as it is. It is 0 for the flat and
    // data set priors.
    double coeff_var;
    int32_t scale_kind;
    // Left at 0 in a normal model where not given, so igamma(shape=3) expects 3 and 0. With
    // dist=poisson the defaults are filled in: 2.001 and 0.001 for igamma, 1e-4 twice for gamma.
    // For the gamma prior the second number holds ISCALE=, as shape=2 iscale=3 shows.
    double shape, scale;
    // When INIT= lists both values and RANDOM, the list decides the mode. PRIORMODE together with
    // POSTMODE is an error instead.
    int32_t init_mode;
    const char* message;
  } cases[] = {
      {"", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=normal", 0, kCoeffPriorNormalVar, 10000, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=normal(var)", 0, kCoeffPriorNormalVar, 100, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"cprior=normal(var=5)", 0, kCoeffPriorNormalVar, 5, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=normal(relvar)", 0, kCoeffPriorNormalRelVar, 100, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=normal(relvar=3)", 0, kCoeffPriorNormalRelVar, 3, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=normal(relvar=0)", 3000, 0, 0, 0, 0, 0, 0, "ERROR: The RELVAR= value must be positive"
       " (line 2, column 1)."},
      {"coeffprior=normal(var=-1)", 3000, 0, 0, 0, 0, 0, 0,
       "ERROR: The VAR= value must be positive (line 2, column 1)."},
      {"coeffprior=normal(input=prior)", 0, kCoeffPriorData, 0, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"coeffprior=constant", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitPostMode, nullptr},
      {"scaleprior=gamma", 0, kCoeffPriorFlat, 0, kScalePriorGamma, 0, 0, kInitPostMode,
       "NOTE: The prior specified in the SPRIOR option of the MODEL statement is ignored"},
      {"sprior=improper", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitPostMode, "SPRIOR option"},
      {"sprior=igamma", 0, kCoeffPriorFlat, 0, kScalePriorIGamma, 0, 0, kInitPostMode, nullptr},
      {"sprior=igamma(shape=3)", 0, kCoeffPriorFlat, 0, kScalePriorIGamma, 3, 0, kInitPostMode, nullptr},
      {"dist=poisson sprior=igamma", 0, kCoeffPriorFlat, 0, kScalePriorIGamma, 2.001, 0.001, kInitPostMode, nullptr},
      {"dist=poisson sprior=gamma", 0, kCoeffPriorFlat, 0, kScalePriorGamma, 1e-4, 1e-4, kInitPostMode, nullptr},
      {"dist=gamma sprior=gamma(shape=2 iscale=3)", 0, kCoeffPriorFlat, 0, kScalePriorGamma, 2, 3, kInitPostMode,
       nullptr},
      {"dist=gamma sprior=gamma(shape=0)", 3000, 0, 0, 0, 0, 0, 0,
       "ERROR: The SHAPE parameter in the gamma prior must be greater than zero (line 2, column 1)."},
      {"dist=gamma sprior=igamma(scale=-2)", 3000, 0, 0, 0, 0, 0, 0,
       "ERROR: The SCALE parameter in the inverse gamma prior must be greater than zero (line 2, column 1)."},
      {"dist=gamma sprior=gamma(iscale=0)", 3000, 0, 0, 0, 0, 0, 0, "ERROR: The ISCALE parameter in the gamma prior"},
      {"init=random", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitRandom, nullptr},
      {"init=priormode", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitPriorMode, nullptr},
      {"init=(priormode postmode)", 3000, 0, 0, 0, 0, 0, 0,
       "ERROR: PRIORMODE and POSTMODE methods in the INIT= option cannot both be specified (line 2, column 1)."},
      {"init=(list=(1 2 3) random)", 0, kCoeffPriorFlat, 0, kScalePriorImproper, 0, 0, kInitList, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    test::ReadResult r = read({"model y = / " + c.options});
    EXPECT_EQ(r.code, c.code);
    // Looked at before the code is tested, so that the rows that fail have their message checked
    // too.
    if (c.message) {
      EXPECT_EQ(r.count_logged(c.message), 1);
    }
    // A row that fails has zeros in its remaining columns; they are fillers and are not compared.
    if (c.code != 0) continue;
    ASSERT_TRUE(r.has_model);
    EXPECT_EQ(r.model.coeff_prior_kind, c.coeff_kind);
    EXPECT_EQ(r.model.coeff_prior_var, c.coeff_var);
    EXPECT_EQ(r.model.coeff_prior_data != nullptr, c.coeff_kind == kCoeffPriorData);
    EXPECT_EQ(r.model.scale_prior_kind, c.scale_kind);
    EXPECT_EQ(r.model.scale_prior_shape, c.shape);
    EXPECT_EQ(r.model.scale_prior_scale, c.scale);
    EXPECT_EQ(r.model.init_mode, c.init_mode);
  }
  test::ReadResult r = read({"model y = / init=(list=(1 2 3) pinit) nooutpost"});
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(r.init_values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.model.init_count, 3);
  EXPECT_EQ(r.model.print_init, 1);
  EXPECT_EQ(r.model.nooutpost, 1);
}

// Follows the MODEL statement into the request for AnaModel1: which effects are sent, in what
// order their variables stand, and what the options, offset and trials become.
TEST_F(ReadModelTest, TheFixedEffectModel) {
  test::StepSetup setup;
  test::ReadResult r = read({"class a b", "model y = x a a*b b(a) x*a / offset=o"}, setup);
  EXPECT_EQ(r.code, 0);
  const test::ModelSeen* m = r.model_named("AnaModel1");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->ended);
  EXPECT_EQ(m->response, "y");
  EXPECT_EQ(m->offset, "o");
  // The same word is 0x60 in the NOINT step further down, so NOINT adds the bit 0x40 here. The
  // intercept effect and this bit have to change together.
  EXPECT_EQ(m->options[0], 0x20);
  EXPECT_EQ(m->options[1], 0x40);
  // The intercept and the five terms x, a, a*b, b(a) and x*a. The intercept comes first and has no
  // variables, which is why the loop below compares entry i with effect i + 1.
  ASSERT_EQ(m->effects.size(), 6u);
  EXPECT_EQ(m->effects[0].name, "Intercept");
  EXPECT_TRUE(m->effects[0].vars.empty());
  // Crossed variables first, then nested, then continuous.
  const std::vector<std::vector<std::string>> vars = {{"x"}, {"a"}, {"a", "b"}, {"b", "a"}, {"a", "x"}};
  // Counts the crossed CLASS variables at the front of the list. a*b has 2; b(a) has 1, as a is
  // nested; x*a has 1, as the continuous x is moved behind a; x alone has 0.
  const int32_t crossed[] = {0, 1, 2, 1, 1};
  for (size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(m->effects[i + 1].vars, vars[i]) << i;
    EXPECT_EQ(m->effects[i + 1].crossed, crossed[i]) << i;
  }

  // An offset that is also an effect's variable is registered once; the model still takes it.
  r = read({"model y = o / offset=o"});
  EXPECT_EQ(r.code, 0);
  ASSERT_NE(r.model_named("AnaModel1"), nullptr);
  EXPECT_EQ(r.model_named("AnaModel1")->offset, "o");
  EXPECT_EQ(r.model_named("AnaModel1")->effects.back().vars, std::vector<std::string>{"o"});

  r = read({"model e/n = / noint"});
  // The pointer came from the earlier result, which has since been assigned over, so it must be
  // looked up again after each read.
  m = r.model_named("AnaModel1");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->options[0], 0x60);
  EXPECT_TRUE(m->effects.empty());
  EXPECT_EQ(m->trials, "n");
  EXPECT_EQ(r.model_names(), std::vector<std::string>{"AnaModel1"});

  // Only a binomial response reads its trials variable: any other model is the one of the events
  // alone.
  for (const char* dist : {"normal", "poisson", "negbin", "gamma"}) {
    SCOPED_TRACE(dist);
    r = read({std::string("model e/n = / dist=") + dist});
    m = r.model_named("AnaModel1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->trials, "");
    EXPECT_TRUE(r.logged("The trials variable is ignored for other distributions"));
  }
  r = read({"model e/n = / dist=binomial"});
  m = r.model_named("AnaModel1");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->trials, "n");
}

// Tests both sides of the limit of 30 variables in one effect: a crossing of v1 to v30 is
// accepted, and adding v31 makes the reader stop with code 3000.
TEST_F(ReadModelTest, AnEffectWithMoreVariablesThanARequestHoldsIsRefused) {
  std::string header, row, cls, term;
  for (int i = 1; i <= 31; ++i) {
    std::string v = "v" + std::to_string(i);
    header += v + ",";
    // The two data rows have the same values of v1 to v31 and differ in y alone, so even a
    // crossing of 30 variables has a single combination of levels.
    row += std::to_string(i % 2) + ",";
    cls += " " + v;
    term += (i > 1 ? "*" : "") + v;
  }
  work_.write("wide.csv", header + "y\n" + row + "1\n" + row + "2\n");
  for (int n : {30, 31}) {
    SCOPED_TRACE(n);
    // Cuts the full term after v followed by n. For 30, find gives the start of v30 and the length
    // adds two digits and the v, so the text ends with v30; for 31 the whole term remains.
    std::string t = term.substr(0, term.find("v" + std::to_string(n)) + std::to_string(n).size() + 1);
    test::StepSetup setup;
    test::ReadResult r = test::read_step({"proc zorvel data=wide", "class" + cls, "model y = " + t}, setup);
    if (n == 30) {
      EXPECT_EQ(r.code, 0);
      ASSERT_NE(r.model_named("AnaModel1"), nullptr);
      EXPECT_EQ(r.model_named("AnaModel1")->effects.back().vars.size(), 30u);
    } else {
      EXPECT_EQ(r.code, 3000);
      EXPECT_TRUE(r.logged("needs 31 variables, more than the 30 that one effect can have (line 3, column 1)."));
    }
  }
}

// The REF= text comes in through the set-up and not through the CLASS statement. 300 characters
// are refused and 255 are accepted, so the limit itself still fits. Changing setup between the
// reads works because read takes a copy.
TEST_F(ReadModelTest, ALevelTextLongerThanItsFieldIsRefused) {
  test::StepSetup setup;
  test::ClassOption a;
  a.ref_kind = kLevelText;
  a.ref = std::string(300, 'r');
  setup.class_options = {a};
  test::ReadResult r = read({"class a", "model y = a"}, setup);
  EXPECT_EQ(r.code, 3000);
  EXPECT_TRUE(r.logged("ERROR: The REF= text of the variable a is longer than 255 characters (line 3, column 1)."));
  // A text of 255 characters fits.
  setup.class_options[0].ref = std::string(255, 'r');
  r = read({"class a", "model y = a"}, setup);
  EXPECT_EQ(r.code, 0);
}

// The descriptions made for the levelization, looked at inside a step.
struct Described {
  int32_t status;
  VariableDescriptor d;
  // Copied out of the descriptor while the step is still running, so the test does not have to
  // follow the descriptor's format pointer after the step has ended.
  std::string format;
};
// The hook is a plain function and can carry no state of its own. The test therefore hands it the
// truncation through g_truncate and gets the descriptions back through this vector, which the hook
// clears at each call.
std::vector<Described> g_described;
int32_t g_truncate;
ResponseSpec g_fake_response;
char g_long_event[300];

// Reader hook that describes six pairs of variable number and role, then a made-up response twice.
// It leaves eight entries in g_described, and the test picks them by position, so a new pair must
// not be put in between. Variable 99 does not exist and gives the failing status.
bool describe_variables(RunContext* run, ParsePass* pass) {
  pass->class_truncate = g_truncate;
  g_described.clear();
  const struct {
    int32_t number, role;
  } vars[] = {{1, kLevRoleContinuous}, {5, kLevRoleClass},    {4, kLevRoleClass},
              {8, kLevRoleBy},         {1, kLevRoleResponse}, {99, 0}};
  for (auto v : vars) {
    Described out{};
    out.status = stmt_describe_class_variable(run, nullptr, v.number, v.role, &out.d, 16, -1);
    // A character variable without a format has a null format text, and a std::string must not be
    // assigned from null.
    if (out.d.format_text) out.format = out.d.format_text;
    g_described.push_back(out);
  }
  // A levelized response whose event text is longer than its field.
  std::memset(g_long_event, 'e', sizeof g_long_event);
  g_fake_response = ResponseSpec{};
  g_fake_response.levelized = 1;
  g_fake_response.event_kind = kLevelText;
  g_fake_response.event_text = g_long_event;
  // The buffer is filled to its last byte and has no terminator, so the length has to come from
  // event_len. At 300 the text is refused; the second call gives the same buffer a length of 258,
  // which fits.
  g_fake_response.event_len = sizeof g_long_event;
  // The step's own responses are set aside and put back before returning; otherwise the rest of
  // the step would go on with the made-up response.
  ResponseSpec* kept = run->responses;
  int32_t kept_count = run->response_count;
  run->responses = &g_fake_response;
  run->response_count = 1;
  Described out{};
  out.status = stmt_describe_class_variable(run, nullptr, 1, kLevRoleResponse, &out.d, 0, -1);
  g_described.push_back(out);
  g_fake_response.event_len = 258;
  out.status = stmt_describe_class_variable(run, nullptr, 1, kLevRoleResponse, &out.d, 0, -1);
  g_described.push_back(out);
  run->responses = kept;
  run->response_count = kept_count;
  return false;
}

TEST_F(ReadModelTest, VariableDescriptions) {
  const struct {
    // With -1 the width is the natural one: 12 from BEST12. for a, and 1 from the length of c and
    // g. With 0 all three get 16, and with 5 all three get 5.
    int32_t truncate;
    int32_t class_width;  // of the numeric CLASS variable a, the character one c and the BY variable g
    int32_t char_width;
    int32_t by_width;
  } cases[] = {{-1, 12, 1, 1}, {0, 16, 16, 16}, {5, 5, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.truncate);
    g_truncate = c.truncate;
    // The hook is global, so it is taken away right after the run; left in place it would also be
    // called in the steps of later tests.
    stmt_set_reader_hook(&describe_variables);
    test::run_zorvel({"proc zorvel data=d", "class a c", "model y = a"});
    stmt_set_reader_hook(nullptr);
    // Guards the fixed indexes below, which would run past the end if the hook had not been called
    // or had stopped early.
    ASSERT_EQ(g_described.size(), 8u);
    const VariableDescriptor& x = g_described[0].d;
    EXPECT_EQ(g_described[0].status, 0);
    EXPECT_EQ(x.role, kLevRoleContinuous);
    EXPECT_EQ(x.type, kVarNumeric);
    EXPECT_EQ(x.length, 8);
    EXPECT_EQ(x.number, 1);
    EXPECT_EQ(x.row_offset, 16);
    EXPECT_EQ(x.minus_one[0], -1);
    EXPECT_EQ(x.minus_one[1], -1);
    EXPECT_EQ(x.levelized, 0);
    EXPECT_EQ(x.display_width, 0);
    EXPECT_EQ(x.one, 1);
    EXPECT_EQ(x.cprefix, -1);
    // Built from pointer and length, so the check does not depend on a terminator after the name.
    EXPECT_EQ(std::string(x.name, static_cast<size_t>(x.name_length)), "y");

    const VariableDescriptor& a = g_described[1].d;
    EXPECT_EQ(a.levelized, 1);
    EXPECT_EQ(a.has_format, 1);
    EXPECT_EQ(g_described[1].format, "BEST12.");
    // The format text is taken apart: BEST12. has a name of 4 characters, BEST, and a width of 12.
    EXPECT_EQ(a.format_name_length, 4);
    EXPECT_EQ(a.format_width, 12);
    EXPECT_EQ(a.order, kOrderFormatted);
    EXPECT_EQ(a.ref_kind, kLevelLast);
    EXPECT_EQ(a.display_width, c.class_width);

    const VariableDescriptor& ch = g_described[2].d;
    EXPECT_EQ(ch.type, kVarCharacter);
    EXPECT_EQ(ch.length, 1);
    EXPECT_EQ(ch.format_name_length, 0);
    EXPECT_EQ(ch.format_text, nullptr);
    EXPECT_EQ(ch.display_width, c.char_width);

    const VariableDescriptor& by = g_described[3].d;
    EXPECT_EQ(by.type, kVarCharacter);
    // A BY variable is not levelized but still gets a display width, by the same truncation rule
    // as the CLASS variables.
    EXPECT_EQ(by.levelized, 0);
    EXPECT_EQ(by.display_width, c.by_width);

    EXPECT_EQ(g_described[4].d.levelized, 0);  // a response that is not levelized
    EXPECT_EQ(g_described[5].status, kDescribeNoVariable);
    EXPECT_EQ(g_described[6].status, kDescribeEventTooLong);
    EXPECT_EQ(g_described[7].status, 0);
    EXPECT_EQ(std::string(g_described[7].d.event_text), std::string(258, 'e'));
  }
}

// ZYL_LEV_FAIL names an operation and which of its calls is to fail. The step creates AnaModel1,
// RandEf1 and SubEf1 in this order, so create_model:2 hits the model of the random effects.
// Failures while variables are added or prepared give 1008, those while models are built 1012.
TEST_F(ReadModelTest, FailingLevelizationRequestsPrintTheInstancesExplanation) {
  const struct {
    const char* fail;
    int32_t code;
    const char* text;
  } cases[] = {
      {"add_variable:1", 1008, "ERROR: The levelization refused a variable."},
      {"prepare:1", 1008, "ERROR: The levelization could not be prepared."},
      {"create_model:1", 1012, "ERROR: The levelization could not create a model."},
      {"add_effect:1", 1012, "ERROR: The levelization refused an effect."},
      {"end_model:1", 1012, "ERROR: The levelization could not end a model."},
      {"create_model:2", 1012, "could not create a model"},  // RandEf1
      {"create_model:3", 1012, "could not create a model"},  // SubEf1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    ::setenv("ZYL_LEV_FAIL", c.fail, 1);
    test::StepSetup setup;
    test::ReadResult r = read({"class a", "model y = a", "random intercept / subject=a"}, setup);
    ::unsetenv("ZYL_LEV_FAIL");
    // The variable has been unset by now, before the checks, so a failed expectation cannot carry
    // the injected failure over into the next row.
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.count_logged(c.text), 1);
  }
  // The name is taken out of the set again straight after the read, since this state is shared
  // with the tests that follow.
  host::state().knobs.missing_extensions.insert("vxlev");
  test::ReadResult r = read({"model y ="});
  host::state().knobs.missing_extensions.erase("vxlev");
  // A missing extension is a set-up failure like the other extensions, not out of memory.
  EXPECT_EQ(r.code, 1012);
  EXPECT_EQ(r.count_logged("ERROR: Extension vxlev could not be loaded."), 1);
}

}  // namespace
}  // namespace zyl
