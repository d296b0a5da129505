// The parse pass of KESTRAN steps: statement texts against the messages and return code they give,
// and each "$" spelling (and every other alias) against its plain keyword.
#include <gtest/gtest.h>

#include "choice/stages.h"

#include "choice_harness.h"

namespace zyl {
namespace {

// Each test runs short KESTRAN steps through test::run_kestran and checks the StepCapture it
// returns: the code, the log, the options read and one record per stored statement. The fixture
// first writes the input data sets and sets a stage hook. One test walks a table of whole steps
// with their expected codes and messages, another looks at the captured run context of a single
// step. The alias test builds two steps with wrap(), one for each spelling, and compares their
// records with each other. In the rows below each pair of set and alt has two rows with one choice
// of 1, so "by set" with choiceset=(alt) gives two choice sets of two alternatives per BY group.
constexpr const char* kDataParsePass =
    "set,alt,choice,price,brand,id,x,c\n"
    "1,1,1,1.2,a,1,0.5,u\n"
    "1,1,0,1.4,b,3,0.6,v\n"
    "1,2,0,2.0,a,1,0.1,u\n"
    "1,2,1,1.8,b,3,0.2,v\n"
    "2,1,0,1.5,a,2,0.3,u\n"
    "2,1,1,1.3,b,4,0.4,v\n"
    "2,2,1,1.1,a,2,0.9,u\n"
    "2,2,0,1.7,b,4,0.8,v\n";

class ParsePassTest : public ::testing::Test {
 protected:
  // The data sets must be in the work folder before a step runs, as the statements name them
  // without a path: data=d is d.csv.
  void SetUp() override {
    test::linked_kestproc();
    work_.write("d.csv", kDataParsePass);
    // A header without rows: the MODEL variables choice and set exist, so the case that reads this
    // data set stops for its lack of observations and not for an unknown name.
    work_.write("empty.csv", "set,alt,choice\n");
    // The same eight rows serve as COVARIATES= data. With nalternative=2 and "by set", the four
    // rows of each group make two whole choice sets.
    work_.write("pred.csv", kDataParsePass);
    // The statements are what these tests check; the groups stop before the choice summary.
    ch_set_stage_hook(&test::stop_before_summary);
  }
  // The hook is set through a free function and does not end with the fixture. Left in place, it
  // would also cut short the steps of later tests in the same process.
  void TearDown() override { ch_set_stage_hook(nullptr); }
  test::WorkFolder work_;
};

struct ParseCase {
  const char* what;
  std::vector<std::string> statements;
  // Compared exactly. A 0 also demands a log without errors.
  int32_t code;
  std::vector<std::string> messages;  // texts that must appear in the log
};

TEST_F(ParsePassTest, StatementTextsGiveTheirMessagesAndCodes) {
  // The cases for a wrong order still hold a MODEL statement further on, so their code 2000 comes
  // from the order; a step with no MODEL at all gives 3000. The second PREDDIST statement is
  // written "pred", which shows that the short form counts towards the limit of one.
  const ParseCase cases[] = {
      {"a minimal step", {"proc kestran data=d", "class set", "model choice = price / choiceset=(set)"}, 0, {}},
      {"every statement once",
       {"proc kestran data=d seed=1", "by set", "class alt brand id", "model choice = price brand / choiceset=(alt)",
        "random price / subject=id", "preddist outpred=po covariates=pred nalternative=2", "restrict price 1 >= 0"},
       0,
       {}},
      {"no MODEL statement", {"proc kestran data=d"}, 3000, {"ERROR: Invalid or missing MODEL statement."}},
      {"RANDOM before MODEL",
       {"proc kestran data=d", "random price / subject=id", "model choice = price"},
       2000,
       {"ERROR: The RANDOM statement cannot appear before the MODEL statement."}},
      {"PREDDIST before MODEL",
       {"proc kestran data=d", "preddist outpred=po", "model choice = price"},
       2000,
       {"ERROR: The PREDDIST statement cannot appear before the MODEL statement."}},
      {"RESTRICT before MODEL",
       {"proc kestran data=d", "restrict price 1 > 0", "model choice = price"},
       2000,
       {"ERROR: The RESTRICT statement cannot appear before the MODEL statement."}},
      {"CLASS after MODEL",
       {"proc kestran data=d", "model choice = price", "class brand"},
       2000,
       {"ERROR: The CLASS statement must precede the MODEL statement."}},
      {"two MODEL statements",
       {"proc kestran data=d", "model choice = price", "model choice = x"},
       3000,
       {"ERROR: Only one MODEL statement can be specified."}},
      {"two RANDOM statements",
       {"proc kestran data=d", "model choice = price", "random price / subject=id", "random x / subject=id"},
       3000,
       {"ERROR: Only one RANDOM statement can be specified."}},
      {"two PREDDIST statements",
       {"proc kestran data=d", "model choice = price", "preddist outpred=p1", "pred outpred=p2"},
       3000,
       {"ERROR: Only one PREDDIST statement can be specified."}},
      {"RESTRICT with an equals sign",
       {"proc kestran data=d", "model choice = price", "restrict price 1 = 0"},
       2000,
       {}},
      {"RANDOM without SUBJECT=", {"proc kestran data=d", "model choice = price", "random price"}, 2000, {}},
      {"PARAM=GLM for one CLASS variable",
       {"proc kestran data=d", "class brand(param=glm)", "model choice = brand"},
       2000,
       {}},
      {"an unknown option", {"proc kestran data=d frobnicate=3", "model choice = price"}, 2000, {}},
      {"no input data set",
       {"proc kestran", "model choice = price"},
       1008,
       {"ERROR: No input data set was specified."}},
      {"an empty input data set",
       {"proc kestran data=empty", "model choice = set"},
       1008,
       {"ERROR: No observations exist in the input data set."}},
      {"RESTRICT relations",
       {"proc kestran data=d", "class set brand", "model choice = price brand / choiceset=(set)",
        "restrict price 1 brand 1 -1 < 2"},
       0,
       {}},
  };
  for (const ParseCase& c : cases) {
    test::StepCapture r = test::run_kestran(c.statements);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << test::joined(r.log);
    // A case with an empty list, such as the unknown option, is checked by its return code alone.
    for (const auto& m : c.messages)
      EXPECT_TRUE(r.logged(m)) << c.what << ": no \"" << m << "\"\n" << test::joined(r.log);
    if (c.code == 0) {
      EXPECT_FALSE(r.any_error()) << c.what << "\n" << test::joined(r.log);
    }
  }
}

TEST_F(ParsePassTest, TheParseFillsTheRunContext) {
  test::StepCapture r =
      test::run_kestran({"proc kestran data=d", "by set", "class alt id", "model choice = price / choiceset=(alt)",
                         "random price / subject=id", "preddist outpred=po", "restrict price 1 > 0"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  // The checks below read the captured options, which mean nothing if the step ended before they
  // were taken.
  ASSERT_TRUE(r.options_read);
  const ChoiceRunContext& run = r.options.run;
  EXPECT_EQ(run.model_statements, 1);
  EXPECT_EQ(run.random_statements, 1);
  EXPECT_EQ(run.preddist_statements, 1);
  EXPECT_EQ(run.restrict_present, 1);
  EXPECT_EQ(run.by_count, 1);
  // The step is over by now, so the pointer is tested for being set and is not followed.
  EXPECT_NE(run.input_data_set, nullptr);
  // data=d has neither a library nor capitals; the name comes back with WORK in front and in upper
  // case.
  EXPECT_EQ(r.options.input_name, "WORK.D");
  // Seven statements leave five records. MODEL comes straight after KESTRAN, so CLASS has no
  // record between them either.
  ASSERT_EQ(r.records.size(), 5u);  // BY adds to the PROC statement's record
  EXPECT_EQ(r.records[0].name, "KESTRAN");
  EXPECT_EQ(r.records[1].name, "MODEL");
}

// One option written both ways; the statements around it are the same.
struct AliasCase {
  std::string alias, plain;
  int statement;  // which statement the option is in: 0 PROC, 1 CLASS/MODEL ..., see wrap()
};

// Puts the option text into the smallest step that can hold it: wrap("diag=ac", 0) gives "proc
// kestran data=d diag=ac" and a MODEL statement. A number outside 0 to 4 gives no statements, so a
// new place needs its own case here.
std::vector<std::string> wrap(const std::string& text, int where) {
  switch (where) {
    case 0:
      return {"proc kestran data=d " + text, "model choice = price"};
    case 1:
      return {"proc kestran data=d", "class " + text, "model choice = brand"};
    case 2:
      return {"proc kestran data=d", "class brand", "model choice = price brand / " + text};
    case 3:
      // The text must bring its own subject=id, since RANDOM without SUBJECT= stops with code
      // 2000.
      return {"proc kestran data=d", "model choice = price", "random price / " + text};
    case 4:
      // Here the text is a whole statement, RESTRICT or PREDDIST, and stands last because neither
      // may come before MODEL.
      return {"proc kestran data=d", "model choice = price", text};
    default:
      return {};
  }
}

TEST_F(ParsePassTest, EveryAliasReadsAsItsPlainKeyword) {
  // The two sides are compared as equals, so it does not matter which one holds the shorter
  // spelling. The covprior pair differs in punctuation alone: equals signs and a comma against
  // blanks.
  const AliasCase cases[] = {
      {"diag=ac", "diag=autocorr", 0},
      {"plots=acf", "plots=autocorr", 0},
      {"alg=rwm", "algorithm=rwm", 0},
      {"choicetype=chipsum", "choicetype=allocation", 2},
      {"choicetype=chipsum(weight=5)", "choicetype=allocation(weight=5)", 2},
      {"brand / coding=effect", "brand / param=effect", 1},
      {"brand(coding=ref)", "brand(param=ref)", 1},
      {"coeffpriors=normal", "coeffprior=normal", 2},
      {"cprior=normal(var=10)", "coeffprior=normal(var=10)", 2},
      {"cpriors=normal", "coeffprior=normal", 2},
      {"plots=d", "plots=density", 0},
      {"plots=k", "plots=density", 0},
      {"plots=kernel", "plots=density", 0},
      {"brand(desc)", "brand(descending)", 1},
      {"brand / desc", "brand / descending", 1},
      {"diag=ess", "diagnostics=ess", 0},
      {"diag=geweke(f1=0.2 f2=0.7)", "diag=geweke(frac1=0.2 frac2=0.7)", 0},
      {"plots(group=type)", "plots(groupby=type)", 0},
      {"diag=heidel(salpha=0.1)", "diag=heidelberger(salpha=0.1)", 0},
      {"hitprobability", "hitprob", 0},
      {"init=pinit", "initial=pinit", 2},
      {"restrict int 1 >= 0", "restrict intercept 1 >= 0", 4},
      {"stats=int", "stats=interval", 0},
      {"lprior=gamma(shape=2 iscale=1)", "lambdaprior=gamma(shape=2 iscale=1)", 2},
      {"diag=mcerror", "diag=mcse", 0},
      {"mchist=brief", "mchistory=brief", 0},
      {"pred nalter=3", "preddist nalternative=3", 4},
      {"nthin=4", "thin=4", 0},
      {"nthread=2", "nthreads=2", 0},
      {"out=o", "outpost=o", 0},
      {"subject=id outsubutl=s", "subject=id outsubcoeff=s", 3},
      {"parmstyle=label", "parmdisp=label", 0},
      {"stats(percentage=5 95)", "stats(percent=5 95)", 0},
      {"preddist predout=po", "preddist outpred=po", 4},
      {"diag=raftery(q=0.1 r=0.01 s=0.9)", "diag=raftery(quantile=0.1 accuracy=0.01 prob=0.9)", 0},
      {"brand(ref='a')", "brand(reference='a')", 1},
      {"brand / ref=first", "brand / reference=first", 1},
      {"diag=rl", "diag=raftery", 0},
      {"subject=id type=simple", "subject=id type=vc", 3},
      {"covtype=simple", "covtype=vc", 2},
      {"propcov=simplex", "propcov=nmsimp", 0},
      {"stats", "statistics", 0},
      {"subject=id", "sub=id", 3},
      {"stats=sum", "stats=summary", 0},
      {"plots=t", "plots=trace", 0},
      {"plots(unpack)", "plots(unpackpanel)", 0},
      {"subject=id type=unstructured", "subject=id type=un", 3},
      {"covprior=igamma(shape=2, scale=3)", "covprior=igamma(shape 2 scale 3)", 2},
      {"brand x-character-c", "brand x-char-c", 1},
      {"_char_", "_character_", 1},
  };
  for (const AliasCase& c : cases) {
    test::StepCapture a = test::run_kestran(wrap(c.alias, c.statement));
    test::StepCapture p = test::run_kestran(wrap(c.plain, c.statement));
    // Parsing is all that is asked of both steps; their return codes are not compared. For
    // instance, init=pinit names a data set that the fixture does not write.
    ASSERT_TRUE(a.parsed) << c.alias << "\n" << test::joined(a.log);
    ASSERT_TRUE(p.parsed) << c.plain << "\n" << test::joined(p.log);
    // This has to stop the test on a difference, because the loop below uses the index of one list
    // to read the other.
    ASSERT_EQ(a.records.size(), p.records.size()) << c.alias;
    for (size_t i = 0; i < a.records.size(); ++i) {
      // The flags are held against the other run and not against fixed numbers, so a new flag
      // layout needs no change here as long as both spellings set the same bits.
      EXPECT_EQ(a.records[i].flags, p.records[i].flags) << c.alias << " / " << c.plain << " statement " << i;
      EXPECT_EQ(a.records[i].slots, p.records[i].slots) << c.alias << " / " << c.plain << " statement " << i;
    }
  }
}

}  // namespace
}  // namespace zyl
