// The relation signs of linear restrictions: "<", "<=", ">" and ">=" are tokens of their own.
#include <gtest/gtest.h>

#include "platform/lexer.h"

namespace zyl::host {
namespace {

TEST(LexerRelations, OneAndTwoCharacterRelations) {
  std::vector<LexToken> out;
  LexError err;
  ASSERT_TRUE(lex_statement("restrict a 1 <= 2 > b >=-1 <x", out, err)) << err.text;
  std::vector<std::string> punct;
  for (const auto& t : out)
    if (t.kind == LexKind::punct) punct.push_back(t.text);
  EXPECT_EQ(punct, (std::vector<std::string>{"<=", ">", ">=", "<"}));
  // The number after ">=" keeps its sign.
  bool negative = false;
  for (const auto& t : out) negative = negative || (t.kind == LexKind::integer && t.number == -1);
  EXPECT_TRUE(negative);
}

}  // namespace
}  // namespace zyl::host
