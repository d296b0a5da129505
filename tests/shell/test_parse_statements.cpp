// What each ZORVEL statement leaves in its record: options in their slots and flags, variable lists
// expanded by the host, and the effect actions in the order the effect-list parser expects them.
#include <gtest/gtest.h>

#include <cmath>

#include "parse_capture.h"
#include "platform/parser.h"

namespace zyl {
namespace {

// Variables: y 1, x1 2, x2 3, x3 4, a 5, b 6, lbl 7 (character), c 8, abc1 9, abc2 10, s 11, g 12,
// t 13, o 14, e 15, n 16.
constexpr const char* kDataParseStatements =
    "y,x1,x2,x3,a,b,lbl,c,abc1,abc2,s,g,t,o,e,n\n"
    "1,2,3,4,5,6,u,8,9,10,11,12,13,14,15,16\n";

// Each test parses one small step and compares the copies of its records, slot by slot and flag by
// flag. Slot and flag numbers belong to a statement's record, so the same number can mean
// different things in two statements. Variable numbers in the expected values are places in the
// header of d.csv, counted from 1.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv", kDataParseStatements);
    // A second data set, for the INPUT= option of COEFFPRIOR=NORMAL in the MODEL test.
    work_.write("prior.csv", "_type_,a\nMEAN,0\n");
  }
  // Parses PROC ZORVEL DATA=D, the statements and, unless one is given, a MODEL statement.
  test::ParseResult parse(const std::string& proc_options, std::vector<std::string> statements) {
    bool model = false;
    // rfind with position 0 matches at the start of the statement alone, so a later "model" inside
    // a statement does not count.
    for (const auto& s : statements)
      if (s.rfind("model", 0) == 0) model = true;
    if (!model) statements.insert(statements.begin(), "model y = a");
    statements.insert(statements.begin(), "proc zorvel data=d " + proc_options);
    test::ParseResult r = test::parse_step(statements);
    EXPECT_EQ(r.code, 0);
    // Prints each error line as a failure of its own, so a failed parse shows its reason and not
    // just its code.
    for (const auto& l : r.log)
      if (l.rfind("ERROR", 0) == 0) ADD_FAILURE() << l;
    return r;
  }
  test::WorkFolder work_;
};

// Checks that the listed flags are set. A flag that is set but not listed goes unnoticed, so a
// flag that must stay off needs its own check.
void expect_flags(const test::RecordCopy& r, std::initializer_list<int> flags) {
  for (int f : flags) EXPECT_TRUE(r.flag(f)) << "flag " << f;
}

// The assertion leaves this helper at the first missing slot, so the pairs after it are not
// checked, but the calling test goes on. Values are compared exactly.
void expect_values(const test::RecordCopy& r, std::initializer_list<std::pair<int, double>> values) {
  for (auto [s, v] : values) {
    ASSERT_TRUE(r.has(s)) << "slot " << s;
    EXPECT_EQ(r.slot(s).value, v) << "slot " << s;
  }
}

TEST_F(StatementTest, ProcOptions) {
  test::ParseResult r = parse(
      "nbi=100 nmc=1000 nthin=2 seed=-5 nthreads=-1 inf=-1e12 missing=cc noclprint "
      "stats(alpha=0.05 0.1, percent=5 to 15 by 5)=(summary int) "
      "diag=(geweke(frac1=0.2, f2=0.6) rl(q=0.1 r=0.01 s=0.9 eps=0.01) heidel(salpha=0.1 halpha=0.2 eps=0.3) "
      "ac(lags=1 5) ess mcse maxlag=30) plots(unpack groupby=type smooth fringe lags=20)=(trace acf d) "
      "outpost=out1 dic logpost samebyseed singular=1e-10 singchol=1e-9 parmstyle=label alg=rwm "
      "propcov=quanew(itprint) mintune=3 maxtune=8 accepttol=0.1 targaccept=0.3 tunewt=0.5",
      {});
  const test::RecordCopy& p = r.record("ZORVEL");
  // NOCLPRINT without a number still fills its slot, with 0, and negative values such as SEED=-5
  // keep their sign.
  expect_values(p, {{39, 100}, {40, 1000}, {41, 2}, {37, -5}, {69, -1}, {67, -1e12}, {73, 1}, {36, 0},
                    {52, 0.2}, {53, 0.6}, {45, 0.1}, {46, 0.01}, {47, 0.9}, {48, 0.01}, {49, 0.1}, {50, 0.2},
                    {51, 0.3}, {56, 30}, {59, 20}, {71, 1e-10}, {72, 1e-9}, {57, 2}, {68, 2}, {64, 3}, {65, 8},
                    {62, 0.1}, {61, 0.3}, {66, 0.5}});
  EXPECT_EQ(p.slot(42).numbers, (std::vector<double>{0.05, 0.1}));
  // The range 5 to 15 by 5 is stored expanded, as 5, 10 and 15.
  EXPECT_EQ(p.slot(54).numbers, (std::vector<double>{5, 10, 15}));
  EXPECT_EQ(p.slot(55).numbers, (std::vector<double>{1, 5}));
  expect_flags(p, {3, 4, 8, 9, 10, 11, 12, 13, 16, 17, 24, 25, 20, 21, 22, 34, 46, 15, 30, 39, 45, 31, 32, 29, 28, 33});
  EXPECT_FALSE(p.flag(1));
  host::OutputReference* out = host::as_output_reference(p.slot(58).handle);
  ASSERT_NE(out, nullptr);
  // OUTPOST=out1 names no library, so WORK is filled in, and the member name is stored in upper
  // case.
  EXPECT_EQ(out->library, "WORK");
  EXPECT_EQ(out->member, "OUT1");

  // NOCLPRINT with a limit, PARMDISP=EFFECT, the other algorithms and missing modes.
  r = parse("noclprint=50 parmdisp=effect algorithm=latent miss=ccmodelresp propcov=ind stats=none diag=none "
            "plots=none",
            {});
  // The same slots as above with other keywords: NOCLPRINT=50 now stores its limit in slot 36, and
  // LATENT gives 4 in slot 68 where RWM gave 2.
  expect_values(r.record("ZORVEL"), {{36, 50}, {57, 1}, {68, 4}, {73, 2}});
  expect_flags(r.record("ZORVEL"), {37, 2, 6, 19});
}

TEST_F(StatementTest, ClassOptionsRecordTheirVariablesPositions) {
  test::ParseResult r = parse(
      "", {"class a b(ref='Lvl x' param=ref) c(order=freq desc, cprefix=3 lprefix=100 missing) x1-x3 abc: "
           "/ param=glm order=data ref=first desc cprefix=2 lprefix=5 missing truncate=5",
           "model y = a"});
  const test::RecordCopy& p = r.record("ZORVEL");
  // The variables stay in the order of the statement, not of the data set: a, b and c give 5, 6,
  // 8, then x1-x3 gives 2, 3, 4 and abc: gives 9, 10.
  EXPECT_EQ(p.slot(2).ints, (std::vector<int32_t>{5, 6, 8, 2, 3, 4, 9, 10}));
  // Options in parentheses record the variable's place in the CLASS list, not its data set number:
  // b is the second variable, so this is 2 and not 6.
  EXPECT_EQ(p.slot(9).ints, std::vector<int32_t>{2});
  // A quoted level is stored as -3, with its text in slot 11, case and blank kept. The keyword
  // FIRST after the slash gives -1 in slot 12.
  EXPECT_EQ(p.slot(10).ints, std::vector<int32_t>{-3});
  EXPECT_EQ(p.slot(11).texts, std::vector<std::string>{"Lvl x"});
  EXPECT_EQ(p.slot(3).ints, std::vector<int32_t>{2});
  EXPECT_EQ(p.slot(4).ints, std::vector<int32_t>{-2});
  // Options of c follow the same pattern, a list of places and a parallel list of values. c is
  // third in the list, so the places are 3, and ORDER=FREQ is the -2 beside it.
  EXPECT_EQ(p.slot(6).ints, std::vector<int32_t>{3});
  EXPECT_EQ(p.slot(7).ints, std::vector<int32_t>{-2});
  EXPECT_EQ(p.slot(13).ints, std::vector<int32_t>{3});
  EXPECT_EQ(p.slot(14).ints, std::vector<int32_t>{-1});
  EXPECT_EQ(p.slot(16).ints, std::vector<int32_t>{3});
  EXPECT_EQ(p.slot(17).numbers, std::vector<double>{3});
  EXPECT_EQ(p.slot(19).ints, std::vector<int32_t>{3});
  EXPECT_EQ(p.slot(20).numbers, std::vector<double>{100});
  EXPECT_EQ(p.slot(22).ints, std::vector<int32_t>{3});
  EXPECT_EQ(p.slot(23).ints, std::vector<int32_t>{-1});
  // The options after the slash go to slots of their own, so they do not overwrite the ones in
  // parentheses: PARAM=GLM is -6 here, while b keeps -2 in slot 4.
  EXPECT_EQ(p.slot(5).ints, std::vector<int32_t>{-6});
  EXPECT_EQ(p.slot(8).ints, std::vector<int32_t>{-1});
  EXPECT_EQ(p.slot(12).ints, std::vector<int32_t>{-1});
  EXPECT_EQ(p.slot(15).ints, std::vector<int32_t>{-1});
  EXPECT_EQ(p.slot(18).numbers, std::vector<double>{2});
  EXPECT_EQ(p.slot(21).numbers, std::vector<double>{5});
  EXPECT_EQ(p.slot(24).ints, std::vector<int32_t>{-1});
  EXPECT_TRUE(p.flag(26));
  // TRUNCATE=5 sets both a flag and a value.
  expect_values(p, {{25, 5}});
  EXPECT_FALSE(p.has(1));  // the continuous variables are the effect-list parser's
}

TEST_F(StatementTest, VariableListsExpandInDataSetOrder) {
  const struct {
    const char* list;
    std::vector<int32_t> numbers;
  } cases[] = {
      {"x1-x3", {2, 3, 4}},        {"a--c", {5, 6, 7, 8}},      {"a-numeric-c", {5, 6, 8}},
      {"a-character-c", {7}},      {"a-char-c", {7}},           {"abc:", {9, 10}},
      {"_character_", {7}},        {"_char_", {7}},             {"_all_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"_numeric_", {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"A X1", {5, 2}},  // names are found whatever their case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    test::ParseResult r = parse("", {std::string("class ") + c.list, "model y = a"});
    EXPECT_EQ(r.record("ZORVEL").slot(2).ints, c.numbers);
  }
  // BY takes the same forms, with DESCENDING before a variable and NOTSORTED anywhere.
  test::ParseResult r = parse("", {"by descending g t notsorted", "model y = a"});
  EXPECT_EQ(r.record("ZORVEL").slot(0).ints, (std::vector<int32_t>{12, 13}));
  // DESCENDING holds for the one variable after it: g is descending and t is not.
  EXPECT_EQ(host::parsed_by_attributes().descending, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host::parsed_by_attributes().notsorted);

  const struct {
    const char* list;
    const char* message;
  } errors[] = {
      {"x3-x1", "ERROR: The names x3 and x1 do not form a numbered range such as x1-x5 (line 2, column 7)."},
      {"x1-a", "ERROR: The names x1 and a do not form a numbered range such as x1-x5 (line 2, column 7)."},
      {"x1-x5", "ERROR: Variable x4 not found in data set WORK.D (line 2, column 7)."},
      {"c--a", "ERROR: Variable c comes after a in data set WORK.D, so the range between them is empty (line 2, column 7)."},
      {"zz:", "ERROR: The variable list zz: names no variable of data set WORK.D (line 2, column 7)."},
      {"a-character-b", "ERROR: The variable list a-b names no variable of data set WORK.D (line 2, column 7)."},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.list);
    // Uses parse_step directly because the fixture's parse would report the expected error as a
    // test failure. Column 7 in the messages is the first character after "class ".
    test::ParseResult bad = test::parse_step({"proc zorvel data=d", std::string("class ") + e.list, "model y = a"});
    EXPECT_EQ(bad.code, 2000);
    EXPECT_TRUE(bad.logged(e.message));
  }
}

TEST_F(StatementTest, ModelResponsesAndOptions) {
  test::ParseResult r = parse(
      "", {"model y(event='1' desc order=freq) = a / dist=binary link=probit noint offset=o "
           "init=(list=(1 2) pinit priormode reinit random) coeffprior=normal(input=prior, relvar=2) "
           "sprior=igamma(shape=2, scale=3) nooutpost"});
  const test::RecordCopy& m = r.record("MODEL");
  EXPECT_EQ(m.slot(8).ints, std::vector<int32_t>{1});
  // EVENT= with a quoted level is stored as -3 with the level in slot 12, the same pairing as REF=
  // of the CLASS statement.
  EXPECT_EQ(m.slot(11).ints, std::vector<int32_t>{-3});
  EXPECT_EQ(m.slot(12).texts, std::vector<std::string>{"1"});
  // OFFSET=o is stored as a variable number, and o is the 14th column.
  EXPECT_EQ(m.slot(5).ints, std::vector<int32_t>{14});
  EXPECT_EQ(m.slot(16).numbers, (std::vector<double>{1, 2}));
  expect_values(m, {{10, 3}, {3, 9}, {4, 4}, {18, 2}, {23, 2}, {24, 3}});
  expect_flags(m, {1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 17, 18, 19, 20, 21});
  EXPECT_NE(m.slot(17).handle, nullptr);
  // INPUT=prior must open a data set of its own and not reuse the handle of DATA=.
  EXPECT_NE(m.slot(17).handle, r.input_data);

  r = parse("", {"model e/n = a / coeffprior=normal(var=10) scaleprior=gamma(shape 1 iscale=2) init=postmode"});
  // In e/n the two variables go to separate slots, e (15) to slot 8 and n (16) to slot 9.
  const test::RecordCopy& m2 = r.record("MODEL");
  EXPECT_EQ(m2.slot(8).ints, std::vector<int32_t>{15});
  EXPECT_EQ(m2.slot(9).ints, std::vector<int32_t>{16});
  // The option list accepts a value with or without the equal sign: "shape 1" gives 1 and
  // "iscale=2" gives 2.
  expect_values(m2, {{19, 10}, {21, 1}, {22, 2}});
  expect_flags(m2, {5, 8, 11, 13, 15, 18, 19});

  r = parse("", {"model y(reference=last) = a / coeffprior=constant sprior=improper"});
  // The keyword LAST is stored as -2 and needs no level text.
  EXPECT_EQ(r.record("MODEL").slot(13).ints, std::vector<int32_t>{-2});
  expect_flags(r.record("MODEL"), {10, 16});

  // More than one response reaches the reader, which refuses it.
  r = parse("", {"model y x1 = a"});
  EXPECT_EQ(r.record("MODEL").slot(8).ints, (std::vector<int32_t>{1, 2}));
}

TEST_F(StatementTest, DistributionAndLinkKeywords) {
  const std::pair<const char*, int> dists[] = {
      {"normal", 1},      {"n", 1},   {"nor", 1},       {"gaussian", 1},  {"gauss", 1},    {"g", 1},
      {"exponential", 3}, {"expo", 3}, {"gamma", 4},    {"gam", 4},       {"igaussian", 5}, {"ig", 5},
      {"invgauss", 5},    {"binomial", 8}, {"b", 8},   {"bin", 8},       {"binary", 9},   {"bernoulli", 9},
      {"geometric", 10},  {"geom", 10}, {"negbinomial", 11}, {"nb", 11}, {"negbin", 11},  {"poisson", 12},
      {"p", 12},          {"poi", 12}};
  // The four spellings of the option take turns over the 26 words, so each spelling is tried
  // several times without parsing every pair: normal goes with dist, n with distribution, nor with
  // error, gaussian with err, then dist again.
  const char* option[] = {"dist", "distribution", "error", "err"};
  int i = 0;
  for (auto [word, code] : dists) {
    SCOPED_TRACE(word);
    test::ParseResult r = parse("", {std::string("model y = a / ") + option[i++ % 4] + "=" + word});
    // Synonyms must end in the same code, since the record keeps the code and not the word. The
    // code is compared as a double because slot values are doubles.
    expect_values(r.record("MODEL"), {{3, static_cast<double>(code)}});
  }
  const std::pair<const char*, int> links[] = {
      {"identity", 1}, {"id", 1},     {"log", 2},      {"logit", 3},      {"probit", 4},      {"normit", 4},
      {"loglog", 5},   {"cloglog", 6}, {"cll", 6},      {"reciprocal", 7}, {"inverse", 7},     {"powerminus2", 8}};
  for (auto [word, code] : links) {
    SCOPED_TRACE(word);
    // LINK= is given without DIST= here, so the keyword alone decides the code in slot 4.
    test::ParseResult r = parse("", {std::string("model y = a / link=") + word});
    expect_values(r.record("MODEL"), {{4, static_cast<double>(code)}});
  }
}

TEST_F(StatementTest, RandomOptions) {
  test::ParseResult r = parse(
      "", {"model y = a",
           "random intercept a / subject=s group=g type=ar(1) covprior=uniform(lower=1 upper=5) monitor=(random(3)) "
           "nuts(ntu=10 maxheight=8, delta=0.7 ss=0.2 maxtime=9 savegrad fcalls) initial=1 2 nooutpost g gcorr "
           "residual r rcorr"});
  const test::RecordCopy& q = r.record("RANDOM");
  // The sub-options fill slots in their own order, not the order written: DELTA=0.7 goes to slot
  // 26 and MAXTIME=9, written after it, to slot 25.
  expect_values(q, {{30, 4}, {31, 1}, {29, 3}, {12, 1}, {13, 5}, {21, 3}, {23, 10}, {24, 8}, {26, 0.7}, {27, 0.2},
                    {25, 9}});
  EXPECT_EQ(q.slot(20).ints, std::vector<int32_t>{0});
  // INITIAL=1 2 takes a list without parentheses, which ends at the next option word.
  EXPECT_EQ(q.slot(28).numbers, (std::vector<double>{1, 2}));
  // Just the type of these two slots is checked, not which effects they hold.
  EXPECT_EQ(q.slot(2).type, kListEffects);
  EXPECT_EQ(q.slot(3).type, kListEffects);
  expect_flags(q, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});

  r = parse("", {"model y = a", "random a / monitor=(1 3, 5) s"});
  // A list of numbers in MONITOR= goes to slot 22, while the random(3) form above puts its 3 in
  // slot 21. Blanks and commas separate the numbers alike.
  EXPECT_EQ(r.record("RANDOM").slot(22).numbers, (std::vector<double>{1, 3, 5}));
}

TEST_F(StatementTest, CovarianceStructuresAndPriors) {
  // An order of NAN means that slot 31 must be absent. The value -999 is what the slot holds when
  // the structure can take an order but none was written, as with un against un(2).
  const struct {
    const char* type;
    int code;
    double order;  // NAN: no order given
  } types[] = {
      {"simple", 1, NAN}, {"vc", 1, NAN},          {"cs", 2, NAN},         {"compound", 2, NAN},
      {"un", 3, -999},    {"un(2)", 3, 2},         {"unstructured", 3, -999}, {"ar(1)", 4, 1},
      {"autoreg(1)", 4, 1}, {"arh(1)", 5, 1},      {"toep", 6, -999},      {"toeplitz(3)", 6, 3},
      {"fa(2)", 14, 2},   {"hf", 18, NAN},         {"huynh", 18, NAN},     {"feldt", 18, NAN},
      {"csh", 19, NAN},   {"toeph", 20, -999},     {"ante(1)", 22, 1},     {"arma(1,1)", 13, NAN},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    for (const char* statement : {"random a / type=", "repeated a / type="}) {
      test::ParseResult r = parse("", {"model y = a", std::string(statement) + t.type});
      // The second letter tells the two statements apart: the a of random, the e of repeated.
      const test::RecordCopy& q = r.record(statement[1] == 'a' ? "RANDOM" : "REPEATED");
      expect_values(q, {{30, static_cast<double>(t.code)}});
      // NAN is not equal to itself, so the missing order has to be found with isnan.
      if (std::isnan(t.order)) {
        // ARMA, code 13, has two orders, kept as a list in slot 31 in place of a single value. For
        // the other structures without an order the slot must be absent.
        if (t.code == 13) EXPECT_EQ(q.slot(31).numbers, (std::vector<double>{1, 1}));
        else EXPECT_FALSE(q.has(31));
      } else {
        expect_values(q, {{31, t.order}});
      }
    }
  }
  // An empty list of values means that just the kind in slot 29 is checked. Each kind has
  // parameter slots of its own: the scale of IWISHART is slot 11, that of IGAMMA slot 9.
  const struct {
    const char* prior;
    int kind;
    std::vector<std::pair<int, double>> values;
  } priors[] = {
      {"iwishart(df=3 scale=2)", 1, {{10, 3}, {11, 2}}}, {"iw", 1, {}}, {"iwish(df 4)", 1, {{10, 4}}},
      {"igamma(shape=3, scale=2)", 2, {{8, 3}, {9, 2}}}, {"unif(upper=7)", 3, {{13, 7}}},
      {"halfcauchy(scale=5)", 4, {{14, 5}}},             {"hcauchy", 4, {}}, {"hc", 4, {}},
      {"halfnormal(var=4)", 5, {{15, 4}}},               {"hnormal", 5, {}}, {"hn", 5, {}},
      {"siwishart(df=1 scale=2 var=3)", 6, {{16, 1}, {17, 2}, {18, 3}}},   {"siw", 6, {}}, {"siwish", 6, {}},
  };
  for (const auto& p : priors) {
    SCOPED_TRACE(p.prior);
    test::ParseResult r = parse("", {"model y = a", std::string("random a / covprior=") + p.prior});
    const test::RecordCopy& q = r.record("RANDOM");
    expect_values(q, {{29, static_cast<double>(p.kind)}});
    for (auto [s, v] : p.values) expect_values(q, {{s, v}});
  }
}

TEST_F(StatementTest, RepeatedOptions) {
  test::ParseResult r = parse(
      "", {"model y = a", "repeated t / subject=s group=g type=un(2) covprior=iwishart(df=3, scale=1) r=1 2 rcorr "
                          "nuts(ntu=5 mheight=6 maxtime=7 delta=0.8 stepsize=0.3 savegrad fcalls)"});
  const test::RecordCopy& q = r.record("REPEATED");
  // TYPE= uses slots 30 and 31 as in the RANDOM record, but the prior and the NUTS options sit
  // elsewhere: the prior's kind is slot 10 here and slot 29 there.
  expect_values(q, {{30, 3}, {31, 2}, {10, 1}, {13, 3}, {14, 1}, {5, 5}, {6, 6}, {7, 7}, {8, 0.8}, {9, 0.3}});
  EXPECT_EQ(q.slot(4).numbers, (std::vector<double>{1, 2}));
  expect_flags(q, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(r.repeated_statements, 1);

  r = parse("", {"model y = a", "repeated / covprior=igamma(shape=2 scale=3) r"});
  expect_values(r.record("REPEATED"), {{10, 2}, {11, 2}, {12, 3}});
  // R without a list of numbers must leave slot 4 absent, where R=1 2 above stored the list.
  EXPECT_FALSE(r.record("REPEATED").has(4));
}

TEST_F(StatementTest, EstimateStatement) {
  test::ParseResult r = parse(
      "", {"model y = a", "estimate 'a contrast' intercept 1 a 1 -1 | a 1 / e divisor=2 singular=1e-5 subject 1 0 "
                          "group 1"});
  const test::RecordCopy& e = r.record("ESTIMATE");
  EXPECT_EQ(e.slot(0).texts, std::vector<std::string>{"a contrast"});
  // Slot 2 holds the running end of each effect's coefficients in slot 3. Intercept has one, so
  // its end is 1; a adds two, so its end is 3, and the values read 1, then 1 and -1.
  EXPECT_EQ(e.slot(2).ints, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(e.slot(3).numbers, (std::vector<double>{1, 1, -1}));
  // The effects after the bar have their own pair of slots, with ends and values counted afresh.
  EXPECT_EQ(e.slot(5).ints, std::vector<int32_t>{1});
  EXPECT_EQ(e.slot(6).numbers, std::vector<double>{1});
  EXPECT_EQ(e.slot(7).numbers, (std::vector<double>{1, 0}));
  // SUBJECT 1 0 stores two coefficients in slot 7, and the end here is 2.
  EXPECT_EQ(e.slot(8).ints, std::vector<int32_t>{2});
  EXPECT_EQ(e.slot(9).numbers, std::vector<double>{1});
  expect_values(e, {{10, 1e-5}, {11, 2}, {12, 1}});
  expect_flags(e, {1, 2});
  EXPECT_EQ(r.estimate_statements, 1);
  // Effects before the bar must be the model's (list mode 1); after it any effect goes.
  EXPECT_EQ(r.effect_actions(3), (std::vector<std::string>{"8", "7(1)", "0", "4", "8", "7(1)", "0", "1", "4", "8",
                                                           "7", "0", "1", "4"}));
}

TEST_F(StatementTest, EstimateExpAsksForTheExponentiatedEstimate) {
  test::ParseResult r = parse("", {"model y = a", "estimate 'e' a 1 / exp", "estimate 'plain' a 1 / e"});
  ASSERT_EQ(r.estimate_statements, 2);
  std::vector<std::vector<int>> flags;
  // Both ESTIMATE records have the same name, so they are collected in record order to be told
  // apart.
  for (const auto& rec : r.records)
    if (rec.name == "ESTIMATE") flags.push_back(rec.flags);
  ASSERT_EQ(flags.size(), 2u);
  // The whole flag list is compared, so EXP must set flag 3 and nothing else, and E in the second
  // statement flag 1 and nothing else.
  EXPECT_EQ(flags[0], std::vector<int>{3});
  EXPECT_EQ(flags[1], std::vector<int>{1});
}

TEST_F(StatementTest, EffectListsFireTheActionsOfTheEffectParser) {
  // Each row pairs an effect list with its action numbers, an argument in parentheses where there
  // is one. For a|b|c@2, a gives 8, 7, 0, 1; each bar adds 5, 10, 0, 1 for the next name; the @
  // gives 5 and 12, and 6 closes the effect. The arguments of action 10 tell the list forms apart,
  // from 1 for x1-x3 to 7 for _character_.
  const struct {
    const char* effects;
    std::vector<std::string> actions;
  } cases[] = {
      {"a*b", {"8", "7", "0", "1", "1", "5", "6"}},
      {"a|b|c@2", {"8", "7", "0", "1", "5", "10", "0", "1", "5", "10", "0", "1", "5", "12", "6"}},
      {"a(b)", {"8", "7", "0", "1", "2", "5", "6"}},
      {"a(b c)", {"8", "7", "0", "1", "2", "2", "5", "6"}},
      {"a(b*c)", {"8", "7", "0", "1", "2", "2", "5", "6"}},
      {"x1*x1", {"8", "7", "0", "1", "1", "5", "6"}},
      {"x1-x3", {"8", "7", "0", "1", "5", "10(1)", "0", "1", "5", "6"}},
      {"a--c", {"8", "7", "0", "1", "5", "10(2)", "0", "1", "5", "6"}},
      {"a-numeric-c", {"8", "7", "0", "1", "5", "10(3)", "0", "1", "5", "6"}},
      {"a-character-c", {"8", "7", "0", "1", "5", "10(4)", "0", "1", "5", "6"}},
      {"abc:", {"8", "7", "0", "1", "5", "10(5)", "6"}},
      {"_numeric_", {"8", "7", "10(6)", "6"}},
      {"_character_", {"8", "7", "10(7)", "6"}},
      {"_char_", {"8", "7", "10(7)", "6"}},
      {"intercept", {"8", "7", "0", "4"}},
      {"int", {"8", "7", "0", "4"}},
      {"a@2", {"8", "7", "0", "1", "5", "12", "6"}},
      {"a b*c", {"8", "7", "0", "1", "5", "6", "8", "7", "0", "1", "1", "5", "6"}},
      {"a*b-c", {"8", "7", "0", "1", "1", "5", "10(1)", "0", "1", "5", "6"}},
  };
  // The order of the actions does not depend on what they make of the names (a*b-c is an invalid
  // effect, for one), so the code of the step is not checked here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effects);
    test::ParseResult r =
        test::parse_step({"proc zorvel data=d", "class b c lbl", std::string("model y = ") + c.effects});
    // The argument 3 picks the actions of the third statement, here the MODEL statement after PROC
    // and CLASS.
    EXPECT_EQ(r.effect_actions(3), c.actions);
  }
  // The REPEATED statement's list is wrapped in the actions of the index trees.
  test::ParseResult r = parse("", {"model y = a", "repeated a / subject=s"});
  // Actions 16 and 17 enclose the effect of the REPEATED list alone. The SUBJECT= effect comes
  // after 17 and fires the same six actions as any single variable.
  EXPECT_EQ(r.effect_actions(3),
            (std::vector<std::string>{"16", "8", "7", "0", "1", "5", "6", "17", "8", "7", "0", "1", "5", "6"}));
  // Effect lists before the first MODEL statement have no state to build into (the step then stops).
}

}  // namespace
}  // namespace zyl
