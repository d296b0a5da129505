// Stages of later work: each succeeds without doing anything until its own code lands, so that
// the driver's loop and its failure rules can run and be tested now.
#include "choice/stages.h"

namespace zyl {

namespace {

ChoiceStageHook g_hook = nullptr;

int32_t placeholder(const char* stage, ChoiceRunContext* ctx, int32_t group = 0) {
  return g_hook ? g_hook(stage, ctx, group) : 0;
}

}  // namespace

void ch_set_stage_hook(ChoiceStageHook hook) { g_hook = hook; }

int32_t ch_stage_hook_result(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  return placeholder(stage, ctx, group);
}

int32_t ch_out_print_posterior_results(ChoiceRunContext* ctx) {
  return placeholder("out_print_posterior_results", ctx);
}
int32_t ch_out_print_dic(ChoiceRunContext* ctx) { return placeholder("out_print_dic", ctx); }
int32_t ch_out_build_hitprob(ChoiceRunContext* ctx) { return placeholder("out_build_hitprob", ctx); }
int32_t ch_out_write_posterior_sample(ChoiceRunContext* ctx, void*) {
  return placeholder("out_write_posterior_sample", ctx);
}
int32_t ch_out_plot_diagnostics(ChoiceRunContext* ctx) { return placeholder("out_plot_diagnostics", ctx); }
int32_t ch_out_by_post_pred_sample(ChoiceRunContext* ctx) { return placeholder("out_by_post_pred_sample", ctx); }
int32_t ch_out_posterior_predictive(ChoiceRunContext* ctx) { return placeholder("out_posterior_predictive", ctx); }


int32_t ch_out_posterior_pred_sample(ChoiceRunContext* ctx) { return placeholder("out_posterior_pred_sample", ctx); }
int32_t ch_out_match_variables(ChoiceRunContext* ctx) { return placeholder("out_match_variables", ctx); }
int32_t ch_out_pred_output_record(ChoiceRunContext* ctx) { return placeholder("out_pred_output_record", ctx); }


}  // namespace zyl
