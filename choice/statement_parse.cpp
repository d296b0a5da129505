/*
 * Runs the statement parse of a KESTRAN step and checks its result before the readers work on the
 * statements. ch_stmt_parse takes a work pool from the supervisor bridge, hangs its
 * ChoiceParsePass on the parse context and starts the parser with ch_stmt_on_statement as
 * callback, which finds the pass again through that context. The callback counts statements and
 * enforces their order, ending the step itself on a violation. The counts, kept partly in the pass
 * and partly in the run context, are judged after the parse. A code above STEP_WARNING stops the
 * remaining readers and ends the step once the pool is back.
 */
#include "choice/statement_parse.h"

#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "choice/stages.h"
#include "choice/statement_slots.h"
#include "host/abi/bridge.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "host/text.h"
#include "proc/session.h"

namespace zyl {

namespace {

constexpr int32_t kAttrVariables = 95;
constexpr int32_t kAttrObservations = 2;

SupervisorBridgeRecord* bridge() { return session_bridge(current_step_record()); }

void check_bridge() { session_check_bridge_tag(current_step_record()); }

// Null when the bridge or its create entry is absent, or when create leaves the pool unset; the
// caller treats each case as lack of memory.
MemoryPool* create_work_pool() {
  SupervisorBridgeRecord* b = bridge();
  if (!b || !b->ops || !b->ops->create) return nullptr;
  BridgeCreateParams params{};
  params.flags = 1;
  params.what = kBridgeCreatePool;
  void* pool = nullptr;
  b->ops->create(&params, nullptr, 0, &pool);
  return static_cast<MemoryPool*>(pool);
}

// Clears the caller's pointer before the bridge is called, so a second release of the same pool
// does nothing.
void release_work_pool(MemoryPool*& pool) {
  if (!pool) return;
  SupervisorBridgeRecord* b = bridge();
  void* p = pool;
  pool = nullptr;
  if (b && b->ops && b->ops->release) b->ops->release(&p);
}

// input_name := "LIBRARY.MEMBER"; false when no memory is left.
bool set_input_name(ChoiceRunContext* run) {
  return set_data_set_name(run->input_data_set, run->run_pool, &run->input_name);
}

// The parse's work pool goes back when the pass ends, also when a callback ended the step inside
// it; a step that ended with a bridge has had the bridge take back what it made.
struct ParseScope {
  ChoiceParsePass& pass;
  ParseContext* ctx;
  // Taken on entry so that the destructor can tell an exception leaving this scope from one
  // already in flight outside it.
  int uncaught = std::uncaught_exceptions();
  ~ParseScope() {
    // Cleared on both ways out, since the pass is a local of ch_stmt_parse and the effect state
    // lies in its work pool.
    ctx->parse_pass = nullptr;
    ctx->effect_state = nullptr;
    if (std::uncaught_exceptions() > uncaught) return;
    release_work_pool(pass.work_pool);
  }
};

ChoiceReaderHook g_reader_hook = nullptr;

// Gives each MODEL statement its own effect-list state, indexed by the number of MODEL statements
// before it. A second MODEL is therefore still parsed, and is refused only by the count check
// after the parse.
void add_model_list(ParseContext* ctx, ChoiceParsePass* pass, ChoiceRunContext* run) {
  int32_t before = run->model_statements;
  // Zero capacity marks the first MODEL, which also installs the effect parser's action.
  if (pass->effect_list_capacity == 0) {
    pass->effect_list_capacity = 20;
    ctx->statement_action = &efp_action;
  }
  EffectListState* grown =
      efp_grow_list_states(pass->effect_lists, before, pass->work_pool, pass->effect_list_capacity);
  if (!grown) host_end_step(STEP_NO_MEMORY, 0);
  pass->effect_lists = grown;
  // Set again at every MODEL, because growing may return another block.
  ctx->effect_state = &grown[before];
  run->model_statements = before + 1;
}

bool named(const char* name, const char* word) { return std::strcmp(name, word) == 0; }

}  // namespace

void ch_stmt_set_reader_hook(ChoiceReaderHook hook) { g_reader_hook = hook; }

GrammarDescriptor* ch_stmt_build_grammar() { return efp_grammar_descriptor(g_kestran_grammar); }

int32_t ch_stmt_on_statement(void*, void*) {
  ParseContext* ctx = efp_context();
  auto* pass = ctx ? static_cast<ChoiceParsePass*>(ctx->parse_pass) : nullptr;
  if (!pass) return 0;
  ChoiceRunContext* run = pass->run;
  auto* info = static_cast<ParserStatementInfo*>(host_statement_info(pass->parser_work));
  const char* name = info ? info->name : nullptr;
  // An error in what has been parsed so far ends the step here, before this statement is counted.
  if (ctx->error_word != 0) host_end_step(STEP_SYNTAX_ERROR, 0);
  pass->statements_started += 1;
  if (!name) return 0;

  if (named(name, "MODEL")) {
    add_model_list(ctx, pass, run);
  } else if (named(name, "CLASS")) {
    pass->class_statements += 1;
    // Only the first CLASS is tested: MODEL, CLASS ends the step, while CLASS, MODEL, CLASS
    // passes.
    if (pass->class_statements == 1 && run->model_statements > 0) {
      host_issue_message(kGroupKestran, 54);
      host_end_step(STEP_SYNTAX_ERROR, 0);
    }
  } else {
    bool random = named(name, "RANDOM");
    bool preddist = named(name, "PREDDIST") || named(name, "PRED");
    bool restrict = named(name, "RESTRICT");
    // PRED and PREDDIST share one counter, so one of each counts as two PREDDIST statements. Other
    // names get no counter and pass through.
    int32_t* count = random     ? &run->random_statements
                     : preddist ? &run->preddist_statements
                     : restrict ? &run->restrict_present
                                : nullptr;
    if (count) {
      *count += 1;
      if (random) pass->random_statements = *count;
      if (*count == 1 && run->model_statements == 0) {
        host_issue_message(kGroupKestran, 6, random ? "RANDOM" : preddist ? "PREDDIST" : "RESTRICT");
        host_end_step(STEP_SYNTAX_ERROR, 0);
      }
    }
  }
  return 0;
}

int32_t ch_stmt_parse(ChoiceRunContext* run) {
  ChoiceParsePass pass;
  // The zeros matter: a zero effect_list_capacity tells add_model_list that no MODEL has been
  // seen.
  std::memset(static_cast<void*>(&pass), 0, sizeof pass);
  check_bridge();
  pass.work_pool = create_work_pool();
  if (!pass.work_pool) host_end_step(STEP_NO_MEMORY, 0);

  ParseContext* ctx = efp_context();
  reset_parse_context(ctx);
  ParseScope scope{pass, ctx};
  // Must follow the reset and precede the parse: without a pass the callback returns at once and
  // nothing is counted.
  ctx->parse_pass = &pass;
  pass.run = run;

  efp_parse_statements(ch_stmt_build_grammar(), reinterpret_cast<void*>(&ch_stmt_on_statement), &pass.parser_work);

  StatementRecord* proc = ctx->first;
  if (ctx->error_word != 0 || !proc || !proc->block || !proc->is("KESTRAN")) raise_code(run, STEP_SYNTAX_ERROR);

  if (run->max_return_code <= STEP_WARNING) {
    run->input_data_set = proc->slot(kestran::kSlotData).data_set();
    // Copies the handle itself, not the data set behind it, and does so even when the handle is
    // null.
    if (run->input_record) std::memcpy(run->input_record, &run->input_data_set, sizeof run->input_data_set);
    if (!run->input_data_set) {
      host_issue_message(kGroupKestran, 2);
      raise_code(run, STEP_NO_DATA);
    } else {
      host_ds_prepare(run->input_data_set);
      // Both start at zero, so an attribute that is not filled in is reported as an empty data
      // set.
      int32_t variables = 0;
      int64_t observations = 0;
      host_ds_attribute(run->input_data_set, kAttrVariables, &variables);
      host_ds_attribute(run->input_data_set, kAttrObservations, &observations);
      pass.input_variables = variables;
      pass.input_observations = observations;
      if (variables <= 0) {
        host_issue_message(kGroupKestran, 16);
        raise_code(run, STEP_NO_DATA);
      } else if (observations <= 0) {
        host_issue_message(kGroupKestran, 17);
        raise_code(run, STEP_NO_DATA);
      }
      if (!set_input_name(run)) raise_code(run, STEP_NO_MEMORY);
    }

    // Statement counts (the PROC statement is one of the statements started).
    if (pass.statements_started == 0) {
      host_issue_message(kGroupKestran, 4);
      raise_code(run, STEP_SPEC_ERROR);
    } else if (run->model_statements == 0) {
      host_issue_message(kGroupKestran, 3);
      raise_code(run, STEP_SPEC_ERROR);
    }
    // Data errors above do not skip this check, so an empty data set and two MODEL statements are
    // both reported in one run. RESTRICT is not listed and may be repeated.
    const std::pair<int32_t, const char*> counts[] = {
        {run->model_statements, "MODEL"}, {run->random_statements, "RANDOM"}, {run->preddist_statements, "PREDDIST"}};
    for (auto [count, what] : counts) {
      if (count > 1) {
        host_issue_message(kGroupKestran, 7, what);
        raise_code(run, STEP_SPEC_ERROR);
      }
    }

    // The hook is asked only while the code is still at most a warning; its false skips all the
    // readers without raising a code.
    bool readers = run->max_return_code <= STEP_WARNING && (!g_reader_hook || g_reader_hook(run, &pass));
    if (readers) ch_stmt_read_proc_options(run, &pass);
    if (readers && run->max_return_code <= STEP_WARNING) ch_stmt_read_model_variables(run, &pass);
    if (readers && run->max_return_code <= STEP_WARNING) ch_stmt_read_model(run, &pass);
    if (readers && run->max_return_code <= STEP_WARNING && run->restrict_present)
      ch_stmt_build_restrictions(run, &pass);
  }

  // Released before the step can end below, because ParseScope leaves the pool alone during
  // unwinding; on a normal return it then finds a null pointer.
  release_work_pool(pass.work_pool);
  if (run->max_return_code > STEP_WARNING) host_end_step(run->max_return_code, 0);
  return 0;
}

}  // namespace zyl
