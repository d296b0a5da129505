/*
 * Reads a program text into a list of items in source order. Splitter cuts the text into
 * statements at semicolons outside quotes and comments and records a source position for each
 * character it keeps; read_program then gathers statements into steps or turns them into items of
 * their own. Unsupported statements become items with a message and reading goes on, whereas an
 * unclosed quote or comment ends it, with the items before it kept. expand_macros works apart from
 * this, on whatever text its caller gives it.
 */
#include "platform/program.h"

namespace zyl::host {
namespace {

// Plain ASCII comparisons, which do not depend on the locale and stay defined for the negative
// char values of UTF-8 bytes.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Leading identifier of s (after blanks), "%" included for macro statements.
std::string_view first_word(std::string_view s, size_t* end = nullptr) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  size_t b = i;
  if (i < s.size() && s[i] == '%') ++i;
  // A "%" with no name after it is given back, so the word is empty and *end is where it would
  // have begun. "%put x" gives "%put" and 4; "12" gives "" and 0.
  if (i < s.size() && is_name_start(s[i]))
    while (i < s.size() && is_name_char(s[i])) ++i;
  else
    i = b;
  if (end) *end = i;
  return s.substr(b, i - b);
}

struct RawStatement {
  Statement st;
  std::string error;  // set when the text ends inside a quote or a comment
};

// A cursor that goes once through the text. pos_ moves in advance() alone, which keeps line_ and
// column_ in step with it; code that moved pos_ directly would make later positions wrong. The
// text is viewed, not copied.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : t_(text) {}

  // Next statement; false at the end of the text.
  bool next(RawStatement& out) {
    out = {};
    for (;;) {
      while (pos_ < t_.size() && is_space(t_[pos_])) advance();
      if (pos_ >= t_.size()) return false;
      out.st.line = line_;
      if (starts_comment()) {
        // An unclosed comment is handed out as a statement with its error set; returning false
        // would look like the normal end of the text.
        if (!skip_comment(out.error)) return true;
        continue;
      }
      // A star opens a comment just at the start of a statement, so the one in "x = a*b" is text.
      if (t_[pos_] != '*' && t_.substr(pos_, 2) != "%*") break;
      // Statement comment: quotes mean nothing in it, block comments still do.
      while (pos_ < t_.size() && t_[pos_] != ';') {
        if (starts_comment()) {
          if (!skip_comment(out.error)) return true;
        } else {
          advance();
        }
      }
      if (pos_ < t_.size()) advance();
    }
    std::string& text = out.st.text;
    std::vector<SourcePosition>& where = out.st.where;
    auto take = [&] {
      text += t_[pos_];
      where.push_back(here());
      advance();
    };
    while (pos_ < t_.size() && t_[pos_] != ';') {
      char c = t_[pos_];
      if (c == '\'' || c == '"') {
        // Noted before take() moves on, because the string may run over several lines and the
        // message names the one it starts on.
        int qline = line_;
        take();
        while (pos_ < t_.size() && t_[pos_] != c) take();
        if (pos_ >= t_.size()) {
          out.error = "ERROR: The quoted string that starts on line " + std::to_string(qline) + " is not closed.";
          return true;
        }
        // A doubled quote needs no special case: 'it''s' is read as two strings side by side, with
        // all four quotes kept in the text. read_libname undoubles them later.
        take();
      } else if (starts_comment()) {
        SourcePosition at = here();
        if (!skip_comment(out.error)) return true;
        text += ' ';
        where.push_back(at);
      } else {
        take();
      }
    }
    // Where the statement ends: its semicolon, or the end of the text.
    SourcePosition end = here();
    if (pos_ < t_.size()) advance();
    // Trim the blanks around the statement, keeping the positions in step with the text.
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    // With trailing blanks cut off, the end moves back to just after the last character kept.
    if (e > b && e < text.size()) {
      end = where[e - 1];
      ++end.column;
    }
    // From here on where has one entry more than text, the last being the end position.
    text = text.substr(b, e - b);
    where.erase(where.begin() + static_cast<std::ptrdiff_t>(e), where.end());
    where.erase(where.begin(), where.begin() + static_cast<std::ptrdiff_t>(b));
    where.push_back(end);
    // An empty statement has the end position alone and keeps the line noted on entry.
    if (where.size() > 1) out.st.line = where.front().line;
    return true;
  }

 private:
  SourcePosition here() const { return {line_, column_}; }
  // Moves one byte on; the column counts characters, so UTF-8 continuation bytes do not add to it.
  size_t advance() {
    // Needs pos_ inside the text. The column rises on reaching a byte that begins a character: in
    // "é;" the step off the first byte of é adds nothing, and the step off its second byte leads
    // to column 2.
    size_t at = pos_++;
    if (t_[at] == '\n') {
      ++line_;
      column_ = 1;
    } else if (pos_ < t_.size() && (static_cast<unsigned char>(t_[pos_]) & 0xC0) != 0x80) {
      ++column_;
    }
    return at;
  }
  bool starts_comment() const { return t_.substr(pos_, 2) == "/*"; }
  // Skips a block comment; false (with the error set) when it is not closed.
  bool skip_comment(std::string& error) {
    int cline = line_;
    size_t end = t_.find("*/", pos_ + 2);
    if (end == std::string_view::npos) {
      // The rest is used up, so a further call to next() finds the end of the text.
      error = "ERROR: The comment that starts on line " + std::to_string(cline) + " is not closed.";
      while (pos_ < t_.size()) advance();
      return false;
    }
    while (pos_ < end + 2) advance();
    return true;
  }

  std::string_view t_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

ProgramItem make_item(ItemKind kind, int line, std::string message = {}) {
  ProgramItem it;
  it.kind = kind;
  it.line = line;
  it.message = std::move(message);
  return it;
}

// libname NAME 'DIR'  (the statement text, keyword included)
ProgramItem read_libname(const Statement& st, size_t after_keyword) {
  // Each failed check returns the item with a message and with name and dir still empty; both are
  // filled in at the end, once the whole statement has passed.
  ProgramItem it = make_item(ItemKind::Libname, st.line);
  std::string_view rest = st.text;
  rest.remove_prefix(after_keyword);
  std::string usage = "ERROR: The LIBNAME statement on line " + std::to_string(st.line) +
                      " needs a library name and a quoted folder: libname NAME 'folder';";
  size_t end = 0;
  std::string_view name = first_word(rest, &end);
  if (name.empty() || name[0] == '%') {
    it.message = usage;
    return it;
  }
  if (name.size() > 32) {
    it.message = "ERROR: Library name " + std::string(name) + " is not a valid name.";
    return it;
  }
  rest.remove_prefix(end);
  rest = trim(rest);
  if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) {
    it.message = usage;
    return it;
  }
  char q = rest[0];
  std::string dir;
  size_t i = 1;
  for (;; ++i) {
    if (i >= rest.size()) {
      it.message = usage;
      return it;
    }
    if (rest[i] == q) {
      // A doubled quote stands for one: 'it''s' gives the folder it's. A single one ends the
      // folder and leaves i on it for the check of what follows.
      if (i + 1 < rest.size() && rest[i + 1] == q) {
        dir += q;
        ++i;
        continue;
      }
      break;
    }
    dir += rest[i];
  }
  if (!trim(rest.substr(i + 1)).empty()) {
    it.message = "ERROR: The LIBNAME statement on line " + std::to_string(st.line) +
                 " has text after the folder; only libname NAME 'folder'; is supported.";
    return it;
  }
  if (dir.empty()) {
    it.message = "ERROR: The LIBNAME statement on line " + std::to_string(st.line) + " names an empty folder.";
    return it;
  }
  it.name = upper(name);
  it.dir = std::move(dir);
  return it;
}

}  // namespace

std::vector<ProgramItem> read_program(std::string_view text) {
  std::vector<ProgramItem> items;
  std::optional<ProgramItem> block;  // an open PROC step or skipped DATA step
  // Moves the open step to the list, or does nothing when none is open. ended_by_run tells a step
  // ended by RUN or QUIT from one cut short by the next step, a LIBNAME, a %PUT or the end of the
  // text.
  auto close_block = [&](bool by_run) {
    if (!block) return;
    block->ended_by_run = by_run;
    items.push_back(std::move(*block));
    block.reset();
  };

  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The mark is not a blank, so left in place it would hide the first statement's keyword.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  Splitter sp(text);
  RawStatement raw;
  while (sp.next(raw)) {
    if (!raw.error.empty()) {
      std::string msg = raw.error;
      // The open step is dropped, not listed, as its statements are incomplete; the message says
      // so because nothing else would show it.
      if (block && block->kind == ItemKind::Step)
        msg += " The " + block->proc + " step that starts on line " + std::to_string(block->line) + " is not run.";
      block.reset();
      items.push_back(make_item(ItemKind::Error, raw.st.line, msg));
      return items;
    }
    const Statement& st = raw.st;
    if (st.text.empty()) continue;
    size_t kw_end = 0;
    std::string kw = upper(first_word(st.text, &kw_end));

    if (block) {
      if (kw == "RUN" || kw == "QUIT") {
        close_block(true);
        continue;
      }
      // These keywords end an open step without a RUN and are then handled below like any
      // statement outside a step; other statements belong to the step unexamined.
      if (kw != "PROC" && kw != "DATA" && kw != "LIBNAME" && kw != "%PUT") {
        block->statements.push_back(st);
        continue;
      }
      close_block(false);
    }

    if (kw == "RUN" || kw == "QUIT") continue;
    if (kw == "PROC") {
      std::string_view rest = std::string_view(st.text).substr(kw_end);
      size_t name_end = 0;
      std::string_view name = first_word(rest, &name_end);
      if (name.empty() || name[0] == '%') {
        // A block is opened even without a usable name, so the statements that follow are gathered
        // in it and not reported one by one. The DATA branch does the same.
        block = make_item(ItemKind::Unsupported, st.line,
                          "ERROR: The PROC statement on line " + std::to_string(st.line) +
                              " has no procedure name; the step is skipped.");
      } else {
        block = make_item(ItemKind::Step, st.line);
        block->proc = upper(name);
        block->options = std::string(trim(rest.substr(name_end)));
      }
      // The PROC statement itself is the first of the step's statements.
      block->statements.push_back(st);
    } else if (kw == "DATA") {
      block = make_item(ItemKind::Unsupported, st.line,
                        "ERROR: The DATA step on line " + std::to_string(st.line) +
                            " is not supported by stathost; it is skipped.");
      block->statements.push_back(st);
    } else if (kw == "LIBNAME") {
      items.push_back(read_libname(st, kw_end));
    } else if (kw == "%PUT") {
      ProgramItem it = make_item(ItemKind::Put, st.line);
      it.text = std::string(trim(std::string_view(st.text).substr(kw_end)));
      items.push_back(std::move(it));
    } else {
      // kw is empty when the statement does not begin with a name, as in "12;".
      std::string what = kw.empty() ? "The statement" : "The " + kw + " statement";
      ProgramItem it = make_item(ItemKind::Unsupported, st.line,
                                 "ERROR: " + what + " on line " + std::to_string(st.line) +
                                     " is not supported by stathost.");
      it.statements.push_back(st);
      items.push_back(std::move(it));
    }
  }
  close_block(false);
  return items;
}

MacroExpansion expand_macros(std::string_view text, const MacroLookup& lookup) {
  MacroExpansion out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // An ampersand without a name after it is ordinary text. In "&&x" the first is copied and the
    // second begins the reference.
    if (c != '&' || i + 1 >= text.size() || !is_name_start(text[i + 1])) {
      out.text += c;
      ++i;
      continue;
    }
    size_t b = i + 1, e = b;
    while (e < text.size() && is_name_char(text[e])) ++e;
    std::string name = upper(text.substr(b, e - b));
    // One dot ends the name and is dropped with it: with LIB as work, "&lib..x" gives "work.x".
    bool dot = e < text.size() && text[e] == '.';
    std::optional<std::string> value = lookup ? lookup(name) : std::nullopt;
    if (value) {
      // The value is not scanned again, so a reference inside it stays as it is.
      out.text += *value;
    } else {
      // An unresolved reference stays as written, dot included, and each occurrence adds its own
      // warning. An empty lookup leaves all references unresolved.
      out.text.append(text.substr(i, e - i + (dot ? 1 : 0)));
      out.warnings.push_back("WARNING: Apparent symbolic reference " + name + " not resolved.");
    }
    i = e + (dot ? 1 : 0);
  }
  return out;
}

}  // namespace zyl::host
