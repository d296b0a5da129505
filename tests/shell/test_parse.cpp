// The parse pass of a ZORVEL step through the stand-in host parser: the statement checks and their
// codes, syntax errors, the DEBUG switches and the records a sound parse leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "parse_capture.h"
#include "numerics/response_codes.h"
#include "records/cov_types.h"
#include "shell/statement_parse.h"

namespace zyl {
namespace {

// Runs short ZORVEL steps through test::parse_step, which hands back the return code, copies of
// the statement records and the log, and compares each of these with values worked out by hand.
// The fixture writes the input data sets before each test, because DATA= and the variable names
// are checked while parsing. The later tests leave the parser aside: they read the grammar's
// generated tables directly, or call the effect parser's helpers on blocks and contexts built in
// place. One test ties both sides together by parsing every keyword of the code tables and then
// scanning the grammar's source text for the codes it stores.
class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // The column order matters, since the records hold variables by their position counted from 1:
    // subject is 1, days 2 and reaction 3. Reordering the header would break the slot values
    // expected below.
    work_.write("sleep.csv", "subject,days,reaction\n301,0,233.06\n301,1,267.63\n302,0,240.1\n302,1,251.2\n");
    // A header alone gives a data set that exists and has variables but no observations, which the
    // 1008 check for an empty input needs.
    work_.write("empty.csv", "y,x\n");
    work_.write("grp.csv", "g,y\n1,2\n1,3\n2,4\n");
  }
  test::WorkFolder work_;
};

const char* kQuickstart[] = {"proc zorvel data=sleep seed=1", "class subject", "model reaction = days",
                             "random intercept days / subject=subject type=un"};

TEST_F(ParseTest, QuickstartParsesWithItsSlotsAndEffectActions) {
  // No DEBUG text is passed here, and the SEM lines checked below still appear: the default of
  // parse_step switches that trace on, whereas an explicit empty text switches it off.
  test::ParseResult r = test::parse_step({std::begin(kQuickstart), std::end(kQuickstart)});
  ASSERT_EQ(r.code, 0);
  ASSERT_TRUE(r.parsed);
  ASSERT_EQ(r.records.size(), 3u);  // CLASS has no record of its own

  const test::RecordCopy& proc = r.record("ZORVEL");
  // Slot 33 of the PROC record holds the handle of the opened data set itself, not its name; the
  // name is checked separately through input_name.
  EXPECT_EQ(proc.slot(33).handle, r.input_data);
  EXPECT_EQ(proc.slot(37).value, 1.0);
  EXPECT_EQ(proc.slot(2).ints, std::vector<int32_t>{1});  // CLASS subject
  // The response is stored as a variable number in a slot of its own: reaction is the third column
  // of sleep.csv. The effects right of the equals sign go to slot 1 as an effect list.
  EXPECT_EQ(r.record("MODEL").slot(8).ints, std::vector<int32_t>{3});
  EXPECT_EQ(r.record("MODEL").slot(1).type, kListEffects);
  const test::RecordCopy& random = r.record("RANDOM");
  EXPECT_EQ(random.slot(30).value, 3.0);     // TYPE=UN
  EXPECT_EQ(random.slot(31).value, -999.0);  // without an order
  EXPECT_EQ(random.slot(2).type, kListEffects);
  EXPECT_EQ(r.input_name, "WORK.SLEEP");
  EXPECT_EQ(r.model_statements, 1);
  EXPECT_EQ(r.class_statements, 1);
  EXPECT_EQ(r.random_statements, 1);

  // The trace names the statements, what went into their slots and the effect actions.
  EXPECT_TRUE(r.logged("SEM: statement 1: ZORVEL, 75 option slots"));
  EXPECT_TRUE(r.logged("SEM: slot 33 := data set WORK.SLEEP"));
  EXPECT_TRUE(r.logged("SEM: statement 2: CLASS, options in the PROC statement's block"));
  EXPECT_TRUE(r.logged("SEM: statement 4: RANDOM, 40 option slots"));
  EXPECT_TRUE(r.logged("SEM: end of RANDOM: slot 1 = 2 effect(s); slot 2 = 1 effect(s); slot 30 = 3; slot 31 = -999;"));
  // The argument is the statement's number within the step, the PROC statement being 1, so 3 is
  // MODEL and 4 is RANDOM. The one effect days gives the six actions 8, 7, 0, 1, 5, 6; the same
  // six recur below for days and for the SUBJECT= effect, while INTERCEPT ends after 8, 7, 0, 4.
  EXPECT_EQ(r.effect_actions(3), (std::vector<std::string>{"8", "7", "0", "1", "5", "6"}));
  // INTERCEPT is an effect of its own; then days, then the SUBJECT= effect.
  EXPECT_EQ(r.effect_actions(4), (std::vector<std::string>{"8", "7", "0", "4", "8", "7", "0", "1", "5", "6", "8",
                                                           "7", "0", "1", "5", "6"}));
  // The effect parser's own trace: days of RANDOM is the effect that MODEL made.
  EXPECT_TRUE(r.logged("     Duplicate"));
  EXPECT_TRUE(r.logged("     Effect days: "));
}

TEST_F(ParseTest, KeywordsAreReadAsNamesWhereNoKeywordFits) {
  // The columns data, type and subject bear the names of option keywords on purpose, so that the
  // statements below hold words that could be read either way. One row is enough to pass the check
  // for observations.
  work_.write("k.csv", "g,y,data,type,subject\n1,2,3,4,5\n");
  test::ParseResult r =
      test::parse_step({"proc zorvel data=k", "class g", "model y = data type", "random int / subject=g g"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.record("ZORVEL").slot(2).ints, std::vector<int32_t>{1});
  // g after SUBJECT= is a name; the second g is the G option (flag 9).
  EXPECT_TRUE(r.logged("effect action 1 (0) at \"g\""));
  EXPECT_TRUE(r.record("RANDOM").flag(9));
  // data and type are variables of the MODEL statement's effect list.
  EXPECT_TRUE(r.logged("effect action 1 (0) at \"data\""));
  EXPECT_TRUE(r.logged("effect action 1 (0) at \"type\""));
}

// One row of the check table. The code must match exactly, every text in messages must be in the
// log, and a text may be just a piece of a logged line, as in the row whose message starts at
// "column 20".
struct CheckCase {
  const char* name;
  std::vector<std::string> statements;
  int32_t code;
  std::vector<std::string> messages;
  std::vector<std::string> absent = {};  // texts the log must not hold
};

// The codes fall into three kinds: 2000 for syntax, statement order and bad values or names, 3000
// for a missing or doubled statement, and 1008 for an input data set that is absent, unknown or
// empty. When DATA= and MODEL are both missing, both messages are logged and the step returns
// 3000, not 1008.
TEST_F(ParseTest, StatementChecksAndTheirCodes) {
  const std::vector<CheckCase> cases = {
      {"only the PROC statement", {"proc zorvel data=sleep"}, 3000, {"ERROR: Invalid or missing MODEL statement."}},
      {"CLASS after MODEL",
       {"proc zorvel data=sleep", "model reaction = days", "class subject"},
       2000,
       {"ERROR: The CLASS statement must precede the MODEL statement."}},
      {"RANDOM before MODEL",
       {"proc zorvel data=sleep", "random intercept", "model reaction = days"},
       2000,
       {"ERROR: The RANDOM statement cannot appear before the MODEL statement."}},
      {"REPEATED before MODEL",
       {"proc zorvel data=sleep", "repeated days", "model reaction = days"},
       2000,
       {"ERROR: The REPEATED statement cannot appear before the MODEL statement."}},
      {"ESTIMATE before MODEL",
       {"proc zorvel data=sleep", "estimate 'x' intercept 1", "model reaction = days"},
       2000,
       {"ERROR: The ESTIMATE statement cannot appear before the MODEL statement."}},
      {"two MODEL statements",
       {"proc zorvel data=sleep", "model reaction = days", "model reaction = subject"},
       3000,
       {"ERROR: Only one MODEL statement can be specified."}},
      {"two REPEATED statements",
       {"proc zorvel data=sleep", "model reaction = days", "repeated days", "repeated subject"},
       3000,
       {"ERROR: Only one REPEATED statement can be specified."}},
      {"no DATA=", {"proc zorvel", "model reaction = days"}, 1008, {"ERROR: No input data set was specified."}},
      {"no DATA= and no MODEL statement: the statement checks still run",
       {"proc zorvel"},
       3000,
       {"ERROR: No input data set was specified.", "ERROR: Invalid or missing MODEL statement."}},
      {"a data set that does not exist",
       {"proc zorvel data=nosuch", "model y = x"},
       1008,
       {"ERROR: Data set WORK.NOSUCH does not exist"},
       {"No input data set was specified"}},
      {"a bad DATA= value is a syntax error before any data set is opened",
       {"proc zorvel data=nosuch-b", "model y = x"},
       2000,
       {"ERROR: Syntax error in the PROC ZORVEL statement on line 1, column 24, at \"-\""},
       {"NOSUCH", "No input data set was specified"}},
      {"a data set without observations",
       {"proc zorvel data=empty", "model y = x"},
       1008,
       {"ERROR: No observations exist in the input data set."}},
      {"a misspelt option",
       {"proc zorvel data=sleep", "model reaction = days / distt=normal"},
       2000,
       {"ERROR: Syntax error in the MODEL statement on line 2, column 25, at \"distt\": expecting one of "
        "the following: ';', COEFFPRIOR, COEFFPRIORS, CPRIOR, CPRIORS, DIST, DISTRIBUTION, ERR, ERROR, INIT, "
        "INITIAL, LINK, NOINT, NOOUTPOST, OFFSET, SCALEPRIOR, SPRIOR."}},
      {"a misspelt statement",
       {"proc zorvel data=sleep", "modle reaction = days"},
       2000,
       {"ERROR: Syntax error on line 2, column 1, at \"modle\": expecting one of the following: BY, CLASS, "
        "EFFECT, ESTIMATE, MODEL, RANDOM, REPEATED."}},
      {"a bad option value",
       {"proc zorvel data=sleep", "model reaction = days / dist=lognormal"},
       2000,
       {"ERROR: Syntax error in the MODEL statement on line 2, column 30, at \"lognormal\": expecting one "
        "of the following: B, BERNOULLI, BIN, BINARY, BINOMIAL, EXPO,",
        "NOTE: For example, the statement could go on with: NORMAL"}},
      // A word that is one or two slips of the keyboard from one keyword the parser could take gets
      // that keyword; a word as near to two keywords gets none.
      {"a misspelt covariance type",
       {"proc zorvel data=sleep", "class subject", "model reaction = days",
        "random intercept / subject=subject type=unn"},
       2000,
       {"NOTE: Did you mean UN?"},
       {"could go on with"}},
      {"a misspelt distribution", {"proc zorvel data=sleep", "model reaction = days / dist=poison"}, 2000,
       {"NOTE: Did you mean POISSON?"}},
      {"a misspelt statement keyword", {"proc zorvel data=sleep", "modle reaction = days"}, 2000,
       {"NOTE: Did you mean MODEL?"}},
      {"a misspelt option keyword", {"proc zorvel data=sleep", "model reaction = days / distt=normal"}, 2000,
       {"NOTE: Did you mean DIST?"}},
      {"a word as near to CS as to CSH",
       {"proc zorvel data=sleep", "class subject", "model reaction = days",
        "random intercept / subject=subject type=csx"},
       2000,
       {"NOTE: For example, the statement could go on with:"},
       {"Did you mean"}},
      {"a MODEL statement without effects", {"proc zorvel data=sleep", "model reaction ="}, 0, {}},
      {"an unclosed parenthesis",
       {"proc zorvel data=sleep", "class subject(ref='abc'", "model reaction = days"},
       2000,
       {"ERROR: Syntax error in the CLASS statement on line 2, column 24, at the end of the statement: "
        "expecting one of the following: ')', ',', CODING, CPREFIX,"}},
      {"a missing '='",
       {"proc zorvel data=sleep", "model reaction days"},
       2000,
       {"column 20, at the end of the statement: expecting one of the following: a name, '(', '/', '='."}},
      {"the first statement must be the PROC statement",
       {"model reaction = days"},
       2000,
       {"ERROR: The statement on line 1, column 1 must be the PROC ZORVEL statement."}},
      {"a second PROC statement",
       {"proc zorvel data=sleep", "model reaction = days", "zorvel nmc=10"},
       2000,
       {"ERROR: The PROC ZORVEL statement can be given only once; the statement on line 3, column 1 repeats it."}},
      {"a variable the data set does not have",
       {"proc zorvel data=sleep", "class zz", "model reaction = days"},
       2000,
       {"ERROR: Variable zz not found in data set WORK.SLEEP (line 2, column 7)."}},
      {"a value out of its bounds",
       {"proc zorvel data=sleep", "class subject(cprefix=40)", "model reaction = days"},
       2000,
       {"ERROR: The value \"40\" is out of range: it must be between 0 and 31 (line 2, column 23)."}},
      {"an output data set in a library that is not assigned",
       {"proc zorvel data=sleep outpost=nolib.out", "model reaction = days"},
       2000,
       {"ERROR: Library NOLIB is not assigned (line 1, column 32)."}},
      {"an empty number range",
       {"proc zorvel data=sleep stats(alpha=5 to 1)", "model reaction = days"},
       2000,
       {"ERROR: The range 5 TO 1 BY 1 holds no numbers or too many (line 1, column 36)."}},
  };
  // Columns in the expected messages count from 1 within the statement's own string. In "model
  // reaction = days / distt=normal" the word distt starts at column 25. An error at the end of a
  // statement is placed one past the last character: "model reaction days" has 19 characters, so
  // the message says column 20.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit empty DEBUG text keeps the SYN and SEM traces out of the log, so a text listed
    // as absent cannot turn up merely because a trace echoed part of the statement.
    test::ParseResult r = test::parse_step(c.statements, "");
    // The checks of a row do not stop at the first mismatch, so a wrong code still shows which
    // messages were logged; the scoped trace names the row.
    EXPECT_EQ(r.code, c.code);
    for (const std::string& m : c.messages) EXPECT_TRUE(r.logged(m)) << "missing: " << m;
    for (const std::string& m : c.absent) EXPECT_FALSE(r.logged(m)) << "unexpected: " << m;
    // A failed parse never reaches the BY-group loop.
    if (c.code > 4) {
      // Codes up to 4 count as success or warning. The row with code 0, a MODEL statement without
      // effects, is therefore not held to this check.
      EXPECT_FALSE(r.parsed);
    }
  }
}

TEST_F(ParseTest, DebugSwitchesChooseTheTraces) {
  struct Case {
    std::string debug;
    bool syn, sem;
  };
  // The switches are found anywhere in the text and in either letter case: "SYNTAX" holds SYN,
  // "SYM SEMI" holds SEM but not SYN, and "semsyn" holds both. Blanks alone switch nothing on. In
  // the last case the switch stands behind 300 other characters, so the search has to cover the
  // whole text.
  const Case cases[] = {
      {"", false, false},       {"   ", false, false},        {"sem", false, true},    {"SYNTAX", true, false},
      {"semsyn", true, true},   {"x,SEM;SYN", true, true},    {"SYM SEMI", false, true},
      // A text longer than the 200-byte buffer is copied into the task allocator.
      {std::string(300, 'x') + "syn", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    test::ParseResult r = test::parse_step({"proc zorvel data=sleep", "model reaction = days"}, c.debug);
    // Tracing must not change the outcome: each DEBUG text gives the same code 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.logged("SYN: "), c.syn);
    EXPECT_EQ(r.logged("SEM: "), c.sem);
    // The effect parser's own trace follows SEM; SYN alone does not bring it out.
    EXPECT_EQ(r.logged("ADDEFF: Search the effect chain:"), c.sem);
  }
  // SUBJECT is also an option keyword, so this CLASS statement shows all the steps of reading it
  // as a name: the keyword is recognised, turned into a name, and then matched as NAMEX. The last
  // text checked is the rule that ends with the end marker $$$.
  test::ParseResult r = test::parse_step({"proc zorvel data=sleep", "class subject", "model reaction = days"}, "syn");
  EXPECT_TRUE(r.logged("SYN: token CLASS \"class\""));
  EXPECT_TRUE(r.logged("SYN: keyword SUBJECT read as a name"));
  EXPECT_TRUE(r.logged("SYN: match NAMEX \"subject\""));
  EXPECT_TRUE(r.logged("SYN: N0 -> N1 ENDJB $$$"));
}

TEST_F(ParseTest, ByStatementDeclaresTheByVariables) {
  test::ParseResult r = test::parse_step({"proc zorvel data=grp", "by g", "model y ="});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.by_count, 1);
  EXPECT_EQ(r.by_vars, std::vector<int32_t>{1});
  // The BY list is kept in slot 0 of the PROC statement's record as well as in by_vars; g is the
  // first column of grp.csv, hence 1.
  EXPECT_EQ(r.record("ZORVEL").slot(0).ints, std::vector<int32_t>{1});
}

TEST_F(ParseTest, DataSetNameWithItsLibrary) {
  test::ParseResult r = test::parse_step({"proc zorvel data=work.sleep", "model reaction = days"});
  EXPECT_EQ(r.code, 0);
  // A name with its library gives the same upper-case text as the plain data=sleep of the
  // quickstart, for which WORK is filled in.
  EXPECT_EQ(r.input_name, "WORK.SLEEP");
}

TEST_F(ParseTest, StrlenOfNothingIsZero) {
  // A null pointer counts as an empty text, so callers may pass an option text that was not given.
  EXPECT_EQ(stmt_strlen(nullptr), 0);
  EXPECT_EQ(stmt_strlen(""), 0);
  EXPECT_EQ(stmt_strlen("MODEL"), 5);
}

TEST(ZorvelGrammar, TerminalsInTheirOrderAndClasses) {
  // The procedure's 303 terminals keep their numbers; the ESTIMATE option EXP follows them, then
  // the EFFECT statement's keywords in their own ASCII order, and the end marker comes last.
  const std::vector<std::string> effect_keywords = {
      "AUTO",         "BASIS",        "BSPLINE",     "CENTER",         "CENTERSCALE",  "COLLECTION",
      "COUNT",        "DATABOUNDARY", "DEGREE",      "EQUAL",          "EXTRA",        "FRACTIONS",
      "KEYS",         "KNOTS",        "LAG",         "LISTWITHBOUNDARY", "MAXPOWER",   "MULTIMEMBER",
      "NAMEPREFIX",   "NATURAL",      "NOCONSTANT",  "NOEMPTYMEMBERS", "NOPOLYNOMIAL", "NOPREFIX",
      "NOPRODUCTTEXT", "NOSPLIT",     "PERCENTILES", "PERCENTLIST",    "POLYNOMIAL",   "POWERFORM",
      "POWERTEXT",    "PREFIX",       "PRODUCTTEXT", "REPEATEDFORM",   "SCALES",       "SEPARATOR",
      "SORTEDKEYS",   "SOURCE",       "SPLINE",      "SPLIT",          "SPLITCOLUMNS", "STANDARDIZE",
      "STDWEIGHTS",   "TRUNCATEDPOWER", "WEIGHT"};
  // The 305 fixed terminals are the procedure's 303, then EXP and the end marker. With the 45
  // EFFECT keywords T is 350: indices 0 to 302 are the procedure's, 303 is EXP, 304 to 348 the
  // EFFECT keywords and 349 the end marker. A new EFFECT keyword must go into the list above at
  // its sorted place.
  const int T = 305 + static_cast<int>(effect_keywords.size());
  const GeneratedGrammar& t = g_zorvel_grammar;
  EXPECT_EQ(t.header[0], 1);
  EXPECT_EQ(t.header[1], T + 1);
  EXPECT_EQ(t.header[2], T);
  // This entry and limits[2] are tied to the lengths of their tables, so they are compared with
  // those lengths and not with fixed numbers.
  EXPECT_EQ(t.header[3], t.table_lengths[kTabParse] - 1);
  EXPECT_EQ(t.limits[0], 127);
  EXPECT_EQ(t.limits[1], 63);
  EXPECT_EQ(t.limits[2], t.table_lengths[kTabPhrases]);
  EXPECT_EQ(t.token_class_count, 19);
  // Each name takes one length byte plus its characters, AUTO for example 5 bytes. All the other
  // names together take the remaining 2066 bytes.
  int effect_bytes = 0;
  for (const auto& k : effect_keywords) effect_bytes += 1 + static_cast<int>(k.size());
  EXPECT_EQ(t.table_lengths[kTabNames], 2066 + effect_bytes);
  auto* names = static_cast<const uint8_t*>(t.tables[kTabNames]);
  auto* offsets = static_cast<const int16_t*>(t.tables[kTabNameOffset]);
  auto* classes = static_cast<const uint8_t*>(t.tables[kTabClass]);
  auto* numbers = static_cast<const int16_t*>(t.tables[kTabNumber]);
  std::vector<std::string> terms;
  for (int i = 0; i < T; ++i) {
    // An offset points at the length byte, so the text starts one byte later. The length has to be
    // passed along because the next name follows directly, without a terminating zero.
    terms.emplace_back(reinterpret_cast<const char*>(names + offsets[i] + 1), names[offsets[i]]);
    // Terminal numbers start at 1 while the tables are indexed from 0, so index 0, ENDJB, has
    // number 1.
    EXPECT_EQ(numbers[i], i + 1);
  }
  const std::vector<std::string> head = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME",
                                         "DATETIME", "MISSING", "VLITERAL", "CATNAME", "ZYLDS", "RESERVED1",
                                         "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "(", ")", "*", "+",
                                         ",", "-", "/", ":", "=", "@", "AC$"};
  EXPECT_EQ(std::vector<std::string>(terms.begin(), terms.begin() + 30), head);
  EXPECT_EQ(terms[302], "|");
  EXPECT_EQ(terms[303], "EXP");
  EXPECT_EQ(std::vector<std::string>(terms.begin() + 304, terms.begin() + T - 1), effect_keywords);
  EXPECT_EQ(terms[static_cast<size_t>(T - 1)], "$$$");
  // The sorted run starts at AC$, index 29; the token kinds and punctuation before it keep an
  // order of their own. Byte order puts '$' before the letters and '_' after the capitals, so SUB$
  // precedes SUBJECT and _CHAR_ follows ZORVEL.
  EXPECT_TRUE(std::is_sorted(terms.begin() + 29, terms.begin() + 302));
  // Only the first 303 names are counted; the end marker $$$ also ends in '$' and would make it
  // 60.
  EXPECT_EQ(std::count_if(terms.begin(), terms.begin() + 303, [](const std::string& n) { return n.back() == '$'; }),
            59);
  for (int i = 0; i < T; ++i) {
    // The end marker has class 127, indices 1 to 10 (NAMEX to MISSING) have class 50, and
    // everything else has class 10, including ENDJB at index 0 and VLITERAL at index 11.
    uint8_t expected = i == T - 1 ? 127 : (i >= 1 && i <= 10) ? 50 : 10;
    EXPECT_EQ(classes[i], expected) << terms[static_cast<size_t>(i)];
  }
  // Spot checks inside the keyword list.
  for (const char* k : {"ZORVEL", "SUBJECT", "SUB$", "INT$", "INTERCEPT", "STEPSIZE", "SS$", "SSIZE$", "_CHAR_"})
    EXPECT_NE(std::find(terms.begin(), terms.end(), k), terms.end()) << k;
}

TEST(EffectParser, ListItemsAcrossBlocks) {
  // Two blocks: items 0 and 1, then item 2.
  struct Block {
    // The head has to come first, with the spare bytes right behind it, to leave room for item
    // bytes that run on past the head.
    ParserNameBlock head;
    uint8_t more[16];
  };
  Block second{};
  // last_index counts through the whole list and not within the block: the only item of this block
  // has index 2 because the first block ends at 1. The zeroed next pointer ends the chain.
  second.head.last_index = 2;
  std::memcpy(second.head.items, "\x03xyz", 4);
  Block first{};
  first.head.next = &second.head;
  first.head.last_index = 1;
  // An item is a length byte followed by its text. The literal is split because a hex escape takes
  // in every hex digit after it: "\x01a" would be the single byte 0x1A. The five bytes copied are
  // 1, 'a', 2, 'b', 'c', without the literal's own terminating zero.
  std::memcpy(first.head.items, "\x01" "a\x02" "bc", 5);
  const struct {
    int32_t index;
    int32_t result;
    // Result 0 means found and 1 means no such item, both for an index past the last block and for
    // a negative one.
    const char* text;
  } cases[] = {{0, 0, "a"}, {1, 0, "bc"}, {2, 0, "xyz"}, {3, 1, nullptr}, {-1, 1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    char* text = nullptr;
    // The -7 is a value no item can have, so finding it again after a miss proves that the length
    // was left untouched.
    int32_t length = -7;
    EXPECT_EQ(efp_list_item(&first.head, c.index, &text, &length), c.result);
    if (c.text) {
      EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    } else {
      EXPECT_EQ(length, -7);
    }
  }
}

// The grammar's TYPE=, DIST= and LINK= codes are the tables' codes: every keyword of a row parses
// to its row's code, and the grammar gives no TYPE= code that has no row.
TEST_F(ParseTest, EveryKeywordOfTheCodeTablesParsesToItsCode) {
  int32_t keywords = 0;
  for (const CovTypeRow& row : kCovTypeRows) {
    // A row without a keyword cannot be written in a statement, so it is neither parsed nor
    // counted.
    if (row.keyword.empty()) continue;
    std::string type(row.keyword);
    // Some types need their order in parentheses to parse: one number for these two kinds, two for
    // the ARMA kind. The stored code must be the row's code whatever the order is.
    if (row.order == CovOrder::kFirst || row.order == CovOrder::kFactor) type += "(1)";
    if (row.order == CovOrder::kArma) type += "(1,1)";
    SCOPED_TRACE(type);
    test::ParseResult r = test::parse_step({"proc zorvel data=sleep seed=1", "class subject",
                                            "model reaction = days",
                                            "random intercept / subject=subject type=" + type});
    // A failed parse ends the test here, since the record read next would not hold the keyword's
    // code.
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.record("RANDOM").slot(30).value, row.code);
    ++keywords;
  }
  EXPECT_EQ(keywords, kCovTypeCount - 2);  // codes 23 and 30 have no keyword
  for (const DistributionRow& row : kDistributionRows) {
    SCOPED_TRACE(row.name);
    test::ParseResult r = test::parse_step(
        {"proc zorvel data=sleep seed=1", "model reaction = days / dist=" + std::string(row.name)});
    ASSERT_EQ(r.code, 0);
    // Slot 3 of the MODEL record holds the DIST= code, and slot 4, checked in the next loop, the
    // LINK= code.
    EXPECT_EQ(r.record("MODEL").slot(3).value, row.code);
  }
  for (const LinkRow& row : kLinkRows) {
    SCOPED_TRACE(row.name);
    test::ParseResult r = test::parse_step(
        {"proc zorvel data=sleep seed=1", "model reaction = days / link=" + std::string(row.name)});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.record("MODEL").slot(4).value, row.code);
  }
  // Every code the grammar stores in the slots of DIST=, LINK= and TYPE= has a row.
  std::ifstream grammar(ZYL_TEST_DATA "/../shell/grammar/zorvel.grammar");
  // A file that does not open would read as empty text and show up only as wrong counts further
  // down.
  ASSERT_TRUE(grammar.good());
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(grammar)), std::istreambuf_iterator<char>());
  // Picks out the places where the grammar stores a constant in one of the three slots; "{const 30
  // 3}" would be TYPE=UN. The blank after the slot number keeps slot 30 from being taken for slot
  // 3 and shuts out slots such as 33.
  const std::regex stored(R"(\{const (3|4|30) (\d+)\})");
  int32_t codes[3] = {0, 0, 0};
  // The iterator refers to both text and stored while it runs, so the two must be named objects
  // that outlive the loop.
  for (auto m = std::sregex_iterator(text.begin(), text.end(), stored); m != std::sregex_iterator(); ++m) {
    const int32_t slot = std::stoi((*m)[1].str()), code = std::stoi((*m)[2].str());
    const bool has_row = slot == 3 ? distribution_row(code) != nullptr
                         : slot == 4 ? link_row(code) != nullptr
                                     : cov_type_row(code) != nullptr;
    EXPECT_TRUE(has_row) << (*m)[0].str();
    ++codes[slot == 3 ? 0 : slot == 4 ? 1 : 2];
  }
  // These are counts of stores, not of distinct codes: storing one code at a second place in the
  // grammar would raise the number and fail here, even though the code has a row.
  EXPECT_EQ(codes[0], kDistributionCount);
  EXPECT_EQ(codes[1], kLinkCount);
  // Compared with the keywords counted above and not with kCovTypeCount, because the rows without
  // a keyword have no store in the grammar.
  EXPECT_EQ(codes[2], keywords);
}

// Stands for a callback set by someone else; the test compares only its address, so the 7 has no
// meaning.
int32_t other_action(GrammarDescriptor*, ParserToken*, const ActionRecord*) { return 7; }

TEST(EffectParser, InstallKeepsAnInstalledCallback) {
  // The zeroed context has no callback, so the first call fills in efp_action. The second call
  // finds one and leaves it alone. Both return 0, so the result does not tell a caller which of
  // the two happened.
  ParseContext ctx{};
  EXPECT_EQ(efp_install_action(&ctx), 0);
  EXPECT_EQ(ctx.action, &efp_action);
  ctx.action = &other_action;
  EXPECT_EQ(efp_install_action(&ctx), 0);
  EXPECT_EQ(ctx.action, &other_action);
}

}  // namespace
}  // namespace zyl
