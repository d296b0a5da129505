// The host parser: parses a step's statements by walking the grammar tables that a module hands it,
// builds the statement records and their option blocks, carries out the grammar's semantic actions
// and calls the module back at each statement start, on an error and for every effect-list action.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi/grammar.h"
#include "platform/dataset.h"
#include "platform/lexer.h"

namespace zyl::host {

// Terminals of the token classes the lexer produces, found in a grammar's terminal table by name.
struct TokenClasses {
  int endjb = 0, namex = 0, qs = 0, integer = 0, number = 0, compound = 0, format = 0, date = 0, time = 0,
      datetime = 0, missing = 0, end_marker = 0;
};

// A token of the statement being parsed; the module sees only its first part.
struct HostToken {
  ParserToken abi;
  LexToken lex;
  int terminal = 0;       // what the grammar matched it as (keywords may be read as names)
  int keyword = 0;        // its keyword terminal, 0 when it is no keyword
  size_t index = 0;       // in its statement
  int statement = 0;      // 0-based statement number
};

// The host parser's entry (vector 40, routine 249): (grammar, context, debug mode, callbacks, 0, 0).
[[nodiscard]] int32_t host_parse(const void* grammar, void* context, int32_t debug, void* callbacks, int64_t, int64_t);

// While a parse runs: the token behind a module's token pointer (NULL when it is not one of the
// running parse), the token after it, and the name of the statement being started.
HostToken* running_token(const void* token);
HostToken* token_after(const HostToken* token);
const char* starting_statement_name();

// The variables of a variable-list form (kVars* forms 1..9, 1-based numbers in data set order);
// false with a message for the log when the form names no variable or a name is not there.
[[nodiscard]] bool expand_variable_form(const DataSet& data, int form, std::string_view first, std::string_view last,
                          std::vector<int32_t>& numbers, std::string& message);

// An output data set named in a statement: the host opens it for writing when the module asks.
struct OutputReference {
  uint32_t tag;
  std::string library;
  std::string member;
};
// The reference behind a module's handle, or NULL.
OutputReference* as_output_reference(void* handle);

// BY-list attributes that the statements gave (DESCENDING per BY position, NOTSORTED), for the
// data set that BY groups are formed over.
struct ByAttributes {
  std::vector<bool> descending;
  bool notsorted = false;
};
const ByAttributes& parsed_by_attributes();

// Appends a 4-byte element to a parser list whose elements live in the task heap; returns its index,
// -1 for a list that cannot take it, -2 when no memory is left.
[[nodiscard]] int32_t parser_list_append(ParserList* list, int32_t element_size);

// Text item `index` of a parser name list; NULL when there is none.
char* parser_list_text(ParserList* list, int32_t index, int32_t* length);

// The one word of `words` nearest to `word` in spelling, when it is near enough to be a slip of the
// keyboard; "" otherwise.
std::string nearest_spelling(const std::string& word, const std::vector<std::string>& words);

}  // namespace zyl::host
