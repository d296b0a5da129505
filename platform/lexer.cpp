/*
 * Splits one statement's text into tokens in a single left-to-right pass. The first character of
 * each token picks its reader: name, number, quoted text, missing value, dollar format or
 * punctuation. A reader appends one token and moves the shared position past it, or records a
 * problem and returns false, which ends the pass. Tokens read before the problem stay in the
 * output vector. Both outputs are reset on entry, so nothing carries over between statements.
 */
#include "platform/lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zyl::host {

namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool name_start(char c) { return is_alpha(c) || c == '_'; }
bool name_char(char c) { return name_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool punctuation(char c) {
  switch (c) {
    case '(': case ')': case '*': case '+': case ',': case '-': case '/': case ':': case '=': case '@': case '|':
    case '<': case '>':
      return true;
    default:
      return false;
  }
}

// Holds a view and two references, so the text, the vector and the error must outlive it;
// lex_statement uses it as a temporary within one call.
class Lexer {
 public:
  Lexer(std::string_view s, std::vector<LexToken>& out, LexError& err) : s_(s), out_(out), err_(err) {}

  bool run() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (is_space(c)) {
        ++pos_;
        continue;
      }
      size_t start = pos_;
      bool ok;
      if (name_start(c)) {
        ok = name(start);
      } else if (is_digit(c) || (c == '.' && at_digit(pos_ + 1))) {
        ok = number(start, start);
      } else if ((c == '+' || c == '-') && (at_digit(pos_ + 1) || (at(pos_ + 1) == '.' && at_digit(pos_ + 2)))) {
        // A sign glued to a digit belongs to the number whatever came before: a-1 gives the name a
        // and the integer -1, while a - 1 gives three tokens.
        ok = number(start, start + 1);
      } else if (c == '\'' || c == '"') {
        ok = quoted(start);
      } else if (c == '.') {
        ok = missing(start);
      } else if (c == '$') {
        ok = dollar_format(start);
      } else if (punctuation(c)) {
        LexToken t;
        t.kind = LexKind::punct;
        t.punct = c;
        t.text = std::string(1, c);
        t.column = start + 1;
        ++pos_;
        // "<=" and ">=" are one token.
        if ((c == '<' || c == '>') && at(pos_) == '=') {
          t.text += '=';
          ++pos_;
        }
        out_.push_back(std::move(t));
        ok = true;
      } else {
        // A whole UTF-8 character, so that the message can show it.
        size_t n = static_cast<unsigned char>(c) >= 0x80 ? utf8_sequence_length(s_.substr(start)) : 1;
        if (n == 0) return fail(LexProblem::bad_encoding, start, s_.substr(start, 1));
        ok = fail(LexProblem::bad_character, start, s_.substr(start, n));
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  // Past the end this gives '\0', which matches no character class here, so lookahead needs no
  // bounds check of its own.
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool at_digit(size_t i) const { return i < s_.size() && is_digit(s_[i]); }

  // A token spelled by s_[start, end) whose value is its text; the lexer goes on after it.
  bool emit(LexKind kind, size_t start, size_t end) {
    LexToken t;
    t.kind = kind;
    t.text = std::string(s_.substr(start, end - start));
    t.value = t.text;
    t.column = start + 1;
    out_.push_back(std::move(t));
    pos_ = end;
    return true;
  }

  bool fail(LexProblem p, size_t column0, std::string_view text) {
    err_.problem = p;
    // Columns count bytes from 1, so a two-byte character earlier in the text moves later columns
    // by two.
    err_.column = column0 + 1;
    err_.text = printable(text);
    return false;
  }

  size_t name_end(size_t from) const {
    size_t e = from;
    while (e < s_.size() && name_char(s_[e])) ++e;
    return e;
  }

  bool name(size_t start) {
    size_t e = name_end(start);
    if (e - start > kMaxNameLength) return fail(LexProblem::long_name, start, s_.substr(start, e - start));
    // lib.member
    if (at(e) == '.' && name_start(at(e + 1))) {
      size_t e2 = name_end(e + 1);
      if (e2 - (e + 1) > kMaxNameLength) return fail(LexProblem::long_name, e + 1, s_.substr(e + 1, e2 - e - 1));
      // Only two levels are taken: a.b.c stops at the second point, column 4.
      if (at(e2) == '.') return fail(LexProblem::bad_character, e2, s_.substr(e2, 1));
      return emit(LexKind::compound, start, e2);
    }
    // A format name: word. or word.d
    if (at(e) == '.') {
      // best12. and f8.2 end here; in f8.2x the letter after the decimals makes the point itself
      // the bad character.
      size_t e2 = e + 1;
      while (e2 < s_.size() && is_digit(s_[e2])) ++e2;
      if (name_start(at(e2))) return fail(LexProblem::bad_character, e, s_.substr(e, 1));
      return emit(LexKind::format, start, e2);
    }
    return emit(LexKind::name, start, e);
  }

  // `start` includes a sign and `digits` is where the scan begins, so the sign stays in the text
  // given to strtod and counts toward the limit of 64 characters.
  bool number(size_t start, size_t digits) {
    size_t e = digits;
    bool integer = true;
    while (e < s_.size() && is_digit(s_[e])) ++e;
    if (at(e) == '.') {
      integer = false;
      ++e;
      while (e < s_.size() && is_digit(s_[e])) ++e;
    }
    if ((at(e) == 'e' || at(e) == 'E') &&
        (at_digit(e + 1) || ((at(e + 1) == '+' || at(e + 1) == '-') && at_digit(e + 2)))) {
      integer = false;
      // Skips the E and the sign or first digit after it. For 1e with no digit nothing is skipped,
      // and the leftover e is refused below.
      e += 2;
      while (e < s_.size() && is_digit(s_[e])) ++e;
    }
    // A number glued to a name or another point is not a number of ours (2x, 1.2.3, 0x10).
    if (name_char(at(e)) || at(e) == '.' || e - start > 64) {
      // Widens the reported text to the whole run, so 1.2.3 is shown in full and not as 1.2.
      size_t bad = e;
      while (bad < s_.size() && (name_char(s_[bad]) || s_[bad] == '.')) ++bad;
      return fail(LexProblem::bad_number, start, s_.substr(start, bad - start));
    }
    std::string text(s_.substr(start, e - start));
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would spoil the
    // test below.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end || !std::isfinite(v) || errno == ERANGE) {
      // Underflow to zero or a denormal is a number still; overflow is not.
      if (!(errno == ERANGE && std::isfinite(v))) return fail(LexProblem::bad_number, start, text);
    }
    LexToken t;
    t.kind = integer ? LexKind::integer : LexKind::number;
    t.text = text;
    t.value = text;
    t.number = v;
    t.column = start + 1;
    out_.push_back(std::move(t));
    pos_ = e;
    return true;
  }

  bool quoted(size_t start) {
    char q = s_[start];
    std::string content;
    size_t i = start + 1;
    for (;;) {
      if (i >= s_.size()) return fail(LexProblem::unclosed_quote, start, s_.substr(start, 20));
      if (s_[i] == q) {
        // A doubled quote stands for one: 'it''s' has the value it's. The other kind of quote is
        // ordinary content.
        if (at(i + 1) == q) {
          content += q;
          i += 2;
          continue;
        }
        break;
      }
      content += s_[i++];
      if (content.size() > kMaxQuotedLength) return fail(LexProblem::long_text, start, s_.substr(start, 20));
    }
    size_t e = i + 1;
    LexToken t;
    t.column = start + 1;
    t.value = content;
    t.kind = LexKind::quoted;
    // A suffix glued to the closing quote makes a literal.
    size_t se = name_end(e);
    std::string suffix(s_.substr(e, se - e));
    // Setting bit 0x20 lowers ASCII letters and leaves digits alone, so N and n match alike, while
    // a suffix such as n2 is still refused.
    for (char& c : suffix) c = static_cast<char>(c | 0x20);
    if (!suffix.empty()) {
      if (suffix == "n") {
        if (content.empty() || content.size() > kMaxNameLength)
          return fail(LexProblem::long_name, start, s_.substr(start, se - start));
        t.kind = LexKind::name;
        t.name_literal = true;
      } else if (suffix == "d") {
        t.kind = LexKind::date;
      } else if (suffix == "t") {
        t.kind = LexKind::time;
      } else if (suffix == "dt") {
        t.kind = LexKind::datetime;
      } else {
        return fail(LexProblem::bad_character, e, s_.substr(e, se - e));
      }
      e = se;
    }
    t.text = std::string(s_.substr(start, e - start));
    out_.push_back(std::move(t));
    pos_ = e;
    return true;
  }

  // Takes a point alone or with one letter or underscore; .ab and .a1 are refused as a whole. A
  // point before a digit has already gone to number().
  bool missing(size_t start) {
    size_t e = start + 1;
    if (name_start(at(e))) {
      if (name_char(at(e + 1))) return fail(LexProblem::bad_character, start, s_.substr(start, name_end(e) - start));
      ++e;
    }
    return emit(LexKind::missing, start, e);
  }

  // name_end also accepts leading digits, so $8. and $char8. both pass, as does a bare $. with no
  // name.
  bool dollar_format(size_t start) {
    size_t e = name_end(start + 1);
    if (at(e) != '.' || e - start - 1 > kMaxNameLength) return fail(LexProblem::bad_character, start, s_.substr(start, 1));
    ++e;
    while (e < s_.size() && is_digit(s_[e])) ++e;
    return emit(LexKind::format, start, e);
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<LexToken>& out_;
  LexError& err_;
};

}  // namespace

bool lex_statement(std::string_view text, std::vector<LexToken>& tokens, LexError& error) {
  tokens.clear();
  error = LexError{};
  return Lexer(text, tokens, error).run();
}

}  // namespace zyl::host
