// ZORVEL's plot stages of a BY group: the group's sample published to RDV and its diagnostic
// graphics.
#pragma once
#include <cstdint>

#include "records/zorvel_run_context.h"

namespace zyl {

[[nodiscard]] int32_t out_write_posterior_sample(RunContext* ctx, void* sample_table);
[[nodiscard]] int32_t out_plot_diagnostics(RunContext* ctx);

}  // namespace zyl
