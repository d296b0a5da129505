// What every stage asks at its start: the test hook, so that tests can fail or skip a stage and
// run the driver's loop and its failure rules around it, and OSENV.ZYL_FAIL_STAGE, which fails a
// named stage end to end.
#include "choice/stages.h"

#include "proc/stage_knob.h"

namespace zyl {

namespace {

ChoiceStageHook g_hook = nullptr;

constexpr const char* kOutputPass[] = {"pso_prepare_output", "pso_write_subject_output", "out_posterior_pred_sample",
                                       "out_match_variables", "out_pred_output_record"};
constexpr const char* kNames[] = {
    "mdl_setup_group",        "out_print_model_info",      "par_setup_group",         "smp_dispatch",
    "smp_run_logit",          "smp_run_probit",            "par_run_host_sampler",    "out_print_posterior_results",
    "out_print_dic",          "out_build_hitprob",         "out_write_posterior_sample", "out_plot_diagnostics",
    "out_by_post_pred_sample", "out_posterior_predictive", "pso_save_group_result",   "pso_prepare_output",
    "pso_write_subject_output", "out_posterior_pred_sample", "out_match_variables",   "out_pred_output_record"};
constexpr StageKnobNames kStages{kNames, kOutputPass};

}  // namespace

void ch_set_stage_hook(ChoiceStageHook hook) { g_hook = hook; }

int32_t ch_stage_hook_result(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  if (int32_t code = stage_knob_failure(kStages, stage, group, ctx->by_count != 0, step_codes(ctx))) return code;
  return g_hook ? g_hook(stage, ctx, group) : 0;
}

void ch_drv_check_stage_knob(ChoiceRunContext* ctx) { stage_knob_check(kStages, step_codes(ctx)); }

}  // namespace zyl
