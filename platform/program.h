// Program reader of the stand-in host: splits a program text into procedure steps,
// LIBNAME statements and %PUT lines.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyl::host {

// A place in the program file: line and column (in characters), both from 1.
struct SourcePosition {
  int line = 0;
  int column = 0;
};

// One statement without its ';' and with comments removed (each comment becomes a blank);
// blanks around it are trimmed, line breaks inside it are kept.
struct Statement {
  std::string text;
  int line = 0;  // where the statement starts, from 1
  // where[i] is the file position of text[i] (a comment's blank: where the comment starts);
  // one more entry gives the position just after the statement's last character.
  std::vector<SourcePosition> where;
};

enum class ItemKind {
  Step,         // proc NAME ...; statements ...; run;
  Libname,      // libname NAME 'DIR';  (message set: the statement was bad)
  Put,          // %put text;
  Unsupported,  // a statement or DATA step stathost does not run; message says so
  Error,        // the program text is broken (unclosed quote or comment); nothing after it
};

struct ProgramItem {
  ItemKind kind = ItemKind::Step;
  int line = 0;
  // Step (also the skipped statements of an unsupported DATA step)
  std::string proc;                   // upper-case procedure name
  std::string options;                // PROC statement text after the name
  std::vector<Statement> statements;  // the PROC statement first, run;/quit; not included
  bool ended_by_run = false;          // false: ended by the next step or the end of the text
  // Libname
  std::string name;  // upper-case
  std::string dir;
  // Put: the text with &NAME references left for expand_macros
  std::string text;
  // Unsupported, Error, or a bad Libname: the "ERROR: ..." line
  std::string message;
};

// A UTF-8 byte order mark at the start of the text is skipped.
// Top-level run; and quit; are accepted and dropped; comments (/* */, * ...; and %* ...;) are
// dropped. A step ends at run;, quit;, or (still to be run) at the next PROC, DATA, LIBNAME or
// %PUT statement or at the end of the text.
std::vector<ProgramItem> read_program(std::string_view text);

// Value of a macro variable by its upper-case name, or nothing when it does not exist.
using MacroLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct MacroExpansion {
  std::string text;
  std::vector<std::string> warnings;  // one per unresolved reference
};

// Replaces &NAME and &NAME. (the dot ends the name and is dropped) in one pass; values are
// not rescanned and && is not treated specially. Unknown references stay as written.
MacroExpansion expand_macros(std::string_view text, const MacroLookup& lookup);

}  // namespace zyl::host
