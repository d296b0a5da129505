// The grammar generator: FIRST and FOLLOW sets and the LL(1) table of the textbook expression
// grammar against the hand computation (Aho, Lam, Sethi, Ullman, "Compilers", 2nd ed., Examples 4.30
// and 4.32), refused conflicts and unsound grammars, and the encoding of the tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/grammar_gen.h"

namespace zyl::host::grammar {
namespace {

// Written in the generator's own input language: # starts a comment line, quoted signs and <ID>
// are terminals, and an alternative with nothing in it derives the empty input. The rule for s is
// added to the textbook grammar and puts the end marker $$$ into FOLLOW of e.
const char kExpression[] = R"(
# E -> T E'   E' -> + T E' | e   T -> F T'   T' -> * F T' | e   F -> ( E ) | id
%tokens ID/50
%terminals '+' '*' '(' ')'
%end $$$
%start s
s : e $$$ ;
e : t ep ;
ep : '+' t ep | ;
t : f tp ;
tp : '*' f tp | ;
f : '(' e ')' | <ID> ;
)";

// Keeps the result of each stage, so that a test can look at the sets and the tables as well as
// the messages. The tables are meant to be read only when ok is true; d is filled in for refused
// grammars too.
struct Built {
  Grammar g;
  Analysis a;
  Tables t;
  Diagnostics d;
  bool ok = false;
};

// Runs the generator's stages in their fixed order. A grammar that could not be read is not
// analysed, and ok ends up true only if both reading and building the tables succeeded.
Built build(const std::string& source) {
  Built b;
  b.ok = read_grammar(source, b.g, b.d);
  if (b.ok) {
    b.a = analyse(b.g);
    b.ok = build_tables(b.g, b.a, b.t, b.d);
  }
  return b;
}

std::set<std::string> names(const Grammar& g, const std::set<int>& terminals) {
  std::set<std::string> out;
  // Terminals are numbered from 1, so number t has its name at index t - 1; the sets hold numbers,
  // and names make failures readable.
  for (int t : terminals) out.insert(g.terminals[static_cast<size_t>(t - 1)]);
  return out;
}

int nonterminal(const Grammar& g, const std::string& name) {
  for (size_t i = 0; i < g.nonterminals.size(); ++i)
    if (g.nonterminals[i] == name) return static_cast<int>(i);
  // Nonterminals count from 0 here, unlike terminals, so -1 and not 0 stands for an unknown name.
  return -1;
}

TEST(GrammarGen, FirstAndFollowOfTheExpressionGrammar) {
  Built b = build(kExpression);
  ASSERT_TRUE(b.ok) << (b.d.errors.empty() ? "" : b.d.errors[0]);
  // The sets do not contain the empty string; nullable carries that separately. As an example,
  // FOLLOW of tp is FOLLOW of t, which is + from the start of ep, plus ) and $$$ from FOLLOW of e
  // because ep can be empty.
  const struct {
    const char* nt;
    std::set<std::string> first;
    bool nullable;
    std::set<std::string> follow;
  } expected[] = {
      {"e", {"(", "ID"}, false, {")", "$$$"}},
      {"ep", {"+"}, true, {")", "$$$"}},
      {"t", {"(", "ID"}, false, {"+", ")", "$$$"}},
      {"tp", {"*"}, true, {"+", ")", "$$$"}},
      {"f", {"(", "ID"}, false, {"+", "*", ")", "$$$"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.nt);
    int n = nonterminal(b.g, e.nt);
    ASSERT_GE(n, 0);
    EXPECT_EQ(names(b.g, b.a.first[static_cast<size_t>(n)]), e.first);
    EXPECT_EQ(b.a.nullable[static_cast<size_t>(n)], e.nullable);
    EXPECT_EQ(names(b.g, b.a.follow[static_cast<size_t>(n)]), e.follow);
  }
}

// The alternative the tables choose, read back the way the host parser reads them.
std::string chosen(const Built& b, const GrammarDescriptor& d, const std::string& nt, const std::string& terminal) {
  int n = nonterminal(b.g, nt);
  int t = 0;
  for (size_t i = 0; i < b.g.terminals.size(); ++i)
    if (b.g.terminals[i] == terminal) t = static_cast<int>(i) + 1;
  // The rows of all nonterminals lie in one array; a cell is the row's start plus the terminal's
  // number. An index past the last entry means an error, so rows need not be filled to their full
  // width.
  int at = d.i16(kTabRowStart)[n] + t;
  if (at > d.parse_table_last) return "error";
  int v = d.i16(kTabParse)[at];
  // A cell within the array may belong to another nonterminal's row, so the entry counts only if
  // the alternative it names has n as its left side. Alternatives are numbered from 1 in the
  // table, hence v - 1.
  if (v <= 0 || d.i16(kTabLhs)[v - 1] != n) return "error";
  const int16_t* rhs = d.i16(kTabRhs) + d.i16(kTabRhsOffset)[v - 1];
  std::string out;
  // The right side is stored as a count followed by its symbols in reverse, so reading from the
  // end gives them in the order of the grammar.
  for (int i = rhs[0]; i >= 1; --i) {
    int s = rhs[i];
    // Negative entries are actions, which take no input and have no place in the textbook table.
    if (s < 0) continue;
    out += (out.empty() ? "" : " ") +
           (s <= b.g.terminal_count() ? b.g.terminals[static_cast<size_t>(s - 1)]
                                      : b.g.nonterminals[static_cast<size_t>(s - d.first_nonterminal)]);
  }
  // An empty right side is shown as e, the textbook's sign for the empty string and not the
  // nonterminal of that name.
  return out.empty() ? "e" : out;
}

TEST(GrammarGen, ParseTableOfTheExpressionGrammar) {
  Built b = build(kExpression);
  ASSERT_TRUE(b.ok);
  GrammarDescriptor d = descriptor_of(b.t);
  // Rows and columns of the textbook table; "error" marks an empty entry.
  const std::vector<std::string> columns = {"ID", "+", "*", "(", ")", "$$$"};
  // Empty alternatives are chosen on the FOLLOW set: tp on + gives e, since + can come after a t,
  // while tp on * goes on with another factor.
  const std::map<std::string, std::vector<std::string>> table = {
      {"e", {"t ep", "error", "error", "t ep", "error", "error"}},
      {"ep", {"error", "+ t ep", "error", "error", "e", "e"}},
      {"t", {"f tp", "error", "error", "f tp", "error", "error"}},
      {"tp", {"error", "e", "* f tp", "error", "e", "e"}},
      {"f", {"ID", "error", "error", "( e )", "error", "error"}},
  };
  for (const auto& [nt, row] : table)
    for (size_t c = 0; c < columns.size(); ++c)
      EXPECT_EQ(chosen(b, d, nt, columns[c]), row[c]) << nt << " on " << columns[c];

  // Repair phrases: the shortest input each nonterminal derives.
  auto phrase = [&](const std::string& nt) {
    int n = nonterminal(b.g, nt);
    // A phrase is stored as its length and then its terminals in reading order, not reversed as
    // the right sides are.
    const int16_t* p = d.i16(kTabPhrases) + d.i16(kTabPhraseOffset)[n];
    std::string out;
    for (int i = 1; i <= p[0]; ++i) out += (i > 1 ? " " : "") + b.g.terminals[static_cast<size_t>(p[i] - 1)];
    return out;
  };
  // Traced: s needs e and $$$, e goes through t and f to ID, and tp and ep are left empty. ID is
  // preferred to the bracketed form because it is shorter.
  EXPECT_EQ(phrase("s"), "ID $$$");
  EXPECT_EQ(phrase("e"), "ID");
  EXPECT_EQ(phrase("ep"), "");
  EXPECT_EQ(phrase("f"), "ID");
}

TEST(GrammarGen, RefusesConflictsAndNamesThem) {
  const std::string head = "%terminals X Y Z '+'\n%end $$$\n";
  // In the left-recursive case both alternatives of e can begin with X, so a conflict is reported
  // as well as the recursion. With an empty alternative the clash is between X in FIRST and X in
  // FOLLOW of a.
  const struct {
    const char* name;
    const char* rules;
    std::vector<std::string> messages;
  } cases[] = {
      {"two alternatives begin alike", "s : a $$$ ; a : X b | X c ; b : Y ; c : Z ;",
       {"LL(1) conflict in a on X: alternative at line 3 (a : X b) and alternative at line 3 (a : X c)"}},
      {"an empty alternative against what follows", "s : a X $$$ ; a : X | ;",
       {"LL(1) conflict in a on X: alternative at line 3 (a : X) and alternative at line 3 (a : (empty))"}},
      {"left recursion", "s : e $$$ ;\ne : e '+' X\n  | X ;",
       {"LL(1) conflict in e on X", "nonterminal e is left-recursive"}},
      {"two nonterminals deriving the same", "s : a $$$ ; a : b | c ; b : X ; c : X ;",
       {"LL(1) conflict in a on X: alternative at line 3 (a : b) and alternative at line 3 (a : c)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(head + c.rules);
    EXPECT_FALSE(b.ok);
    for (const auto& m : c.messages) {
      bool found = false;
      // Each expected text has to occur within some error; further errors and their order are not
      // checked.
      for (const auto& e : b.d.errors) found = found || e.find(m) != std::string::npos;
      EXPECT_TRUE(found) << "missing: " << m << (b.d.errors.empty() ? "" : "\nfirst: " + b.d.errors[0]);
    }
  }
}

TEST(GrammarGen, RefusesUnsoundGrammars) {
  // Covers undefined or repeated names, a nonterminal that can never finish (a : X a), a missing
  // semicolon or end marker, and actions with an unknown name, too few arguments or an argument
  // out of range.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"%terminals X\n%end $$$\ns : FOO $$$ ;", "line 3: unknown terminal FOO"},
      {"%terminals X\n%end $$$\ns : a $$$ ;", "line 3: nonterminal a has no rule"},
      {"%terminals X\n%end $$$\ns : a $$$ ; a : X a ;", "nonterminal a derives no input"},
      {"%terminals X\n%end $$$\ns : X $$$", "the rule for s is not closed by ';'"},
      {"%terminals X\n%end $$$\ns : {flag} X $$$ ;", "action 'flag' takes 1 argument(s)"},
      {"%terminals X\n%end $$$\ns : {frob 1} X $$$ ;", "unknown action 'frob'"},
      {"%terminals X\n%end $$$\ns : {flag 99999} X $$$ ;", "bad argument '99999' of action 'flag'"},
      {"%terminals X\ns : X ;", "the grammar has no end marker (%end)"},
      {"%terminals X X\n%end $$$\ns : X $$$ ;", "line 1: terminal X listed twice"},
      {"%terminals X\n%end $$$\ns : X $$$ ;\ns : X X $$$ ;", "rules for s are given twice"},
      {"%terminals X\n%end $$$\ns : <NAMEX> $$$ ;", "unknown token class <NAMEX>"},
      {"%terminals X\n%end $$$\n%start q\ns : X $$$ ;", "the start symbol q has no rule"},
      {"%terminals X\n%end $$$\ns : X $$$ ; ? ", "unexpected character '?'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Built b = build(c.source);
    EXPECT_FALSE(b.ok);
    bool found = false;
    for (const auto& e : b.d.errors) found = found || e.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << (b.d.errors.empty() ? "no error" : b.d.errors[0]);
  }
  // A rule nothing reaches is kept, with a warning.
  Built b = build("%terminals X\n%end $$$\ns : X $$$ ; lost : X ;");
  // Unlike the cases above, this one still yields tables, so an unused rule does not stop a build.
  EXPECT_TRUE(b.ok);
  ASSERT_EQ(b.d.warnings.size(), 1u);
  EXPECT_EQ(b.d.warnings[0], "nonterminal lost is not reachable from s");
}

TEST(GrammarGen, TableEncoding) {
  Built b = build(
      "%tokens ENDJB NAMEX/50\n%terminals '=' ACC$ BY\n%end $$$\n"
      "s : BY {flag 3} <NAMEX> {list 2 vars} {flag 3} {proc} s2 <ENDJB> $$$ ;\n"
      "s2 : '=' ACC$ | ;\n");
  ASSERT_TRUE(b.ok) << (b.d.errors.empty() ? "" : b.d.errors[0]);
  const Tables& t = b.t;
  EXPECT_EQ(t.header[0], 1);
  EXPECT_EQ(t.header[1], 7);  // six terminals
  EXPECT_EQ(t.header[2], 6);
  EXPECT_EQ(t.header[3], static_cast<int16_t>(t.parse.size() - 1));
  EXPECT_EQ(t.limits[0], 127);
  EXPECT_EQ(t.limits[1], 63);
  EXPECT_EQ(t.limits[2], static_cast<int16_t>(t.phrases.size()));
  EXPECT_EQ(t.token_class_count, 2);
  // Names: a length byte, then the upper-case spelling.
  EXPECT_EQ(std::string(t.names.begin(), t.names.end()),
            std::string("\x05" "ENDJB\x05" "NAMEX\x01=\x04" "ACC$\x02" "BY\x03$$$"));
  // Each offset is the one before plus the name's length byte and letters: 0, then 6 and 12 after
  // the two names of five letters, 14 after =, 19 after ACC$ and 22 after BY.
  EXPECT_EQ(t.name_offset, (std::vector<int16_t>{0, 6, 12, 14, 19, 22}));
  EXPECT_EQ(t.number, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
  // Tokens without a number get 10, NAMEX takes the 50 given after its slash, and the end marker
  // has 127.
  EXPECT_EQ(t.classes, (std::vector<uint8_t>{10, 50, 10, 10, 10, 127}));
  EXPECT_EQ(t.term_bytes, (std::vector<uint8_t>{kRoleTokenClass, kRoleTokenClass, kRolePunctuation, kRoleKeyword,
                                                kRoleKeyword, kRoleEndMarker, 5, 5, 1, 3, 2, 3}));
  // The same action twice is one action; an action without arguments has none.
  EXPECT_EQ(t.action_kind, (std::vector<int16_t>{kActFlag, kActList, kActContinueProc}));
  // Each entry is the place in args where the action's arguments start, with -1 for none. There
  // the count comes first: 1, 3 for flag 3, then 2, 2, 3 for list 2 vars, where vars is stored as
  // 3.
  EXPECT_EQ(t.action_args, (std::vector<int16_t>{0, 2, -1}));
  EXPECT_EQ(t.args, (std::vector<int16_t>{1, 3, 2, 2, 3}));
  // The first alternative, its symbols reversed behind their count.
  EXPECT_EQ(t.rhs_offset[0], 0);
  // Nine symbols, last one first: $$$ is 6, ENDJB 1, s2 8, then the actions proc -3, flag -1 and
  // list -2, NAMEX 2, flag again -1, and BY 5. Nonterminals follow the six terminals, so s is 7
  // and s2 is 8.
  EXPECT_EQ(std::vector<int16_t>(t.rhs.begin(), t.rhs.begin() + 10),
            (std::vector<int16_t>{9, 6, 1, 8, -3, -1, -2, 2, -1, 5}));
  // Alternative 0 belongs to s, and the next two, one of them empty, to s2.
  EXPECT_EQ(t.lhs, (std::vector<int16_t>{0, 1, 1}));
}

// A file that cannot be opened gives an empty string, so the searches in the test below fail
// rather than crash.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GrammarGen, ProgramWritesTablesOrRefusesWithoutOutput) {
  // The process number in the name keeps test runs that go on at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("zyl-gg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string program = std::string(ZYL_BINARY_DIR) + "/grammar_gen";
  auto run = [&](const std::string& source) {
    // The stream is a temporary and is closed at the end of this statement, so the text is on disk
    // before the program starts.
    std::ofstream(dir / "g.grammar") << source;
    // Removes the output of an earlier run, so that an out.cpp found afterwards was written by
    // this one; a missing file is no error here.
    std::filesystem::remove(dir / "out.cpp");
    std::string cmd = program + " " + (dir / "g.grammar").string() + " " + (dir / "out.cpp").string() +
                      " g_test 2> " + (dir / "err.txt").string();
    return std::system(cmd.c_str());
  };
  EXPECT_NE(run("%terminals X Y\n%end $$$\ns : a $$$ ; a : X Y | X ;"), 0);
  EXPECT_NE(read_file(dir / "err.txt").find("error: LL(1) conflict in a on X"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));

  EXPECT_EQ(run(kExpression), 0);
  std::string out = read_file(dir / "out.cpp");
  // The third argument of the program becomes the name of the generated constant.
  EXPECT_NE(out.find("const GeneratedGrammar g_test = {"), std::string::npos);
  // The expression grammar has six terminals as well (ID, four signs and $$$), so its header
  // starts like the one in the encoding test.
  EXPECT_NE(out.find("{1, 7, 6, "), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zyl::host::grammar
