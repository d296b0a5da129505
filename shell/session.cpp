#include "shell/run_driver.h"
#include "shell/session.h"


#include "host/abi/rdv.h"
#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "host/effect_actions.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "proc/session.h"
#include "rng/seeds.h"
#include "records/run_options.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

SessionHook g_session_hook = nullptr;

// Takes a record from the main pool for a RunContext field, freeing an earlier one first.
template <typename T>
T* take_record(RunContext* ctx, T*& field, size_t size) {
  return session_take(ctx->main_pool, field, size);
}

SessionExtensions extensions_of(RunContext* ctx) {
  return {ctx->pdata_ext, ctx->eavl_ext, ctx->tab_ext, ctx->bstat_ext, ctx->perf_ext, ctx->table_factory};
}

}  // namespace

void drv_set_session_hook(SessionHook hook) { g_session_hook = hook; }

void drv_open_session(RunContext* ctx) {
  StepRecord* step = session_begin({"ZORVM", 5, kPoolFlagsGroup, &drv_on_step_end}, ctx, ctx->highest_code,
                                    ctx->start_stamp, ctx->main_pool);

  take_record(ctx, ctx->input_cursor, 80);
  take_record(ctx, ctx->numeric_limits, sizeof(NumericLimits));
  take_record(ctx, ctx->diagnostic_options, sizeof(DiagnosticOptions));
  take_record(ctx, ctx->post_results, 48);
  auto* conn = take_record(ctx, ctx->rdv_connection, sizeof(RdvConnection));
  conn->run_context = ctx;
  session_open_rdv(conn, kGroupZorvel, step, ctx->main_pool, ctx->highest_code,
                   step_codes(ctx));

  void* anchor = host_session_anchor(0);
  session_check_bridge_tag(step);
  if (!session_load_extensions(extensions_of(ctx), anchor_factory_place(anchor), nullptr, ctx)) {
    raise_code(ctx, STEP_SETUP_FAILED);
    session_fail(step, ctx->main_pool, ctx->highest_code);
  }

  (void)stmt_parse(ctx);  // a statement error ends the step inside it
  efp_note_long_names();
  if (g_session_hook) g_session_hook(ctx);

  ctx->host_anchor = host_session_anchor(0);
  session_make_encodings(ctx->encoding, ctx->encoding2);
  ctx->journal = session_create_journal(ctx->host_anchor, "ZrvxJnl");
}

void drv_on_step_end(void*) {
  StepRecord* step = current_step_record();
  auto* ctx = static_cast<RunContext*>(step ? step->run_context : nullptr);
  if (!ctx) return;
  session_check_bridge_tag(step);
  ranuni_step(&ctx->seed);
  sysrandom_publish(&ctx->seed, 2);
  // A step ended inside a group (an output request that failed) leaves the group's pools; the
  // records naming them live in the main pool, gone after a failed set-up.
  if (ctx->main_pool) drv_release_group_pools(ctx);

  session_release_instance(ctx->extra_ext);
  session_release_extensions(extensions_of(ctx), ctx->post_stats, ctx->levelization);
  stmt_release_parse_heaps();
  session_release_bridge(step, &ctx->main_pool);
}

}  // namespace zyl
