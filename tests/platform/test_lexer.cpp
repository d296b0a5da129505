// The host parser's lexer: the token classes of a statement's text and the problems it refuses.
#include <gtest/gtest.h>

#include "platform/lexer.h"

namespace zyl::host {
namespace {

std::string kind_of(LexKind k) {
  switch (k) {
    case LexKind::name: return "name";
    case LexKind::quoted: return "qs";
    case LexKind::integer: return "int";
    case LexKind::number: return "nbr";
    case LexKind::compound: return "compound";
    case LexKind::format: return "fmt";
    case LexKind::date: return "date";
    case LexKind::time: return "time";
    case LexKind::datetime: return "datetime";
    case LexKind::missing: return "missing";
    case LexKind::punct: return "punct";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks its label.
  return "?";
}

// "kind:value" per token; names literals show as "literal:value".
std::vector<std::string> tokens(std::string_view text) {
  std::vector<LexToken> out;
  LexError err;
  // This must be an EXPECT: gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(lex_statement(text, out, err)) << err.text;
  std::vector<std::string> shown;
  for (const auto& t : out) {
    if (t.kind == LexKind::punct) {
      // Signs are shown bare, without a kind, so the expected lists below read like the statement
      // itself.
      shown.push_back(std::string(1, t.punct));
    } else {
      shown.push_back((t.name_literal ? std::string("literal") : kind_of(t.kind)) + ":" + t.value);
    }
  }
  return shown;
}

// Pairs that look alike are set side by side: a quoted text against a name literal, "work.sleep"
// against "best12.", and a lone '.' against the number ".5". Values have their quotes removed and
// doubled quotes made single, so 'it''s' gives it's.
TEST(Lexer, TokenClasses) {
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"model y = a*b", {"name:model", "name:y", "=", "name:a", "*", "name:b"}},
      {"  \t\r\n ", {}},
      {"nmc=1000 alpha=0.05 inf=1e12 x=.5 y=2.", {"name:nmc", "=", "int:1000", "name:alpha", "=", "nbr:0.05", "name:inf",
                                                 "=", "nbr:1e12", "name:x", "=", "nbr:.5", "name:y", "=", "nbr:2."}},
      // A sign right before a digit belongs to the number; between names '-' is an operator.
      {"seed=-5 inf=+1E-3 x1-x5 a--c", {"name:seed", "=", "int:-5", "name:inf", "=", "nbr:+1E-3", "name:x1", "-",
                                        "name:x5", "name:a", "-", "-", "name:c"}},
      {"estimate 'c' a 1 -1 -.5", {"name:estimate", "qs:c", "name:a", "int:1", "int:-1", "nbr:-.5"}},
      {"'it''s' \"say \"\"hi\"\"\"", {"qs:it's", "qs:say \"hi\""}},
      {"'my var'n 'x'N", {"literal:my var", "literal:x"}},
      {"'01jan2020'd '10:30't '01jan2020:10:30'dt", {"date:01jan2020", "time:10:30", "datetime:01jan2020:10:30"}},
      {"data=work.sleep out=Lib_1.x2", {"name:data", "=", "compound:work.sleep", "name:out", "=", "compound:Lib_1.x2"}},
      {"best12. $8. date9.2", {"fmt:best12.", "fmt:$8.", "fmt:date9.2"}},
      {". .A ._ .z", {"missing:.", "missing:.A", "missing:._", "missing:.z"}},
      {"( ) * + , - / : = @ |", {"(", ")", "*", "+", ",", "-", "/", ":", "=", "@", "|"}},
      {"abc: _numeric_ a@2", {"name:abc", ":", "name:_numeric_", "name:a", "@", "int:2"}},
      {std::string(32, 'n'), {"name:" + std::string(32, 'n')}},
      {"'\xE4\xB8\xAD\xE6\x96\x87'", {"qs:\xE4\xB8\xAD\xE6\x96\x87"}},
  };
  for (const auto& c : cases) {
    // The cases contain tabs, line ends and raw UTF-8 bytes, which are escaped where needed before
    // they reach the test log.
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(tokens(c.text), c.tokens);
  }
  std::vector<LexToken> out;
  LexError err;
  ASSERT_TRUE(lex_statement("  x  'q'", out, err));
  // Columns count from 1: two blanks put x in column 3, and two more put the quote in column 6.
  EXPECT_EQ(out[0].column, 3u);
  EXPECT_EQ(out[1].column, 6u);
  // The text field keeps the quotes that the value field drops.
  EXPECT_EQ(out[1].text, "'q'");
  ASSERT_TRUE(lex_statement("n=-2.5e1", out, err));
  // Index 2 is the number after n and '=', which also shows that the two tokens of the call before
  // were cleared from the vector.
  EXPECT_EQ(out[2].number, -25.0);
}

// The column is where the offending piece starts, which need not be the start of a word: in
// "lib.a.b" it is the second dot, column 6, and in "'x'q" the letter behind the closing quote,
// column 4.
TEST(Lexer, Problems) {
  const struct {
    std::string text;
    // A whole UTF-8 character that has no place in a statement is a bad character; bytes that form
    // no character are bad encoding. An empty name literal is reported under long_name, as is a
    // name of 33 characters, one more than the longest name accepted above.
    LexProblem problem;
    size_t column;
    // The piece as a message would show it. Long names and numbers are cut to 40 characters and
    // "...", so 10000 b's show as 40. An overlong quoted text shows its quote and 19 characters,
    // with no dots.
    std::string shown;
  } cases[] = {
      {"ref='abc", LexProblem::unclosed_quote, 5, "'abc"},
      {"x = \"", LexProblem::unclosed_quote, 5, "\""},
      {"class " + std::string(33, 'a'), LexProblem::long_name, 7, std::string(33, 'a').substr(0, 40)},
      {"x " + std::string(10000, 'b'), LexProblem::long_name, 3, std::string(40, 'b') + "..."},
      {"a ? b", LexProblem::bad_character, 3, "?"},  // "<" became a relation sign
      {"a; b", LexProblem::bad_character, 2, ";"},
      {std::string("a \x01 b"), LexProblem::bad_character, 3, "\\x01"},
      {std::string("a \0 b", 5), LexProblem::bad_character, 3, "\\x00"},
      {"x \xC3\xA4", LexProblem::bad_character, 3, "\xC3\xA4"},  // a whole character, shown as it is
      {"x \xE2\x80\x99" "a", LexProblem::bad_character, 3, "\xE2\x80\x99"},
      {"x \xFF" "a", LexProblem::bad_encoding, 3, "\\xFF"},
      {"x \xC3(", LexProblem::bad_encoding, 3, "\\xC3"},
      {"n=1e999", LexProblem::bad_number, 3, "1e999"},
      {"n=12abc", LexProblem::bad_number, 3, "12abc"},
      {"n=1.2.3", LexProblem::bad_number, 3, "1.2.3"},
      {"n=0x10", LexProblem::bad_number, 3, "0x10"},
      {"n=" + std::string(70, '9'), LexProblem::bad_number, 3, std::string(40, '9') + "..."},
      {"x='" + std::string(32768, 'q') + "'", LexProblem::long_text, 3, "'" + std::string(19, 'q')},
      {"''n", LexProblem::long_name, 1, "''n"},
      {"'x'q", LexProblem::bad_character, 4, "q"},
      {".ab", LexProblem::bad_character, 1, ".ab"},
      {"lib.a.b", LexProblem::bad_character, 6, "."},
      {"$x", LexProblem::bad_character, 1, "$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::vector<LexToken> out;
    LexError err;
    EXPECT_FALSE(lex_statement(c.text, out, err));
    EXPECT_EQ(err.problem, c.problem);
    EXPECT_EQ(err.column, c.column);
    EXPECT_EQ(err.text, c.shown);
  }
}

TEST(Lexer, PrintableText) {
  EXPECT_EQ(printable("abc"), "abc");
  // The length 4 is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(printable(std::string("a\0b\xff", 4)), "a\\x00b\\xFF");
  EXPECT_EQ(printable("abcdef", 3), "abc...");
  // Valid UTF-8 stays as characters (one each toward the limit); broken sequences, overlong forms,
  // surrogates and C1 controls are escaped.
  EXPECT_EQ(printable("caf\xC3\xA9 \xE2\x80\x99"), "caf\xC3\xA9 \xE2\x80\x99");
  // The limit counts characters, not bytes: two characters of three bytes each fit in a limit of
  // 2, and the x after them is cut.
  EXPECT_EQ(printable("\xE4\xB8\xAD\xE6\x96\x87x", 2), "\xE4\xB8\xAD\xE6\x96\x87...");
  EXPECT_EQ(printable("\xE2\x80"), "\\xE2\\x80");
  // Two bytes that would decode to '/', which must be written in one.
  EXPECT_EQ(printable("\xC0\xAF"), "\\xC0\\xAF");
  // These bytes would decode to U+D800, a surrogate, which is not a character.
  EXPECT_EQ(printable("\xED\xA0\x80"), "\\xED\\xA0\\x80");
  // Well-formed UTF-8 for U+0085, escaped because it is a control character.
  EXPECT_EQ(printable("\xC2\x85"), "\\xC2\\x85");
  EXPECT_EQ(first_invalid_utf8("ok \xC3\xA9 \xF0\x9F\x98\x80"), std::string_view::npos);
  // The result is the offset of the broken sequence's first byte, counted from 0, unlike the
  // lexer's columns.
  EXPECT_EQ(first_invalid_utf8("ab\xC3"), 2u);
  EXPECT_EQ(first_invalid_utf8("\xF4\x90\x80\x80"), 0u);  // above U+10FFFF
}

}  // namespace
}  // namespace zyl::host
