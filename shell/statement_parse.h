// The statement grammar and the parse pass: the grammar tables handed to the host parser, the
// callbacks the host parser calls, the checks after the parse and the statement readers it runs.
#pragma once
#include <cstdint>

#include "host/abi/grammar.h"
#include "host/abi/levelization.h"
#include "host/effect_parser.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// The statement readers' shared record for one parse; lives on stmt_parse's frame.
struct ParsePass {
  int32_t effect_name_width;          // 20 once a MODEL statement was started
  int32_t statement_count;            // statements started
  void* parser_work;                  // the host parser's work object
  void* saved_data_set;               // the context's data set at the first MODEL statement
  RunContext* run;
  MemoryPool* temp_pool;              // released when the parse pass ends
  EffectListState* model_states;      // one per MODEL statement (run->model_statements of them)

  // Fields of the statement readers.
  int32_t class_truncate;
  int32_t response_order;
  int32_t* offset_vars;
  int32_t* class_vars;
  int32_t* continuous_vars;
  int32_t* by_vars;
  int32_t class_var_count;
  int32_t continuous_var_count;
  int32_t by_count;
  int32_t input_var_count;
  int64_t input_obs_count;
  uint8_t event_given;
  uint8_t ref_given;
  char format_text[128];
  uint8_t class_flags[9];
  int32_t random_count;
};

// Option slots of the PROC statement that the parse pass reads.
inline constexpr int kProcSlotBy = 0;
inline constexpr int kProcSlotContinuous = 1;
inline constexpr int kProcSlotClass = 2;
inline constexpr int kProcSlotData = 33;

// A fresh descriptor of the ZORVEL grammar (task allocator); no memory ends the step with 1016.
GrammarDescriptor* stmt_build_grammar();
// Parses the step's statements, checks them and runs the readers; a code above 4 ends the step.
[[nodiscard]] int32_t stmt_parse(RunContext* run);
// The host parser's statement-start callback (the error callback is the effect parser's
// stmt_on_error); their arguments are not used.
[[nodiscard]] int32_t stmt_on_statement(void* context, void* statement);
// The levelization extension's row feed: copies input rows into its buffer; 0 when the buffer
// holds `capacity` rows, 1 at the end of the data. A negative *row_count restarts the data.
[[nodiscard]] int32_t stmt_feed_levelization(void* unused, void* rows, int64_t* row_count, int64_t capacity, int64_t stride);
// Length of a NUL-terminated text; 0 for NULL.
// A step that ends inside an effect list (a syntax error there) leaves the list's tree heaps: the
// end-of-step callback gives them back while the parse pass still exists.
void stmt_release_parse_heaps();

int64_t stmt_strlen(const char* text);

// The statement readers, called in this order while the step's code is at most 4; the MODEL reader
// calls the RANDOM and REPEATED readers.
void stmt_read_proc_options(RunContext* run, ParsePass* pass);
void stmt_read_responses(RunContext* run, ParsePass* pass);
void stmt_read_model(RunContext* run, ParsePass* pass);
// The numeric variables of the EFFECT statements join the continuous list before the levelization
// registers it; then the effect table is built and its spline and polynomial effects become
// levelization objects. false after raising the step's code.
[[nodiscard]] bool stmt_add_effect_variables(RunContext* run, ParsePass* pass);
[[nodiscard]] bool stmt_read_effects(RunContext* run, ParsePass* pass);
void stmt_read_random(RunContext* run, ParsePass* pass);
void stmt_read_repeated(RunContext* run, ParsePass* pass);

// Fills a levelization VariableDescriptor for the variable (its host description is asked for when
// `info` is NULL). 0 when filled; kDescribeNoVariable when the host has no such variable;
// kDescribeRefTooLong or kDescribeEventTooLong when a REF= or EVENT= text does not fit its field.
inline constexpr int32_t kDescribeNoVariable = 1;
inline constexpr int32_t kDescribeRefTooLong = 2;
inline constexpr int32_t kDescribeEventTooLong = 3;
[[nodiscard]] int32_t stmt_describe_class_variable(RunContext* run, HostVariableDescriptor* info, int32_t number, int32_t role,
                                     VariableDescriptor* descriptor, int32_t row_offset, int32_t class_index);

// Tests look at (and may change) what the parse and the PROC reader left before the MODEL readers
// run; a hook that returns false skips those readers.
using ReaderHook = bool (*)(RunContext* run, ParsePass* pass);
void stmt_set_reader_hook(ReaderHook hook);

// The generated tables of the ZORVEL grammar.
extern const GeneratedGrammar g_zorvel_grammar;

}  // namespace zyl
