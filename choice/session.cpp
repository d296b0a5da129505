// The KESTRAN step's session: the supervisor bridge, the run pool, RDV, the host extensions, the
// statement parse, the locale, the session encoding and the journal; and the end-of-step callback
// that releases what the session made.
#include "choice/posterior_tables.h"
#include "choice/run_driver.h"
#include "choice/stages.h"
#include "choice/statement_parse.h"
#include "host/abi/text_service.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/group_reset.h"
#include "host/host_api.h"
#include "proc/session.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

constexpr uint32_t kRunPoolFlags = 0x4001;

// Takes a block of the run pool for a context field, freeing an earlier one first.
template <typename T>
T* take_record(ChoiceRunContext* ctx, T*& field, size_t size) {
  return session_take(ctx->run_pool, field, size);
}

SessionExtensions extensions_of(ChoiceRunContext* ctx) {
  return {ctx->pdata, ctx->eavl, ctx->tab, ctx->bstat, ctx->perf, ctx->table_factory};
}

}  // namespace

void ch_drv_open_session(ChoiceRunContext* ctx) {
  StepRecord* step = session_begin({"KESTRAN", 7, kRunPoolFlags, &ch_drv_on_step_end}, ctx,
                                    ctx->max_return_code, ctx->start_stamp, ctx->run_pool);

  take_record(ctx, ctx->input_record, 80);
  take_record(ctx, ctx->numeric_limits, sizeof(NumericLimits));
  take_record(ctx, ctx->diagnostic_options, sizeof(DiagnosticOptions));
  take_record(ctx, ctx->post_stat_vectors, sizeof(ChoiceOutputState));
  auto* conn = take_record(ctx, ctx->rdv_connection, sizeof(RdvConnection));
  conn->run_context = ctx;
  // The RDV status is the step's code; a refused open ends the step as a failed set-up.
  session_open_rdv(conn, kGroupKestran, step, ctx->run_pool, ctx->max_return_code,
                   step_codes(ctx));

  session_check_bridge_tag(step);
  // The journal is made only at the end of set-up, so the extensions get none.
  if (!session_load_extensions(extensions_of(ctx), nullptr, ctx->journal, ctx)) {
    raise_code(ctx, STEP_SETUP_FAILED);
    session_fail(step, ctx->run_pool, ctx->max_return_code);
  }

  (void)ch_stmt_parse(ctx);  // a statement error ends the step inside it
  if (int32_t rc = ch_stmt_read_preddist(ctx)) raise_code(ctx, rc);

  HostEnvironment* env = current_environment();
  if (env->nls) {
    if (auto make_locale = nls_view(env->nls)->make_locale) ctx->locale = make_locale(env->nls, "en_US", 5);
  }
  session_make_encodings(ctx->session_encoding, ctx->session_transcoder);
  ctx->journal = session_create_journal(ctx->locale, "KstrJnl");
}

void ch_drv_on_step_end(void*) {
  StepRecord* step = current_step_record();
  if (!step) return;
  session_check_bridge_tag(step);
  auto* ctx = static_cast<ChoiceRunContext*>(step->run_context);
  if (ctx) {
    ranuni_step(&ctx->seed);
    sysrandom_publish(&ctx->seed, 2);
    // A step ended inside a group (an output request that failed) leaves the group's pools.
    destroy_pool(ctx->group_pool);
    destroy_pool(ctx->name_pool);
    session_release_extensions(extensions_of(ctx), ctx->post_stats, ctx->levelization);
  }
  session_release_bridge(step, ctx ? &ctx->run_pool : nullptr);
}

}  // namespace zyl
