// The stages the run driver calls per BY group and after the loop. Each takes the step's
// RunContext and returns 0 for success; a failing stage raises highest_code first.
#pragma once
#include <cstdint>

#include "design/group_setup.h"
#include "records/zorvel_run_context.h"

namespace zyl {

[[nodiscard]] int32_t par_setup_group(RunContext* ctx);
// OSENV.ZYL_FAIL_STAGE=name:group:code[,...] makes the named stage fail in that BY group (group 0:
// every group) with that code: the code after raising it, or 0.
[[nodiscard]] int32_t injected_stage_failure(RunContext* ctx, const char* stage);
[[nodiscard]] int32_t out_print_model_info(RunContext* ctx);
[[nodiscard]] int32_t out_print_posterior_results(RunContext* ctx);
[[nodiscard]] int32_t out_print_estimates(RunContext* ctx);
[[nodiscard]] int32_t out_print_dic(RunContext* ctx);
[[nodiscard]] int32_t out_write_posterior_sample(RunContext* ctx, void* sample_table);
[[nodiscard]] int32_t out_plot_diagnostics(RunContext* ctx);
[[nodiscard]] int32_t pso_save_group_result(RunContext* ctx);
[[nodiscard]] int32_t pso_prepare_output(RunContext* ctx);
[[nodiscard]] int32_t pso_build_union_table(RunContext* ctx);
[[nodiscard]] int32_t pso_merge_group_samples(RunContext* ctx);
[[nodiscard]] int32_t pso_write_outpost(RunContext* ctx);

// Until the stages land, OSENV.ZYL_FAIL_STAGE makes them fail; a value that cannot be read ends
// the step with 1012 and a message before the first BY group.
void drv_check_stage_knob(RunContext* ctx);

}  // namespace zyl
