// The effect-list parser: its context for one step's parse, the parse run, the reader of the host
// parser's name lists, and the records its effect actions build.
#pragma once
#include <cstdint>

#include "host/abi/grammar.h"
#include "host/abi/objects.h"

namespace zyl {

struct IndexTreeNode;

// How an effect's crossed list holds EFFECT statement k: kConstructedEntryBase - k, below every
// position (the design reads the lists back through it too).
inline constexpr int32_t kConstructedEntryBase = -10000000;

// One parsed effect or effect term.
struct EffectNode {
  EffectNode* next;
  int32_t continuous_count, continuous_capacity;
  int32_t* continuous;        // positions in PROC slot 1, ascending, repeats kept
  int32_t crossed_count, crossed_capacity;
  int32_t* crossed;           // positions in PROC slot 2, ascending; EFFECT statements below them
  int32_t nested_count, nested_capacity;
  int32_t* nested;            // positions in PROC slot 2, ascending
  int32_t by_value_count, by_value_capacity;
  int32_t* by_value;
  int32_t value_count, value_capacity;
  uint8_t* values;            // 24-byte entries, a 16-byte value text at +8 of each
  int32_t work;
  int32_t kind;
  char* name;
  int32_t name_length;
};

// The effect-list parser's state for one MODEL statement; the effects of every later statement
// are parsed into it too.
struct EffectListState {
  int32_t name_width;
  int32_t new_variable_slot;
  int32_t list_mode;
  int32_t action8_argument;
  EffectNode* current_effect;
  EffectNode* term_head;
  EffectNode** term_tail;
  EffectNode* effect_head;
  EffectNode** effect_tail;
  int32_t allow_new_names;
  int32_t interaction_limit;
  int32_t slot1_count_at_start;
  int32_t current_action;
  int32_t operator_counts[8];
  int32_t model_index;
  ParserToken* prefix_token;
  ParserToken* star_token;
  int32_t tree_mode;
  double effect_count;
  IndexTreeNode* routed_tree;
  IndexTreeNode* chain_tree;
  IndexTreeNode* slot1_tree;
  IndexTreeNode* slot2_tree;
  IndexTreeNode* term_var_tree;
  HostHeap* list_heap;
  HostHeap* effect_heap;
};

// Makes the step's ParseContext (task allocator) at StepRecord +0xA0 and reads the DEBUG switches.
void efp_create_context();
// The session handle of the current task (through its alternative session chain when one is set).
void* efp_session_handle();
// The step's ParseContext, or NULL before it is made.
ParseContext* efp_context();
// Installs the effect action callback unless one is installed; returns 0.
int32_t efp_install_action(ParseContext* context);
// Makes the grammar's callback objects and work object on first use and runs the host parser.
void efp_run_parse(GrammarDescriptor* grammar, StatementCallbacks* callbacks);
// A procedure's statement parse: the pass's parser work (made here, before the parse reads it), the
// error and statement callbacks, the effect action, the parse, and the callbacks' release.
void efp_parse_statements(GrammarDescriptor* grammar, void* on_statement, void** parser_work);
// Item `index` of a parser name list: 0 with its text and length, 1 when the list has no such item.
[[nodiscard]] int32_t efp_list_item(const ParserNameBlock* first, int32_t index, char** text, int32_t* length);

// The effect action callback the host parser calls for every effect-list action.
[[nodiscard]] int32_t efp_action(GrammarDescriptor* grammar, ParserToken* token, const ActionRecord* action);

// The effect-list states of a parse grown by one (from `pool`; the old array is freed there): the
// copies keep their chains and the new state, `count`, starts empty with the name width. NULL when
// the pool has no memory left (the old array is then kept).
EffectListState* efp_grow_list_states(EffectListState* states, int32_t count, MemoryPool* pool, int32_t name_width);

// The host parser's error callback of both procedures: a set error word ends the step with 2000.
[[nodiscard]] int32_t stmt_on_error(void* context, void* statement);

// A fresh GrammarDescriptor over a module's generated tables, from the task allocator; no memory
// ends the step with 1016.
GrammarDescriptor* efp_grammar_descriptor(const GeneratedGrammar& tables);

}  // namespace zyl
