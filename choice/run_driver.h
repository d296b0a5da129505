// The run entry of a KESTRAN step, its session set-up, BY-group loop and end-of-step callback.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// The run entry named in the module descriptor; the host calls it once per step.
void ch_drv_run_step();
// Session set-up; returns only when the statements were parsed and checked.
void ch_drv_open_session(ChoiceRunContext* ctx);
// The end-of-step callback; it finds the run context through the StepRecord.
void ch_drv_on_step_end(void* unused);
// The BY-group loop and the outputs across groups on a prepared context. It ends the step on
// every path but one: a failed output stage that leaves the code at a warning returns.
void ch_drv_run_groups(ChoiceRunContext* ctx);

// Plot bits that need the posterior sample as an RDV data object.
inline constexpr int32_t kChoicePlotKinds = 0x04 | 0x08 | 0x10;

// Tests look at (and may change) the context after the session set-up, before the groups run.
using ChoiceSessionHook = void (*)(ChoiceRunContext* ctx);
void ch_drv_set_session_hook(ChoiceSessionHook hook);

}  // namespace zyl
