// The run entry of a ZORVEL step and its BY-group loop.
#pragma once
#include <cstdint>

#include "records/zorvel_run_context.h"

namespace zyl {

void drv_run_step();
int32_t drv_reset_group(RunContext* ctx);
int32_t drv_clean_group(RunContext* ctx);
// Gives back the group's pools and what its samplers keep in them (also when the step ends inside
// a group).
void drv_release_group_pools(RunContext* ctx);

// Session set-up; returns only when the statements were parsed and checked.
void drv_open_session(RunContext* ctx);

// Runs the BY-group loop and the output across groups on a prepared context. It ends the step on
// every path but one: a failed output stage that leaves the code at a warning returns.
void drv_run_groups(RunContext* ctx);

// Plot bits that need the posterior sample as an RDV data object.
inline constexpr uint32_t kPlotTrace = 0x04, kPlotAutocorr = 0x08, kPlotDensity = 0x10;

}  // namespace zyl
