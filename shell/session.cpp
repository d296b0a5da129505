#include "shell/session.h"

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "numerics/seeds.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {
SessionHook g_session_hook = nullptr;
}

void drv_set_session_hook(SessionHook hook) { g_session_hook = hook; }

// Until the bridge, RDV and the parse land, set-up makes the main pool, registers the end-of-step
// callback and leaves the statements unread.
void drv_open_session(RunContext* ctx) {
  ctx->highest_code = 0;
  ctx->start_stamp = host_v164_r4();
  HostEnvironment* env = current_environment();
  PoolParams params{kPoolFlagsGroup, 0, 2, 0};
  ctx->main_pool = env->create_pool(env, &params, 0, nullptr);
  if (!ctx->main_pool) host_end_step(STEP_NO_MEMORY, 0);
  StepRecord* step = current_step_record();
  step->run_context = ctx;
  host_on_step_end(&drv_on_step_end, step);
  stmt_parse(ctx);
  if (g_session_hook) g_session_hook(ctx);
}

void drv_on_step_end(void*) {
  StepRecord* step = current_step_record();
  auto* ctx = static_cast<RunContext*>(step ? step->run_context : nullptr);
  if (!ctx) return;
  ranuni_step(&ctx->seed);
  if (ctx->main_pool) {
    ctx->main_pool->destroy(ctx->main_pool);
    ctx->main_pool = nullptr;
  }
}

}  // namespace zyl
