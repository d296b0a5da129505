// The host's grammar tools: read a grammar source, check that it is LL(1), and lay it out as the
// fifteen tables of a GrammarDescriptor. Run at build time by the grammar_gen program; the tests
// call the same functions.
//
// Grammar source:
//   # comment to the end of the line
//   %name NAME                  the grammar's name (informational)
//   %tokens  ENDJB NAMEX/50 ... token classes in order; "/n" gives the class byte (default 10)
//   %terminals '(' ',' AC$ ...  punctuation (quoted) and keywords, in table order
//   %end $$$                    the end marker (class 127)
//   %start start                the start nonterminal (default: the first rule's)
//   lhs : alt | alt ... ;       rules; nonterminals begin with a lower-case letter
// In an alternative: a keyword by its spelling, punctuation quoted, a token class as <NAMEX>, the end
// marker by its spelling, a nonterminal by name, and semantic actions in braces: {flag 5},
// {list 2 vars}, {eff 8 0} ... (see kActionNames in grammar_gen.cpp), or {#kind args...}.
// An empty alternative derives nothing.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi/grammar.h"

namespace zyl::host::grammar {

struct Action {
  int16_t kind = 0;
  std::vector<int16_t> args;
  bool operator<(const Action& o) const { return kind != o.kind ? kind < o.kind : args < o.args; }
  bool operator==(const Action& o) const { return kind == o.kind && args == o.args; }
};

struct Alternative {
  int lhs = 0;
  // Symbols in reading order: terminal t (1..T), nonterminal T + 1 + n, action -(k + 1).
  std::vector<int> rhs;
  int line = 0;
};

struct Grammar {
  std::string name;
  std::vector<std::string> terminals;  // terminal t is terminals[t - 1]
  std::vector<uint8_t> term_class;
  std::vector<uint8_t> term_role;
  int token_class_count = 0;
  std::vector<std::string> nonterminals;  // 0 is the start symbol
  std::vector<Alternative> alternatives;  // grouped by lhs, ascending
  std::vector<Action> actions;

  int terminal_count() const { return static_cast<int>(terminals.size()); }
  bool is_terminal(int sym) const { return sym >= 1 && sym <= terminal_count(); }
  bool is_nonterminal(int sym) const { return sym > terminal_count(); }
  int nonterminal_index(int sym) const { return sym - terminal_count() - 1; }
  int nonterminal_symbol(int n) const { return terminal_count() + 1 + n; }
};

struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool ok() const { return errors.empty(); }
};

// Reads a grammar source; false with errors ("line N: ...") when it is not sound.
bool read_grammar(std::string_view source, Grammar& out, Diagnostics& diagnostics);

struct Analysis {
  std::vector<bool> nullable;          // per nonterminal
  std::vector<std::set<int>> first;    // per nonterminal: terminal numbers
  std::vector<std::set<int>> follow;   // per nonterminal
};
Analysis analyse(const Grammar& grammar);

// FIRST of a symbol string (actions skipped); `nullable` tells whether it derives nothing.
std::set<int> first_of(const Grammar& grammar, const Analysis& analysis, const std::vector<int>& symbols,
                       size_t from, bool& nullable);

struct Tables {
  std::vector<int16_t> rhs, rhs_offset, lhs, parse, row_start, action_kind, action_args, args;
  std::vector<uint8_t> names;
  std::vector<int16_t> name_offset, number;
  std::vector<uint8_t> classes, term_bytes;
  std::vector<int16_t> phrase_offset, phrases;
  int16_t header[4] = {};
  int16_t limits[3] = {};
  int32_t token_class_count = 0;
};

// Builds the tables; false with every LL(1) conflict named when the grammar is not LL(1).
bool build_tables(const Grammar& grammar, const Analysis& analysis, Tables& tables, Diagnostics& diagnostics);

// The shortest terminal string each nonterminal derives.
std::vector<std::vector<int>> repair_phrases(const Grammar& grammar);

// C++ source that defines `const zyl::GeneratedGrammar <symbol>` from the tables.
std::string emit_source(const Grammar& grammar, const Tables& tables, const std::string& symbol,
                        const std::string& source_name);

// A symbol as the messages and listings show it.
std::string symbol_text(const Grammar& grammar, int symbol);

// Decodes the tables back into a descriptor that points at them (for tests and tools).
GrammarDescriptor descriptor_of(const Tables& tables);

}  // namespace zyl::host::grammar
