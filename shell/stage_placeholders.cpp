// Stages whose subsystems have not landed yet: each does the least the run driver relies on and
// succeeds. OSENV.ZYL_FAIL_STAGE=name:group:code[,name:group:code...] makes the named stage fail in
// that BY group (group 0: every group; the output pass, which spans the groups, fails for any group)
// with that code, so the driver's failure paths can be exercised.
#include "proc/stage_knob.h"
#include "shell/stages.h"

namespace zyl {

namespace {

constexpr const char* kOutputPass[] = {"pso_prepare_output", "pso_build_union_table", "pso_merge_group_samples",
                                       "pso_write_outpost"};
constexpr const char* kNames[] = {"mdl_setup_group",        "par_setup_group",       "out_print_model_info",
                                  "out_print_posterior_results", "out_print_estimates", "out_print_dic",
                                  "out_plot_diagnostics",   "out_write_posterior_sample", "pso_save_group_result",
                                  "pso_prepare_output",     "pso_build_union_table", "pso_merge_group_samples",
                                  "pso_write_outpost"};
constexpr StageKnobNames kStages{kNames, kOutputPass};

}  // namespace

int32_t injected_stage_failure(RunContext* ctx, const char* stage) {
  return stage_knob_failure(kStages, stage, ctx->group_counter, ctx->by_count != 0, step_codes(ctx));
}

void drv_check_stage_knob(RunContext* ctx) { stage_knob_check(kStages, step_codes(ctx)); }

}  // namespace zyl
