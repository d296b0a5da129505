// The host parser's lexer: one statement's text (without its ';') into tokens.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_display.h"

namespace zyl::host {

enum class LexKind {
  name,       // a name; also a name literal 'text'n (name_literal set)
  quoted,     // a quoted string
  integer,    // digits, optionally signed
  number,     // a number with a fraction or an exponent, optionally signed
  compound,   // lib.member
  format,     // a format name such as best12. or $8.
  date,       // 'ddmmmyyyy'd
  time,       // 'hh:mm't
  datetime,   // '...'dt
  missing,    // . or .A to .Z or ._
  punct,      // ( ) * + , - / : = @ | < > (text "<=" and ">=" for the two-character forms)
};

struct LexToken {
  LexKind kind = LexKind::name;
  std::string text;    // as written
  std::string value;   // a name, the content of a quoted string or literal, lib.member
  double number = 0;
  char punct = 0;
  size_t column = 0;   // 1-based
  bool name_literal = false;
};

inline constexpr size_t kMaxNameLength = 32;
inline constexpr size_t kMaxQuotedLength = 32767;

enum class LexProblem {
  none,
  unclosed_quote,
  long_name,
  bad_character,
  bad_number,
  long_text,
  bad_encoding,  // bytes that are not UTF-8
};

struct LexError {
  LexProblem problem = LexProblem::none;
  size_t column = 0;
  std::string text;  // the offending text, printable
};

// False with the first problem when the text cannot be read.
[[nodiscard]] bool lex_statement(std::string_view text, std::vector<LexToken>& tokens, LexError& error);


}  // namespace zyl::host
