// The KESTRAN statements: the grammar handed to the host parser, the statement-start callback and
// the parse pass with its checks and readers.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"
#include "host/abi/grammar.h"
#include "host/effect_parser.h"

namespace zyl {

// The parse pass's shared record; lives on ch_stmt_parse's frame and hangs in the ParseContext.
struct ChoiceParsePass {
  int32_t effect_list_capacity;  // 20 once a MODEL statement was started
  int32_t statements_started;
  int32_t random_statements;
  void* parser_work;
  ChoiceRunContext* run;
  MemoryPool* work_pool;  // released when the parse pass ends
  int32_t class_count;
  int32_t* class_variables;
  int32_t continuous_count;
  int32_t* continuous_variables;
  int32_t by_count;
  int32_t* by_variables;
  int32_t choice_set_count;
  int32_t* choice_set_variables;
  int32_t alteridx_count;
  int32_t alteridx_variable;
  int32_t weight_variable;
  int32_t input_variables;
  int64_t input_observations;
  int32_t truncate_width;  // -1 without TRUNCATE, 0 without a value
  int32_t order_letter;
  uint8_t effect_flags;  // 0x10: full-rank CLASS parameterisation
  uint8_t level_byte;
  EffectListState* effect_lists;  // one per MODEL statement
  char format_text[128];
  int32_t class_statements;
  void** response_cell;  // the levelization's response handle, carried by every model request
};

inline constexpr uint8_t kFullRankFlag = 0x10;

// A fresh descriptor of the KESTRAN grammar (task allocator); no memory ends the step with 1016.
GrammarDescriptor* ch_stmt_build_grammar();
// The host parser's statement-start callback; returns 0.
[[nodiscard]] int32_t ch_stmt_on_statement(void* context, void* statement);
// Parses the step's statements, checks them and runs the readers; returns 0, or ends the step
// when a statement error raised the code above 4.
[[nodiscard]] int32_t ch_stmt_parse(ChoiceRunContext* run);
// The PROC statement's reader (with the CLASS and BY options in its record).
void ch_stmt_read_proc_options(ChoiceRunContext* run, ChoiceParsePass* pass);

// Tests look at what the parse left before the readers run; a hook that returns false skips them.
using ChoiceReaderHook = bool (*)(ChoiceRunContext* run, ChoiceParsePass* pass);
void ch_stmt_set_reader_hook(ChoiceReaderHook hook);

// The generated tables of the KESTRAN grammar.
extern const GeneratedGrammar g_kestran_grammar;

}  // namespace zyl
