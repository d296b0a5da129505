/*
 * Runs the host parser over the step's statements and turns the result into run context fields and
 * a return code. stmt_parse puts a ParsePass on its own frame and hangs it on the effect parser's
 * context, where the callbacks find it again through current_pass. While the parser runs,
 * stmt_on_statement counts statements, enforces their order and opens an effect state for a MODEL
 * statement. The input data and counts are checked next, and the readers run only while the code
 * stays at a warning or below. Effect states live in a temporary pool that must be gone, with the
 * pointers to it cleared, before the pass's frame ends.
 */
#include "shell/statement_parse.h"

#include <cstring>
#include <exception>
#include <initializer_list>

#include "host/abi/bridge.h"
#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "host/level_feed.h"
#include "host/text.h"
#include "host/effect_actions.h"
#include "proc/session.h"
#include "shell/run_driver.h"

namespace zyl {

namespace {

constexpr int32_t kAttrVariables = 95;
constexpr int32_t kAttrObservations = 2;

SupervisorBridgeRecord* bridge() { return session_bridge(current_step_record()); }

void check_bridge() { session_check_bridge_tag(current_step_record()); }

// A pool for the parse; through the bridge when the step has one.
MemoryPool* create_temp_pool() {
  PoolParams params{1, 0, 2, 0};
  SupervisorBridgeRecord* b = bridge();
  if (b && b->ops && b->ops->create) {
    // Starts null, so a create call that stores nothing yields null here, which stmt_parse turns
    // into STEP_NO_MEMORY.
    void* pool = nullptr;
    b->ops->create(&params, nullptr, 0, &pool);
    return static_cast<MemoryPool*>(pool);
  }
  HostEnvironment* env = current_environment();
  return env->create_pool(env, &params, 0, nullptr);
}

// Nulls the caller's pointer, so the second release, by ParseScope after stmt_parse's own, does
// nothing.
void release_temp_pool(MemoryPool*& pool) {
  if (!pool) return;
  SupervisorBridgeRecord* b = bridge();
  if (b && b->ops && b->ops->release) {
    void* p = pool;
    b->ops->release(&p);
  } else {
    pool->destroy(pool);
  }
  pool = nullptr;
}

// input_name := "LIBRARY.MEMBER"; false when no memory is left.
bool set_input_name(RunContext* run) { return set_data_set_name(run->input_data, run->main_pool, &run->input_name); }

// Releases the parse's pool when the parse pass ends, also when a callback ended the step inside
// it. A step that ended with a bridge has had the bridge tear down what it made already.
struct ParseScope {
  ParsePass& pass;
  ParseContext* ctx;
  // The count on entry is kept because the parse may itself start during unwinding; only a higher
  // count in the destructor means that an exception is leaving this scope.
  int uncaught = std::uncaught_exceptions();
  ~ParseScope() {
    // The pass is about to go out of scope; with this cleared, current_pass gives null and later
    // callbacks return early instead of reaching a dead frame.
    ctx->parse_pass = nullptr;
    ctx->effect_state = nullptr;
    if (std::uncaught_exceptions() > uncaught && bridge()) return;
    release_temp_pool(pass.temp_pool);
  }
};

ReaderHook g_reader_hook = nullptr;

ParsePass* current_pass(ParseContext** ctx_out) {
  ParseContext* ctx = efp_context();
  *ctx_out = ctx;
  return ctx ? static_cast<ParsePass*>(ctx->parse_pass) : nullptr;
}

// Adds the EffectListState of a new MODEL statement and makes it current.
void add_model_state(ParseContext* ctx, ParsePass* pass, RunContext* run) {
  int32_t before = run->model_statements;
  // A zero width also marks that no MODEL statement has been seen; the field itself is set further
  // down, once, together with the statement action.
  int32_t width = pass->effect_name_width == 0 ? 20 : pass->effect_name_width;
  EffectListState* grown = efp_grow_list_states(pass->model_states, before, pass->temp_pool, width);
  if (!grown) host_end_step(STEP_NO_MEMORY, 0);
  pass->model_states = grown;
  // The first MODEL statement saves the context's data set and later ones put it back, so each
  // starts from the same one.
  if (before == 0) {
    pass->saved_data_set = ctx->data_set;
  } else {
    ctx->data_set = pass->saved_data_set;
  }
  if (pass->effect_name_width == 0) {
    pass->effect_name_width = 20;
    ctx->statement_action = &efp_action;
  }
  // Taken from the grown array, since growing may have moved the states; `before` is both the old
  // count and the new state's index.
  EffectListState& s = grown[before];
  ctx->effect_state = &s;
  // Raised only once the state exists, because stmt_release_parse_heaps uses this count as its
  // loop bound.
  run->model_statements = before + 1;
}

}  // namespace

void stmt_set_reader_hook(ReaderHook hook) { g_reader_hook = hook; }

GrammarDescriptor* stmt_build_grammar() { return efp_grammar_descriptor(g_zorvel_grammar); }

int32_t stmt_on_statement(void*, void*) {
  ParseContext* ctx = nullptr;
  ParsePass* pass = current_pass(&ctx);
  if (!pass) return 0;
  RunContext* run = pass->run;
  auto* info = static_cast<ParserStatementInfo*>(host_statement_info(pass->parser_work));
  const char* name = info ? info->name : nullptr;
  if (ctx->error_word != 0) host_end_step(STEP_SYNTAX_ERROR, 0);
  pass->statement_count += 1;
  if (!name) return 0;

  if (std::strcmp(name, "CLASS") == 0) {
    run->class_statements += 1;
    // Only the first CLASS is tested: MODEL then CLASS ends the step, while CLASS, MODEL, CLASS
    // passes because the count is already 2.
    if (run->class_statements == 1 && run->model_statements > 0) {
      host_issue_message(kGroupZorvel, 54);
      host_end_step(STEP_SYNTAX_ERROR, 0);
    }
  } else if (std::strcmp(name, "MODEL") == 0) {
    add_model_state(ctx, pass, run);
  } else {
    int32_t* count = std::strcmp(name, "RANDOM") == 0     ? &run->random_statements
                     : std::strcmp(name, "REPEATED") == 0 ? &run->repeated_statements
                     : std::strcmp(name, "ESTIMATE") == 0 ? &run->estimate_statements
                                                          : nullptr;
    if (count) {
      *count += 1;
      // Testing the first one is enough, as the MODEL count never falls during the parse.
      if (*count == 1 && run->model_statements == 0) {
        host_issue_message(kGroupZorvel, 6, name);
        host_end_step(STEP_SYNTAX_ERROR, 0);
      }
    }
  }
  return 0;
}

int32_t stmt_parse(RunContext* run) {
  check_bridge();
  ParsePass pass;
  // The zeros matter: a zero width means no MODEL yet, and null pointers mean nothing to release.
  std::memset(static_cast<void*>(&pass), 0, sizeof pass);
  pass.temp_pool = create_temp_pool();
  if (!pass.temp_pool) host_end_step(STEP_NO_MEMORY, 0);

  ParseContext* ctx = efp_context();
  reset_parse_context(ctx);
  ParseScope scope{pass, ctx};
  // Must be set, along with `run`, before the parser starts, because stmt_on_statement reaches
  // both through the context.
  ctx->parse_pass = &pass;
  pass.run = run;

  efp_parse_statements(stmt_build_grammar(), reinterpret_cast<void*>(&stmt_on_statement), &pass.parser_work);

  // The readers rely on the first record being the PROC statement with its block.
  StatementRecord* proc = ctx->first;
  if (ctx->error_word != 0 || !proc || !proc->block || !proc->is("ZORVEL")) run->highest_code = STEP_SYNTAX_ERROR;

  if (run->highest_code <= STEP_WARNING) {
    run->input_data = proc->slot(kProcSlotData).data_set();
    if (run->input_cursor) std::memcpy(run->input_cursor, &run->input_data, sizeof run->input_data);
    if (!run->input_data) {
      host_issue_message(kGroupZorvel, 2);
      run->highest_code = STEP_NO_DATA;
    } else {
      host_ds_prepare(run->input_data);
      // Both start at 0, so an attribute that is not filled in counts as an empty data set.
      int32_t variables = 0;
      int64_t observations = 0;
      host_ds_attribute(run->input_data, kAttrVariables, &variables);
      host_ds_attribute(run->input_data, kAttrObservations, &observations);
      pass.input_var_count = variables;
      pass.input_obs_count = observations;
      if (variables <= 0) {
        host_issue_message(kGroupZorvel, 16);
        run->highest_code = STEP_NO_DATA;
      } else if (observations <= 0) {
        host_issue_message(kGroupZorvel, 17);
        run->highest_code = STEP_NO_DATA;
      }
      if (!set_input_name(run)) {
        raise_code(run, STEP_NO_MEMORY);
        host_end_step(run->highest_code, 0);
      }
    }

    // Statement checks; they run also without an input data set.
    if (pass.statement_count == 0) {
      host_issue_message(kGroupZorvel, 4);
      raise_code(run, STEP_SPEC_ERROR);
    } else if (run->model_statements == 0) {
      host_issue_message(kGroupZorvel, 3);
      raise_code(run, STEP_SPEC_ERROR);
    }
    if (run->model_statements > 1) {
      host_issue_message(kGroupZorvel, 7, "MODEL");
      raise_code(run, STEP_SPEC_ERROR);
    }
    if (run->repeated_statements > 1) {
      host_issue_message(kGroupZorvel, 7, "REPEATED");
      raise_code(run, STEP_SPEC_ERROR);
    }

    if (run->highest_code <= STEP_WARNING) stmt_read_proc_options(run, &pass);
    // The hook is asked only while the code is still good; its false skips both readers but leaves
    // the code alone, so the step can go on.
    bool model_readers = run->highest_code <= STEP_WARNING && (!g_reader_hook || g_reader_hook(run, &pass));
    if (model_readers && run->highest_code <= STEP_WARNING) stmt_read_responses(run, &pass);
    if (model_readers && run->highest_code <= STEP_WARNING) stmt_read_model(run, &pass);
  }

  release_temp_pool(pass.temp_pool);
  // Ending the step on the next line can run the end-of-step callback, whose
  // stmt_release_parse_heaps would otherwise walk states in a released pool.
  pass.model_states = nullptr;  // they lived in the pool
  if (run->highest_code > STEP_WARNING) host_end_step(run->highest_code, 0);
  return 0;
}

int32_t stmt_feed_levelization(void*, void* rows, int64_t* row_count, int64_t capacity, int64_t stride) {
  StepRecord* step = current_step_record();
  auto* run = static_cast<RunContext*>(step ? step->run_context : nullptr);
  // Without a run context the feed reports the end of the data, so the caller stops asking for
  // rows.
  if (!run) return 1;
  return feed_levelization_rows({run->outpost_pass != 0, run->input_data, run->input_cursor, run->row_reader}, rows,
                                row_count, capacity, stride);
}

// Useful only while stmt_parse's pass is still attached; after a normal parse current_pass gives
// null and this does nothing.
void stmt_release_parse_heaps() {
  ParseContext* ctx = nullptr;
  ParsePass* pass = current_pass(&ctx);
  if (!pass || !pass->run || !pass->model_states || !pass->temp_pool) return;
  for (int32_t i = 0; i < pass->run->model_statements; ++i) efp_destroy_tree_heaps(&pass->model_states[i]);
}

int64_t stmt_strlen(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

}  // namespace zyl
