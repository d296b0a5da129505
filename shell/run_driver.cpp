#include "shell/run_driver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/abi/levelization.h"
#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/group_reset.h"
#include "host/host_api.h"
#include "proc/session.h"
#include "rng/seeds.h"
#include "sampling/generalized_sampler.h"
#include "sampling/hmc_nuts.h"
#include "sampling/normal_sampler.h"
#include "sampling/start_values.h"
#include "host/effect_actions.h"
#include "host/effect_parser.h"
#include "shell/stages.h"

namespace zyl {

namespace {

constexpr int32_t kRewindWhole = 70;

// The group's stages in their fixed order; the first non-zero result stops the group.
int32_t run_group_stages(RunContext* ctx, int32_t& group_number) {
  int32_t r = drv_reset_group(ctx);
  if (r) return r;
  group_number += 1;
  if ((r = mdl_setup_group(ctx, group_number))) return r;
  if ((r = injected_stage_failure(ctx, "out_print_model_info")) || (r = out_print_model_info(ctx))) return r;
  ctx->normal_sampler = smp_run_normal_model;
  ctx->start_optimizer = smp_optimize_start_values;
  ctx->generalized_sampler = smp_run_generalized_model;
  if ((r = injected_stage_failure(ctx, "par_setup_group")) || (r = par_setup_group(ctx))) return r;
  if ((r = injected_stage_failure(ctx, "out_print_posterior_results")) || (r = out_print_posterior_results(ctx)))
    return r;
  if (ctx->estimate_statements && ctx->estimate_row_count) {
    if ((r = injected_stage_failure(ctx, "out_print_estimates")) || (r = out_print_estimates(ctx))) return r;
  }
  if (ctx->dic && ((r = injected_stage_failure(ctx, "out_print_dic")) || (r = out_print_dic(ctx)))) return r;
  if (ctx->plot_flags & (kPlotTrace | kPlotAutocorr | kPlotDensity)) {
    if ((r = injected_stage_failure(ctx, "out_write_posterior_sample")) ||
        (r = out_write_posterior_sample(ctx, ctx->sample_table)))
      return r;
    if ((r = injected_stage_failure(ctx, "out_plot_diagnostics")) || (r = out_plot_diagnostics(ctx))) return r;
  }
  return pso_save_group_result(ctx);
}

// The step's context lives in the task heap, which the host frees only after the end-of-step
// callbacks have run, so the callback may read it even after the run entry has returned.
RunContext* allocate_run_context() {
  HostHeap* heap = current_task()->task_heap;
  auto* ctx = static_cast<RunContext*>(heap->allocate(heap, sizeof(RunContext), 0x3006));
  if (!ctx) host_end_step(STEP_NO_MEMORY, 0);
  std::memset(static_cast<void*>(ctx), 0, sizeof(RunContext));
  return ctx;
}

}  // namespace

int32_t drv_reset_group(RunContext* ctx) {
  reset_group_objects(ctx->partitioned_data, ctx->table_factory, ctx->levelization);
  return 0;
}

namespace {

// Frees what the group's samplers left in the group pool, and their own pools.
void release_group_records(RunContext* ctx) {
  ModelSpec* spec = ctx->model_spec;
  if (!spec) return;
  MemoryPool* pool = ctx->group_pool;
  for (int32_t i = 0; i < spec->random_count; ++i) {
    RandomEffectSpec* re = spec->random_specs ? spec->random_specs[i] : nullptr;
    if (!re) continue;
    if (re->cov_blocks) {
      for (int32_t b = 0; b < re->cov_block_count; ++b) destroy_pool(re->cov_blocks[b].pool);
      if (pool) pool->free(pool, re->cov_blocks);
      re->cov_blocks = nullptr;
      re->cov_block_count = 0;
    }
    re->gside_nuts = nullptr;  // in the group pool
    if (re->buffer_record) {
      if (pool) {
        pool->free(pool, re->buffer_record->buffer);
        pool->free(pool, re->buffer_record);
      }
      re->buffer_record = nullptr;
    }
  }
  if (spec->thread_work) {
    for (int32_t t = 0; t < ctx->nthreads; ++t) {
      ThreadWork*& work = spec->thread_work[t];
      if (!work) continue;
      if (pool) {
        pool->free(pool, work->buffer);
        pool->free(pool, work);
      }
      work = nullptr;
    }
    if (pool) pool->free(pool, spec->thread_work);
    spec->thread_work = nullptr;
  }
}

}  // namespace

int32_t drv_clean_group(RunContext* ctx) {
  if (ctx->model_spec) ctx->model_spec->posterior_table_flag = 0;
  if (ctx->by_count && !ctx->samebyseed) ranuni_step(&ctx->seed);
  release_group_records(ctx);
  return 0;
}

void drv_release_group_pools(RunContext* ctx) {
  release_group_records(ctx);
  destroy_pool(ctx->group_pool);
  destroy_pool(ctx->group_pool2);
}

void drv_run_groups(RunContext* ctx) {
  drv_check_stage_knob(ctx);
  ctx->group_counter = 0;
  host_ds_rewind(ctx->input_data, kRewindWhole);
  int32_t group_number = 0;
  int32_t failed_groups = 0;
  while (host_ds_next_by_group(ctx->input_data)) {
    ctx->group_counter += 1;
    destroy_pool(ctx->group_pool);
    ctx->group_pool = create_group_pool();
    if (!ctx->group_pool) {
      destroy_pool(ctx->group_pool2);
      host_end_step(STEP_NO_MEMORY, 0);
    }
    int32_t r = run_group_stages(ctx, group_number);
    if (ctx->out_of_memory) {
      // Out of memory ends the step at once, but the group's pools are still given back.
      drv_release_group_pools(ctx);
      host_end_step(STEP_NO_MEMORY, 0);
    }
    if (r) failed_groups += 1;
    if (r && ctx->group_results) ctx->group_results->failed = 1;
    drv_clean_group(ctx);
    destroy_pool(ctx->group_pool);
    destroy_pool(ctx->group_pool2);
  }

  const int32_t group_code = ctx->highest_code;
  if (ctx->by_count) {
    ctx->highest_code = std::min(ctx->highest_code, static_cast<int32_t>(STEP_WARNING));
  } else if (ctx->highest_code > STEP_WARNING) {
    host_end_step(ctx->highest_code, 0);
  }
  // A step none of whose BY groups has results failed; with OUTPOST= its writer says so below.
  if (ctx->group_counter > 0 && failed_groups == ctx->group_counter && group_code > STEP_WARNING && !ctx->outpost) {
    host_log_line("ERROR: Every BY group failed, so the step has no results.");
    host_end_step(group_code, 0);
  }
  if (!ctx->outpost) host_end_step(ctx->highest_code, 0);

  // Output across groups.
  drv_reset_group(ctx);
  host_ds_rewind(ctx->input_data, kRewindWhole);
  int32_t r = pso_prepare_output(ctx);
  if (!r) {
    if (!ctx->outpost) host_end_step(ctx->highest_code, 0);
    // Without the combined table the merge and the write would have nowhere to go.
    r = pso_build_union_table(ctx);
  }
  if (!r) r = pso_merge_group_samples(ctx);
  if (!r) {
    if (!ctx->outpost) host_end_step(ctx->highest_code, 0);
    r = pso_write_outpost(ctx);
  }
  if (!r || ctx->highest_code > STEP_WARNING) host_end_step(ctx->highest_code, 0);
  // A failed output stage that left the code at a warning returns without ending the step; the
  // host then ends it with the run's highest code.
}

void drv_run_step() {
  // The library containers that module code uses throw when memory runs out; the host would take
  // that for an internal error.
  try {
    RunContext* ctx = allocate_run_context();
    StepRecord* step = current_step_record();
    if (!step) host_end_step(STEP_SETUP_FAILED, 0);
    session_check_bridge_tag(step);
    efp_create_context();
    efp_reset_long_names();
    drv_open_session(ctx);
    drv_run_groups(ctx);
  } catch (const std::bad_alloc&) {
    host_log_line("ERROR: The ZORVEL step ran out of memory.");
    host_end_step(STEP_NO_MEMORY, 0);
  }
}

}  // namespace zyl
