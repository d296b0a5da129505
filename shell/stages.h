// The stages the run driver calls per BY group and after the loop. Each takes the step's
// RunContext and returns 0 for success; a failing stage raises highest_code first.
#pragma once
#include <cstdint>

#include "design/group_setup.h"
#include "output/plot_stage.h"
#include "proc/stages.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// Per BY group, in the driver's order (the model stage is design/'s mdl_setup_group).
[[nodiscard]] Stage<RunContext> par_setup_group, out_print_model_info, out_print_posterior_results,
    out_print_estimates, out_print_dic, out_plot_diagnostics, pso_save_group_result;
// After the loop.
[[nodiscard]] Stage<RunContext> pso_prepare_output, pso_build_union_table, pso_merge_group_samples,
    pso_write_outpost;

// OSENV.ZYL_FAIL_STAGE=name:group:code[,...] makes the named stage fail in that BY group (group 0:
// every group) with that code: the code after raising it, or 0.
[[nodiscard]] int32_t injected_stage_failure(RunContext* ctx, const char* stage);

// Until the stages land, OSENV.ZYL_FAIL_STAGE makes them fail; a value that cannot be read ends
// the step with 1012 and a message before the first BY group.
void drv_check_stage_knob(RunContext* ctx);

}  // namespace zyl
