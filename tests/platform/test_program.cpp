/*
 * Checks how program text is split into an ordered list of items, and how macro references in a
 * text are replaced. Most tests pass a short source to read_program and compare the kind, line,
 * statements and message of the items it returns. Faulty input is expected to come back as items
 * carrying a message, and text that cannot be read further ends the list with an Error item.
 * Expansion is a separate step: the reader leaves references as written, and expand_macros
 * resolves them through a lookup that the caller supplies. A last test feeds both functions random
 * mixtures of the language's delimiters and keywords.
 */
#include "platform/program.h"

#include <gtest/gtest.h>

#include <map>

namespace zyl::host {
namespace {

std::vector<std::string> texts(const ProgramItem& it) {
  std::vector<std::string> r;
  for (const Statement& s : it.statements) r.push_back(s.text);
  return r;
}

using Texts = std::vector<std::string>;

// Three ways to end a step are covered: run or quit, the next proc, and the end of the text. Just
// the first sets ended_by_run, and the closing word is not kept among the statements.
TEST(Program, StepsWithRunQuitAndMissingRun) {
  const char* src =
      "proc zorvel data=work.a nmc=10;\n"
      "  class g;\n"
      "  model y = x;\n"
      "run;\n"
      "proc Kestran;\n"
      "  model y;\n"
      "quit;\n"
      "proc zorvel;\n"
      "  model z = w;\n"
      "proc kestran;\n"
      "  model q";  // ends without run; and without a final ';'
  auto items = read_program(src);
  ASSERT_EQ(items.size(), 4u);
  for (const auto& it : items) EXPECT_EQ(it.kind, ItemKind::Step);
  // Procedure names come back in upper case whatever their spelling, while options and statement
  // texts keep the case of the source.
  EXPECT_EQ(items[0].proc, "ZORVEL");
  EXPECT_EQ(items[0].options, "data=work.a nmc=10");
  EXPECT_EQ(texts(items[0]), (Texts{"proc zorvel data=work.a nmc=10", "class g", "model y = x"}));
  EXPECT_EQ(items[0].line, 1);
  EXPECT_EQ(items[0].statements[2].line, 3);
  EXPECT_TRUE(items[0].ended_by_run);
  EXPECT_EQ(items[1].proc, "KESTRAN");
  EXPECT_EQ(items[1].options, "");
  EXPECT_TRUE(items[1].ended_by_run);
  EXPECT_EQ(items[1].line, 5);
  EXPECT_EQ(texts(items[2]), (Texts{"proc zorvel", "model z = w"}));
  EXPECT_FALSE(items[2].ended_by_run);
  EXPECT_EQ(texts(items[3]), (Texts{"proc kestran", "model q"}));
  EXPECT_FALSE(items[3].ended_by_run);
  EXPECT_EQ(items[3].statements[1].line, 11);
}

// Every byte of a statement maps to its line and column in the file, across line breaks and comments;
// columns count characters, not bytes.
TEST(Program, StatementPositionsFollowTheFile) {
  const char* src =
      "\xEF\xBB\xBFproc zorvel data=a;\n"
      "  model y /* a\n comment */ =\n"
      "\tx \xC3\xA9t;\n"
      "run;";
  auto items = read_program(src);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].kind, ItemKind::Step);  // the byte order mark is not part of the first word
  const Statement& proc = items[0].statements[0];
  // The extra entry is the position just after the last byte, so an error at the end of a
  // statement has a place too. Here the text has 18 bytes, and entry 18 is column 19.
  ASSERT_EQ(proc.where.size(), proc.text.size() + 1);
  EXPECT_EQ(proc.where[0].line, 1);
  EXPECT_EQ(proc.where[0].column, 1);
  EXPECT_EQ(proc.where.back().column, 19);  // where the ';' is
  const Statement& model = items[0].statements[1];
  // The comment, though it spans a line break, leaves one blank; with the blanks on either side
  // that makes three before the equals sign. The line break and the tab after it stay in the text,
  // which is why the offsets below run on across lines.
  ASSERT_EQ(model.text, "model y   =\n\tx \xC3\xA9t");
  ASSERT_EQ(model.where.size(), model.text.size() + 1);
  struct Case {
    size_t offset;
    int line, column;
  };
  const Case cases[] = {
      {0, 2, 3},   // model
      {6, 2, 9},   // y
      {8, 2, 11},  // the comment's blank
      {10, 3, 13},  // =
      {12, 4, 1},  // the tab
      {13, 4, 2},  // x
      {15, 4, 4},  // the first byte of the e with an accent
      {16, 4, 4},  // its second byte
      {17, 4, 5},  // t
      {18, 4, 6},  // just after the statement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(model.where[c.offset].line, c.line);
    EXPECT_EQ(model.where[c.offset].column, c.column);
  }
  EXPECT_EQ(model.line, 2);
}

// A star comment runs to its first semicolon, so the run; after "proc notastep;" is a statement of
// its own and yields no item. The apostrophe in "it's" must not open a quoted string, and a block
// comment inside a star comment hides its semicolon.
TEST(Program, CommentsAreRemoved) {
  const char* src =
      "/* header\n comment; proc no; */\n"
      "* proc notastep; run;\n"
      "%* macro comment; \n"
      "proc zorvel; /* run; */\n"
      "  model y=/*inline*/x;\n"
      "  * it's a statement comment; \n"
      "  * a /* ; */ still comment;\n"
      "run;";
  auto items = read_program(src);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].proc, "ZORVEL");
  EXPECT_EQ(items[0].line, 5);
  // The inline comment becomes a blank rather than nothing, so the words on its two sides cannot
  // join.
  EXPECT_EQ(texts(items[0]), (Texts{"proc zorvel", "model y= x"}));
  EXPECT_TRUE(items[0].ended_by_run);
}

// Inside quotes neither a semicolon nor a comment opener has a meaning. A doubled quote stays
// doubled in the statement text, unlike in a libname folder, where 'it''s' becomes it's.
TEST(Program, SemicolonsInsideQuotes) {
  const char* src =
      "proc zorvel;\n"
      "  title 'a;b';\n"
      "  note \"c;d\" 'it''s;';\n"
      "  label x=\"/* not a comment; */\";\n"
      "run;";
  auto items = read_program(src);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(texts(items[0]),
            (Texts{"proc zorvel", "title 'a;b'", "note \"c;d\" 'it''s;'", "label x=\"/* not a comment; */\""}));
}

// A malformed statement still gives one Libname item: its name and dir stay empty and its message
// holds the error. An empty message therefore marks success. The last case has a name of 33
// letters.
TEST(Program, Libname) {
  struct Case {
    const char* src;
    std::string name, dir, message;  // message: a part of the expected error
  };
  const Case cases[] = {
      {"libname mylib '/tmp/data';", "MYLIB", "/tmp/data", ""},
      {"LIBNAME In \"dir with ; semicolon\" ;", "IN", "dir with ; semicolon", ""},
      {"libname q 'it''s';", "Q", "it's", ""},
      {"libname;", "", "", "needs a library name and a quoted folder"},
      {"libname x /tmp;", "", "", "needs a library name and a quoted folder"},
      {"libname 1x '/a';", "", "", "needs a library name"},
      {"libname x '/tmp' access=readonly;", "", "", "has text after the folder"},
      {"libname x '';", "", "", "names an empty folder"},
      {"libname abcdefghijabcdefghijabcdefghijabc '/a';", "", "", "is not a valid name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto items = read_program(c.src);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ItemKind::Libname);
    EXPECT_EQ(items[0].line, 1);
    EXPECT_EQ(items[0].name, c.name);
    EXPECT_EQ(items[0].dir, c.dir);
    if (c.message.empty()) {
      EXPECT_EQ(items[0].message, "");
    } else {
      // Finding the prefix at position 0 proves that the message starts with it; the case's own
      // text may be anywhere after it.
      EXPECT_EQ(items[0].message.rfind("ERROR: ", 0), 0u) << items[0].message;
      EXPECT_NE(items[0].message.find(c.message), std::string::npos) << items[0].message;
    }
  }
}

TEST(Program, PutKeepsReferencesForExpansion) {
  auto items = read_program("%put &x and &y.z;\n%PUT   hello  ;");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ItemKind::Put);
  // Blanks around the text are dropped, but the references stay, so their values can be looked up
  // when the item is carried out and not when the program is read.
  EXPECT_EQ(items[0].text, "&x and &y.z");
  EXPECT_EQ(items[1].text, "hello");
  EXPECT_EQ(items[1].line, 2);
}

TEST(Program, StepEndsAtOtherTopLevelStatements) {
  const char* src =
      "proc zorvel; model y=x;\n"
      "%put &syserr;\n"
      "proc kestran; model y;\n"
      "libname a '/x';\n"
      "proc zorvel; model y;\n"
      "data out; set in; y = 1;\n"
      "run;\n"
      "run; quit;\n"
      "options nodate;\n"
      "; ;\n";
  auto items = read_program(src);
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].kind, ItemKind::Step);
  EXPECT_FALSE(items[0].ended_by_run);
  EXPECT_EQ(items[1].kind, ItemKind::Put);
  EXPECT_EQ(items[2].kind, ItemKind::Step);
  EXPECT_EQ(items[3].kind, ItemKind::Libname);
  EXPECT_EQ(items[3].name, "A");
  EXPECT_EQ(items[4].kind, ItemKind::Step);
  EXPECT_EQ(texts(items[4]), (Texts{"proc zorvel", "model y"}));
  // The DATA step is skipped as one item, up to its run;.
  EXPECT_EQ(items[5].kind, ItemKind::Unsupported);
  EXPECT_EQ(items[5].line, 6);
  EXPECT_EQ(texts(items[5]), (Texts{"data out", "set in", "y = 1"}));
  EXPECT_NE(items[5].message.find("DATA step on line 6 is not supported"), std::string::npos);
  EXPECT_EQ(items[6].kind, ItemKind::Unsupported);
  EXPECT_EQ(items[6].message, "ERROR: The OPTIONS statement on line 9 is not supported by stathost.");
}

TEST(Program, ProcWithoutName) {
  auto items = read_program("proc; model y; run; proc zorvel; run;");
  // The nameless step is taken whole, up to its run;, so its model statement does not become an
  // item and the next proc is read normally.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ItemKind::Unsupported);
  EXPECT_NE(items[0].message.find("no procedure name"), std::string::npos);
  EXPECT_EQ(items[1].kind, ItemKind::Step);
}

// An unclosed quote or comment swallows the rest of the text, so the step being read is dropped
// and named in the error rather than returned half read. Steps already finished stay: in the first
// case A remains and B becomes the Error item, two items in all.
TEST(Program, BrokenTextStopsWithAnError) {
  struct Case {
    const char* src;
    size_t steps_before;
    std::string message;
  };
  const Case cases[] = {
      {"proc a; run;\nproc b;\n title 'open;\nrun;", 1,
       "ERROR: The quoted string that starts on line 3 is not closed. The B step that starts on line 2 is not run."},
      {"proc a;\n/* no end; run;", 0,
       "ERROR: The comment that starts on line 2 is not closed. The A step that starts on line 1 is not run."},
      {"* comment /* open ;", 0, "ERROR: The comment that starts on line 1 is not closed."},
      {"%put \"x;", 0, "ERROR: The quoted string that starts on line 1 is not closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto items = read_program(c.src);
    ASSERT_EQ(items.size(), c.steps_before + 1);
    for (size_t i = 0; i < c.steps_before; ++i) EXPECT_EQ(items[i].kind, ItemKind::Step);
    EXPECT_EQ(items.back().kind, ItemKind::Error);
    EXPECT_EQ(items.back().message, c.message);
  }
}

TEST(Program, EmptyAndCommentOnly) {
  EXPECT_TRUE(read_program("").empty());
  EXPECT_TRUE(read_program("  \n/* x */ * y;\n run; quit;").empty());
}

TEST(Macros, Expansion) {
  // The keys are in upper case because the lookup receives the name that way: &x and &X both ask
  // for X.
  std::map<std::string, std::string> vars = {{"X", "1"}, {"Y", "two"}, {"EMPTY", ""}};
  // An empty optional means an unknown name, which stays in the text with a warning; an empty
  // string is a value and replaces the reference, as in "a&empty.b". The capture is by reference,
  // so the Z added at the end is seen.
  MacroLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> warnings;
  };
  // One dot after a resolved name ends it and is dropped, so "&X..csv" keeps just its second dot.
  // An unresolved reference keeps its dot. An ampersand before a blank, a digit or the end is
  // plain text and gives no warning.
  const Case cases[] = {
      {"&x and &y.z", "1 and twoz", {}},
      {"&X..csv", "1.csv", {}},
      {"a&empty.b", "ab", {}},
      {"&nope. stays", "&nope. stays", {"WARNING: Apparent symbolic reference NOPE not resolved."}},
      {"&x&nope", "1&nope", {"WARNING: Apparent symbolic reference NOPE not resolved."}},
      {"R&D & co &1 &", "R&D & co &1 &", {"WARNING: Apparent symbolic reference D not resolved."}},
      {"no refs", "no refs", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MacroExpansion e = expand_macros(c.in, lookup);
    EXPECT_EQ(e.text, c.out);
    EXPECT_EQ(e.warnings, c.warnings);
  }
  // Values are not rescanned.
  vars["Z"] = "&x";
  EXPECT_EQ(expand_macros("&z", lookup).text, "&x");
}

}  // namespace
}  // namespace zyl::host

namespace zyl::host {
namespace {

TEST(Program, RandomTextNeverBreaksTheReader) {
  const char* pieces[] = {"proc ", "run", "quit", ";", "'", "\"", "/*", "*/", "*", "%put ", "libname ",
                          "data ", "x", " ", "\n", "&a.", "''", "%*"};
  // The fixed start value makes each run test the same 5000 texts. It must not be zero, since
  // these shifts and exclusive ors would then give zero for ever.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    // A text has 0 to 24 pieces, so the empty program occurs as well.
    size_t len = next() % 25;
    for (size_t i = 0; i < len; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    auto items = read_program(text);
    for (size_t i = 0; i < items.size(); ++i) {
      const ProgramItem& it = items[i];
      EXPECT_GE(it.line, 1) << text;
      if (it.kind == ItemKind::Error) {
        // Nothing may follow an Error item, because reading stops there.
        EXPECT_EQ(i + 1, items.size()) << text;
      }
      if (it.kind == ItemKind::Unsupported || it.kind == ItemKind::Error) {
        EXPECT_FALSE(it.message.empty()) << text;
      }
      if (it.kind == ItemKind::Step) {
        EXPECT_FALSE(it.proc.empty()) << text;
      }
    }
    (void)expand_macros(text, [](std::string_view) { return std::optional<std::string>("v"); });
  }
}

}  // namespace
}  // namespace zyl::host
