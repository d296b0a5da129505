// Session set-up and the end-of-step callback of a ZORVEL step.
#pragma once
#include "records/zorvel_run_context.h"

namespace zyl {

void drv_open_session(RunContext* ctx);
void drv_on_step_end(void* unused);

// Tests prepare the run context here while the statement parse does not exist yet.
using SessionHook = void (*)(RunContext*);
void drv_set_session_hook(SessionHook hook);

}  // namespace zyl
