/*
 * Carries the effect-list parse of a step from setup to run: it makes the step's context, builds
 * grammar descriptors over generated tables, and hands both to the host parser with the callbacks.
 * The context hangs on the step record, where the other functions look it up, so
 * efp_create_context must run before a parse. The file also grows the array of list states and
 * reads items from the host parser's name lists. Failed allocations of the context, the DEBUG copy
 * or a descriptor end the step, while growing the states returns null to the caller.
 */
#include "host/effect_parser.h"

#include <cstring>
#include <initializer_list>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/text.h"

namespace zyl {

namespace {

constexpr uint32_t kContextFlags = 0x3006;
constexpr int32_t kDebugBufferSize = 200;
constexpr uint32_t kGrammarFlags = 0x2004;

// Upper-cases the copy of the DEBUG text with the session's case services, or its table.
void upcase_copy(char* text, int32_t length) {
  HostTask* task = current_task();
  if (task->nls && task->nls->services) {
    host_upcase(text, length);
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    text[i] = static_cast<char>(task->upcase_table ? task->upcase_table[c] : (c >= 'a' && c <= 'z' ? c - 32 : c));
  }
}

}  // namespace

void* efp_session_handle() {
  HostTask* task = current_task();
  auto* chain = static_cast<TaskChain*>(task->alt_session_chain ? task->alt_session_chain : task->task_chain);
  return chain ? chain->session_handle : nullptr;
}

ParseContext* efp_context() {
  StepRecord* step = current_step_record();
  return step ? static_cast<ParseContext*>(step->parse_context) : nullptr;
}

void efp_create_context() {
  HostTask* task = current_task();
  HostHeap* allocator = task->task_allocator;
  auto* ctx = static_cast<ParseContext*>(allocator->allocate(allocator, sizeof(ParseContext), kContextFlags));
  if (!ctx) host_end_step(STEP_NO_MEMORY, 0);
  // Zeroing leaves the action unset and both DEBUG switches off, which is what the early returns
  // below rely on.
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  current_step_record()->parse_context = ctx;

  void* session = efp_session_handle();
  host_parse_session(session);
  host_parse_fill_slot(session, &ctx->host_value_118);
  ctx->host_value_119 = host_parse_value_third(0);
  ctx->host_value_116 = host_parse_value_first(0);
  ctx->host_value_117 = host_parse_value_second(0);
  host_parse_reset(0, -2);

  int32_t length = 0;
  const char* debug = host_option_text("DEBUG", &length);
  if (!debug) return;
  int64_t n = txt_strlen(debug);
  // The text helpers take int32 lengths, so a longer text is passed over like an empty or blank
  // one.
  if (n == 0 || n > INT32_MAX || txt_all_equal(' ', debug, static_cast<int32_t>(n))) return;

  char stack_buffer[kDebugBufferSize];
  char* copy = stack_buffer;
  // The text is upper-cased in a copy so that the option itself stays unchanged. 200 bytes still
  // fit on the stack, 201 go to the allocator. No terminator is copied, so each later call gets
  // the length.
  if (n > kDebugBufferSize) {
    copy = static_cast<char*>(allocator->allocate(allocator, static_cast<size_t>(n), kContextFlags));
    if (!copy) host_end_step(STEP_NO_MEMORY, 0);
  }
  std::memcpy(copy, debug, static_cast<size_t>(n));
  upcase_copy(copy, static_cast<int32_t>(n));
  // This is a substring search, not a word match: SYNSEM turns on both switches.
  ctx->syn = txt_find(copy, static_cast<int32_t>(n), "SYN", 3) >= 0 ? 1 : 0;
  ctx->sem = txt_find(copy, static_cast<int32_t>(n), "SEM", 3) >= 0 ? 1 : 0;
  if (copy != stack_buffer) allocator->free(allocator, copy, 0, 4);
}

int32_t efp_install_action(ParseContext* context) {
  // An action that is already installed wins, so repeated calls change nothing.
  if (!context->action) context->action = &efp_action;
  return 0;
}

void efp_run_parse(GrammarDescriptor* grammar, StatementCallbacks* callbacks) {
  ParseContext* ctx = efp_context();
  void* session = efp_session_handle();
  void* const entries[2] = {reinterpret_cast<void*>(&host_parser_entry_first), reinterpret_cast<void*>(&host_parser_entry_second)};
  for (int i = 0; i < 2; ++i) {
    // Callback objects and parser work stay in the descriptor, so a second parse with the same
    // grammar reuses them.
    if (grammar->callback_objects[i]) continue;
    if (host_make_callback(entries[i], &grammar->callback_objects[i], session, g_module.binding_argument) != 0) {
      host_issue_message(129, 54);
      host_end_step(STEP_SETUP_FAILED, 0);
    }
  }
  if (!grammar->parser_work) grammar->parser_work = host_parser_work();
  int32_t debug = (ctx->sem ? kParseDebugSemantic : 0) + (ctx->syn ? kParseDebugSyntax : 0);
  host_parse(grammar, ctx, debug, callbacks, 0, 0);
}

void efp_parse_statements(GrammarDescriptor* grammar, void* on_statement, void** parser_work) {
  *parser_work = host_parser_work();
  // The parser work must be set up before efp_run_parse starts the host parser.
  host_parser_setup(*parser_work, "=", 1);
  StatementCallbacks callbacks;
  std::memset(static_cast<void*>(&callbacks), 0, sizeof callbacks);
  callbacks.on_error = reinterpret_cast<void*>(&stmt_on_error);
  callbacks.on_statement = on_statement;
  // The action goes into the step's context, which must exist by now.
  efp_install_action(efp_context());
  efp_run_parse(grammar, &callbacks);
  for (void** slot : {&callbacks.on_error, &callbacks.on_statement}) {
    if (*slot) host_free_object(*slot);
    *slot = nullptr;
  }
}

// The first call passes null states with count 0 and gets an array of one. The array moves on each
// growth, so callers must drop pointers into the old one.
EffectListState* efp_grow_list_states(EffectListState* states, int32_t count, MemoryPool* pool, int32_t name_width) {
  auto* grown = static_cast<EffectListState*>(
      pool->allocate(pool, sizeof(EffectListState) * static_cast<size_t>(count + 1), kPoolZeroFill));
  if (!grown) return nullptr;
  if (states) {
    std::memcpy(static_cast<void*>(grown), states, sizeof(EffectListState) * static_cast<size_t>(count));
    // The copies' empty chains point at their old head fields; point them at their own.
    for (int32_t i = 0; i < count; ++i) {
      EffectListState& s = grown[i];
      // An empty chain's tail is the address of a head field inside the state itself, which moves
      // with the array. Other tails are kept as copied.
      if (s.term_tail == &states[i].term_head) s.term_tail = &s.term_head;
      if (s.effect_tail == &states[i].effect_head) s.effect_tail = &s.effect_head;
    }
    // Freed only after the loop, which still compares against the old addresses.
    pool->free(pool, states);
  }
  // Fields not set here are zero from the pool's zero fill.
  EffectListState& s = grown[count];
  s.name_width = name_width;
  s.new_variable_slot = 1;
  s.current_effect = nullptr;
  s.term_head = nullptr;
  s.term_tail = &s.term_head;
  s.effect_head = nullptr;
  s.effect_tail = &s.effect_head;
  s.allow_new_names = 0;
  s.model_index = count;
  return grown;
}

// With no context or a zero error word it returns 0 and the step goes on.
int32_t stmt_on_error(void*, void*) {
  ParseContext* ctx = efp_context();
  if (ctx && ctx->error_word != 0) host_end_step(STEP_SYNTAX_ERROR, 0);
  return 0;
}

GrammarDescriptor* efp_grammar_descriptor(const GeneratedGrammar& t) {
  HostHeap* allocator = current_task()->task_allocator;
  auto* g = static_cast<GrammarDescriptor*>(allocator->allocate(allocator, sizeof(GrammarDescriptor), kGrammarFlags));
  if (!g) host_end_step(STEP_NO_MEMORY, 0);
  // The zeroed callback objects and parser work tell efp_run_parse to make them on first use.
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  g->one = t.header[0];
  g->first_nonterminal = t.header[1];
  g->terminal_count = t.header[2];
  g->parse_table_last = t.header[3];
  for (int i = 0; i < kGrammarTableCount; ++i) g->tables[i] = t.tables[i];
  for (int i = 0; i < 3; ++i) g->limits[i] = t.limits[i];
  g->token_class_count = t.token_class_count;
  return g;
}

// Walks a chain of blocks whose last_index counts over the whole list, not within the block. With
// last indexes 4 and 9, item 7 lies in the second block, where first is 5 and two items are
// skipped. The text returned points into the block and lives no longer than it does; its length
// comes from one byte, so it is at most 255.
int32_t efp_list_item(const ParserNameBlock* block, int32_t index, char** text, int32_t* length) {
  if (index < 0) return 1;
  int32_t first = 0;
  for (; block; block = block->next) {
    if (block->last_index >= index) {
      const uint8_t* p = block->items;
      // An item is a length byte followed by its text, so a 3-byte name moves the pointer by 4.
      for (int32_t i = first; i < index; ++i) p += 1 + *p;
      *text = const_cast<char*>(reinterpret_cast<const char*>(p + 1));
      *length = *p;
      return 0;
    }
    first = block->last_index + 1;
  }
  return 1;
}

}  // namespace zyl
