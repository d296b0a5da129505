// The stages the choice run driver calls per BY group and after the loop. Each takes the step's
// ChoiceRunContext and returns 0 for success; a failing stage raises max_return_code first.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"
#include "output/outpost.h"
#include "proc/stages.h"

namespace zyl {

// One BY group's summary for the outputs across groups; the newest is the head of group_list.
struct ChoiceGroupSummary {
  ChoiceGroupSummary* next;   // older group
  ChoiceGroupSummary* newer;  // newer group, null for the head
  int32_t group_number;
  uint8_t failed;
  uint8_t predictive;  // predictive output was requested for the group
  // Kept by the group's last stage for the outputs across groups.
  int32_t parameter_counts[6];  // as the ChoiceModelSpec's
  int32_t output_count;         // parameters written across groups
  ParamNameTable* names;        // every parameter (outpost.all_names)
  ParamNameTable* output_names;  // (outpost.output_names)
  void* sample_table;
  void* predictive_sample_table;
  // The formatted BY values, left-justified and concatenated, and the length of each.
  char* by_values;
  int32_t* by_value_lengths;
  // The sample, counts and names as the data sets across groups read them.
  OutpostGroup outpost;
  int64_t predictive_rows;  // rows it gave PosteriorPredSample
};

// Per BY group, in the driver's order.
int32_t ch_drv_reset_group(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_mdl_setup_group(ChoiceRunContext* ctx, int32_t group);
// The cross products of the fixed design, gathered by the walk that counts the set sizes so that the
// layout needs no walk of its own for them.
struct DesignCrossProducts {
  double* sums = nullptr;  // packed lower triangle, then 2 n of work; from the pool
  double* row = nullptr;   // the levelization's design row
  int32_t n = 0;
  int64_t rows = 0;        // rows the walk gave
  bool skipped = false;    // a row whose design could not be loaded
};
// The group's designs, per-set row counts and checks of the alternative index and weights; with
// `fixed`, the fixed design's cross products too.
[[nodiscard]] int32_t ch_mdl_find_models(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts* fixed = nullptr);
// The estimable columns of the fixed, random and random-mean designs; the fixed design's from
// `fixed` when find_models gathered them (which it frees), else by a walk of its own.
[[nodiscard]] int32_t ch_mdl_setup_layout(ChoiceRunContext* ctx, MemoryPool* pool, DesignCrossProducts* fixed = nullptr);
// The group's rows as ChoiceRows in choice_partition.
[[nodiscard]] int32_t ch_mdl_read_choice_sets(ChoiceRunContext* ctx);
// Worker of the recount pass: set sizes as runs of equal keys within each partition.
void ch_mdl_count_set_rows(void* block, void* context);
[[nodiscard]] Stage<ChoiceRunContext> ch_out_print_model_info, ch_par_setup_group, ch_out_print_posterior_results,
    ch_out_print_dic, ch_out_build_hitprob, ch_out_plot_diagnostics, ch_out_by_post_pred_sample,
    ch_out_posterior_predictive, ch_pso_save_group_result;
[[nodiscard]] int32_t ch_out_write_posterior_sample(ChoiceRunContext* ctx, void* post_sample);

// After the loop.
[[nodiscard]] Stage<ChoiceRunContext> ch_pso_prepare_output, ch_pso_build_union_table, ch_pso_merge_group_samples,
    ch_pso_write_outpost, ch_pso_write_subject_output, ch_out_posterior_pred_sample, ch_out_match_variables,
    ch_out_pred_output_record;

// Statement readers: the parse pass runs the first three, the session the last one right after.
struct ChoiceParsePass;
void ch_stmt_read_model_variables(ChoiceRunContext* ctx, ChoiceParsePass* pass);
void ch_stmt_read_model(ChoiceRunContext* ctx, ChoiceParsePass* pass);
void ch_stmt_build_restrictions(ChoiceRunContext* ctx, ChoiceParsePass* pass);
[[nodiscard]] int32_t ch_stmt_read_preddist(ChoiceRunContext* ctx);

// Tests replace the result of a stage that is still a placeholder: the hook sees the stage's name
// and the group number (0 after the loop) and returns the stage's result.
// A stage that has landed asks the hook at its start: kChoiceStageSkip makes it succeed without
// doing its work (tests of the stages around it), 0 lets it run, any other value is its result.
using ChoiceStageHook = int32_t (*)(const char* stage, ChoiceRunContext* ctx, int32_t group);
inline constexpr int32_t kChoiceStageSkip = 0x7FFF0001;
void ch_set_stage_hook(ChoiceStageHook hook);
// The hook's answer for a stage (0 without a hook); stages whose later steps are still to come end
// with it.
// OSENV.ZYL_FAIL_STAGE (name:group:code[,...]) answers first: a stage it names fails with its code,
// which is raised and logged.
[[nodiscard]] int32_t ch_stage_hook_result(const char* stage, ChoiceRunContext* ctx, int32_t group);
// A ZYL_FAIL_STAGE value that cannot be read ends the step with 1012 and a message.
void ch_drv_check_stage_knob(ChoiceRunContext* ctx);

}  // namespace zyl
