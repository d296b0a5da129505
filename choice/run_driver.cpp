#include "choice/run_driver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "choice/posterior_tables.h"
#include "choice/stages.h"
#include "host/pdata.h"
#include "host/abi/bridge.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/effect_parser.h"
#include "host/group_reset.h"
#include "host/host_api.h"
#include "proc/session.h"

namespace zyl {

namespace {

constexpr int32_t kRewindWhole = 70;

// The group's stages in their fixed order; the first non-zero result is the group's result.
int32_t run_group_stages(ChoiceRunContext* ctx, int32_t group_number) {
  int32_t r;
  if ((r = ch_drv_reset_group(ctx))) return r;
  if ((r = ch_mdl_setup_group(ctx, group_number))) return r;
  if ((r = ch_out_print_model_info(ctx))) return r;
  if ((r = ch_par_setup_group(ctx))) return r;
  if ((r = ch_out_print_posterior_results(ctx))) return r;
  if (ctx->dic_requested && (r = ch_out_print_dic(ctx))) return r;
  if (ctx->hitprob_requested && (r = ch_out_build_hitprob(ctx))) return r;
  if (ctx->plot_flags & kChoicePlotKinds) {
    if ((r = ch_out_write_posterior_sample(ctx, ctx->post_sample))) return r;
    if ((r = ch_out_plot_diagnostics(ctx))) return r;
  }
  // A failing predictive stage does not fail its group.
  if (ctx->preddist_requested) {
    if (auto* head = ctx->group_list) head->predictive = ctx->preddist_requested;
    if (ch_out_by_post_pred_sample(ctx) == 0) (void)ch_out_posterior_predictive(ctx);
  }
  return ch_pso_save_group_result(ctx);
}

// The outputs across BY groups; the first failure stops them.
int32_t run_outputs(ChoiceRunContext* ctx) {
  int32_t r;
  ch_drv_reset_group(ctx);
  host_ds_rewind(ctx->input_data_set, kRewindWhole);
  if ((r = ch_pso_prepare_output(ctx))) return r;
  if (ctx->outpost_data_set || ctx->subject_output_requested) {
    // Without the combined table the merge and the writers would have nowhere to read from.
    if ((r = ch_pso_build_union_table(ctx))) return r;
    if ((r = ch_pso_merge_group_samples(ctx))) return r;
  }
  if (ctx->outpost_data_set && (r = ch_pso_write_outpost(ctx))) return r;
  if (ctx->subject_output_requested && (r = ch_pso_write_subject_output(ctx))) return r;
  if (ctx->preddist_requested && ch_out_posterior_pred_sample(ctx) == 0) {
    if ((r = ch_out_match_variables(ctx))) return r;
    if ((r = ch_out_pred_output_record(ctx))) return r;
  }
  return 0;
}

// The step's context lives in the task heap, which the host frees only after the end-of-step
// callbacks have run, so the callback may read it even after the run entry has returned.
ChoiceRunContext* allocate_run_context() {
  HostHeap* heap = current_task()->task_heap;
  auto* ctx = static_cast<ChoiceRunContext*>(heap->allocate(heap, sizeof(ChoiceRunContext), 0x3006));
  if (!ctx) host_end_step(STEP_NO_MEMORY, 0);
  std::memset(static_cast<void*>(ctx), 0, sizeof(ChoiceRunContext));
  return ctx;
}

ChoiceSessionHook g_session_hook = nullptr;

}  // namespace

void ch_drv_set_session_hook(ChoiceSessionHook hook) { g_session_hook = hook; }

int32_t ch_drv_reset_group(ChoiceRunContext* ctx) {
  // The partitions the choice summary adds go with the group, too.
  for (PartitionedData** holder : {&ctx->difference_partition, &ctx->maxdiff_partition}) pdata_release(holder);
  reset_group_objects(ctx->choice_partition, ctx->table_factory, ctx->levelization);
  return 0;
}

void ch_drv_run_groups(ChoiceRunContext* ctx) {
  ch_drv_check_stage_knob(ctx);
  ctx->group_counter = 0;
  int32_t failed_groups = 0;
  host_ds_rewind(ctx->input_data_set, kRewindWhole);
  while (host_ds_next_by_group(ctx->input_data_set)) {
    ctx->group_counter += 1;
    destroy_pool(ctx->group_pool);
    ctx->group_pool = create_group_pool();
    if (!ctx->group_pool) {
      destroy_pool(ctx->name_pool);
      host_end_step(STEP_NO_MEMORY, 0);
    }
    // A group whose model does not fit its data is skipped; one that ran out of memory ends the
    // step, since the outputs across the groups would lose its rows without a word.
    if (const int32_t r = run_group_stages(ctx, ctx->group_counter); r != 0) {
      failed_groups += 1;
      if (r == static_cast<int32_t>(kChoiceStatusNoMemory)) raise_code(ctx, STEP_NO_MEMORY);
      if (auto* head = ctx->group_list) {
        if (head->group_number == ctx->group_counter) head->failed = 1;
      }
    }
    destroy_pool(ctx->group_pool);
    destroy_pool(ctx->name_pool);
    if (ctx->max_return_code == STEP_NO_MEMORY) host_end_step(STEP_NO_MEMORY, 0);
  }

  const int32_t group_code = ctx->max_return_code;
  if (ctx->by_count) {
    ctx->max_return_code = std::min(ctx->max_return_code, static_cast<int32_t>(STEP_WARNING));
  } else if (ctx->max_return_code > STEP_WARNING) {
    host_end_step(ctx->max_return_code, 0);
  }

  // A failed output stage raises the code it needs itself; the step ends here either way, since
  // the host cannot read this context's code.
  if (ctx->outpost_data_set || ctx->preddist_requested || ctx->subject_output_requested) (void)run_outputs(ctx);
  // A step none of whose BY groups has results failed, whatever its outputs made of that.
  if (ctx->group_counter > 0 && failed_groups == ctx->group_counter && group_code > STEP_WARNING &&
      ctx->max_return_code <= STEP_WARNING) {
    host_log_line("ERROR: Every BY group failed, so the step has no results.");
    host_end_step(group_code, 0);
  }
  host_end_step(ctx->max_return_code, 0);
}

void ch_drv_run_step() {
  // The library containers that module code uses throw when memory runs out; the host would take
  // that for an internal error.
  try {
    ChoiceRunContext* ctx = allocate_run_context();
    StepRecord* step = current_step_record();
    if (!step) host_end_step(STEP_SETUP_FAILED, 0);
    session_check_bridge_tag(step);
    efp_create_context();
    ch_drv_open_session(ctx);
    if (g_session_hook) g_session_hook(ctx);
    ch_drv_run_groups(ctx);
  } catch (const std::bad_alloc&) {
    host_log_line("ERROR: The KESTRAN step ran out of memory.");
    host_end_step(STEP_NO_MEMORY, 0);
  }
}

}  // namespace zyl
