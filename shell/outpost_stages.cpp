// The OUTPOST= stages of the run driver: the last stage of each BY group keeps what the output data
// set needs of it; after the loop the output pass derives the layout of the whole input, builds the
// combined table, merges the groups' rows into it and writes the data set (output/outpost.h does
// the work; these read and write the run context).
#include <vector>

#include "design/estimates.h"
#include "design/group_setup.h"
#include "design/param_setup.h"
#include "host/abi/types.h"
#include "output/outpost.h"
#include "shell/stages.h"

namespace zyl {

namespace {

// The groups oldest first, their failed flags copied; the list pointer is left at the oldest.
std::vector<OutpostGroup*> groups_of(RunContext* ctx) {
  GroupResult* g = ctx->group_results;
  while (g && g->older) g = g->older;
  ctx->group_results = g;
  std::vector<OutpostGroup*> out;
  for (; g; g = g->newer) {
    g->outpost.failed = g->failed;
    out.push_back(&g->outpost);
  }
  return out;
}

// One step of the output pass over the description and the groups: 0, or the raised code.
template <typename Step>
int32_t over_groups(RunContext* ctx, const char* stage, Step step) {
  if (int32_t r = injected_stage_failure(ctx, stage)) return r;
  OutpostDescription* d = ctx->outpost_description;
  if (!d) return fail_with(ctx, STEP_SETUP_FAILED);
  std::vector<OutpostGroup*> list = groups_of(ctx);
  const int32_t rc = step(d, OutpostGroups{list.data(), static_cast<int32_t>(list.size())});
  return rc == kOutpostOk ? 0 : fail_with(ctx, rc);
}

}  // namespace

int32_t pso_save_group_result(RunContext* ctx) {
  if (int32_t r = injected_stage_failure(ctx, "pso_save_group_result")) return r;
  GroupResult* g = ctx->group_results;
  ModelSpec* m = ctx->model_spec;
  if (!g || !m) return 0;
  g->sample_table = ctx->sample_table;
  g->parameter_count = static_cast<int32_t>(m->total_params);

  std::vector<OutpostStatement> statements;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    statements.push_back({r->nooutpost != 0, r->column_count, r->coef_offset,
                          r->monitor_subjects ? r->monitor_count : 0, r->monitor_subjects});
  }
  OutpostSaveInput in{};
  in.sample = ctx->sample_table;
  in.total_params = static_cast<int32_t>(m->total_params);
  in.fixed_scale_params = m->fixed_scale_count;
  in.rside_params = m->scale_count;
  in.gside_params = static_cast<int32_t>(m->gside_param_count);
  in.random_coefs = static_cast<int32_t>(m->random_coef_count);
  in.nonrandom_count = m->nonrandom_count;
  in.with_outpost = ctx->outpost != nullptr;
  // The sample has a column per missing response; the output unites the groups' by their rows.
  const std::vector<int64_t> missing = par_missing_rows(*m);
  in.imputed_count = static_cast<int32_t>(missing.size());
  in.imputed_indices = missing.data();
  in.names = &m->names.names;
  in.imputed_names = &m->names.imputed;
  in.statements = statements.data();
  in.statement_count = static_cast<int32_t>(statements.size());
  // The ESTIMATE rows live in the group's pool: their labels and ExpMean switches are copied.
  std::vector<OutpostEstimate> estimates;
  for (int32_t e = 0; ctx->estimate_rows && e < ctx->estimate_row_count; ++e) {
    const EstimateRows* row = ctx->estimate_rows[e];
    estimates.push_back({row->label, row->label_length, row->exponentiate != 0});
  }
  in.estimates = estimates.data();
  in.estimate_count = static_cast<int32_t>(estimates.size());
  bool random_to_output = false;
  const int32_t rc = outpost_save_group(ctx->main_pool, in, &g->outpost, &random_to_output);
  m->random_to_output = random_to_output ? 1 : 0;
  return rc == kOutpostOk ? 0 : fail_with(ctx, rc);
}

int32_t pso_prepare_output(RunContext* ctx) {
  if (int32_t r = injected_stage_failure(ctx, "pso_prepare_output")) return r;
  ctx->outpost_pass = 1;
  MemoryPool* pool = ctx->main_pool;
  ModelSpec* m = ctx->model_spec;
  if (!m) return fail_with(ctx, STEP_SETUP_FAILED);
  if (ctx->outpost_description) pool->free(pool, ctx->outpost_description);
  ctx->outpost_description =
      static_cast<OutpostDescription*>(pool->allocate(pool, sizeof(OutpostDescription), kPoolZeroFill));
  OutpostDescription* d = ctx->outpost_description;
  if (!d) return fail_with(ctx, STEP_NO_MEMORY);
  *d = OutpostDescription{};
  if (ctx->by_count > 0) {
    // The groups' parameters may differ; the data set has the columns of the whole input.
    if (mdl_find_models(ctx, pool) != 0 || mdl_setup_design(ctx, pool) != 0 || par_compute_layout(ctx) != 0 ||
        par_build_names(ctx) != 0)
      return fail_with(ctx, STEP_SETUP_FAILED);
  }
  d->total_params = static_cast<int32_t>(m->total_params);
  d->fixed_scale_params = m->fixed_scale_count;
  d->rside_params = m->scale_count;
  d->gside_params = static_cast<int32_t>(m->gside_param_count);
  d->random_coefs = static_cast<int32_t>(m->random_coef_count);
  d->imputed_count = m->missing_responses;
  d->names = &m->names.names;
  d->labels = &m->names.labels;
  d->no_imputed_columns = m->no_imputed_columns != 0;
  d->log_densities = ctx->logpost != 0;
  return 0;
}

int32_t pso_build_union_table(RunContext* ctx) {
  return over_groups(ctx, "pso_build_union_table", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    ModelSpec* m = ctx->model_spec;
    MemoryPool* pool = ctx->main_pool;
    if (!m) return kOutpostFailed;
    if (ctx->random_statements > 0 && m->random_to_output && !outpost_mark_parameters(pool, d, groups))
      return kOutpostNoMemory;
    const auto* response = ctx->response_count > 0 ? ctx->responses : nullptr;
    const HostVariableDescriptor* var = response ? response->var : nullptr;
    // One column per ESTIMATE row, as the oldest group that kept its rows has them.
    d->estimate_count = 0;
    for (int32_t i = 0; i < groups.count && !d->estimate_count; ++i)
      d->estimate_count = static_cast<int32_t>(groups.groups[i]->estimate_names.count);
    int32_t rc = outpost_imputed_union(pool, d, groups, var ? var->name : "", var ? var->name_length : 0);
    if (rc == kOutpostOk)
      rc = outpost_build_table(pool, ctx->table_factory, ctx, d, groups);
    return rc;
  });
}

int32_t pso_merge_group_samples(RunContext* ctx) {
  return over_groups(ctx, "pso_merge_group_samples", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    return outpost_leave_rows(ctx->main_pool, d, groups);
  });
}

int32_t pso_write_outpost(RunContext* ctx) {
  return over_groups(ctx, "pso_write_outpost", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    const OutpostWriteInput in{ctx->input_data, ctx->input_cursor, ctx->by_vars, ctx->by_count, ctx->outpost};
    return outpost_write(ctx->main_pool, *d, groups, in);
  });
}

}  // namespace zyl
