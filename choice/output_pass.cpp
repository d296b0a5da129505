// The outputs across BY groups of the choice procedure: the layout of the whole input
// (ch_pso_prepare_output), and the OUTPOST= data set through the shared combined-table, merge and
// writer code of output/outpost.h, fed from the groups' summaries.
#include <vector>

#include "choice/output_pass.h"

#include "records/kestran_model_spec.h"
#include "choice/param_names.h"
#include "choice/stages.h"
#include "host/abi/types.h"
#include "output/outpost.h"

namespace zyl {

namespace {

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

// A group the summaries lack (its summary could not be made) has no output; its BY group is
// passed over like a failed one.
OutpostGroup* absent_group() {
  static OutpostGroup absent = [] {
    OutpostGroup g{};
    g.failed = 1;
    return g;
  }();
  return &absent;
}

}  // namespace

std::vector<OutpostGroup*> ch_pso_groups(ChoiceRunContext* ctx) {
  auto* g = ctx->group_list;
  while (g && g->next) g = g->next;
  std::vector<OutpostGroup*> out;
  int32_t number = 1;
  for (; g; g = g->newer) {
    for (; number < g->group_number; ++number) out.push_back(absent_group());
    g->outpost.failed = g->failed;
    g->outpost.sample = static_cast<OutputTable*>(g->sample_table);
    out.push_back(&g->outpost);
    number = g->group_number + 1;
  }
  return out;
}

namespace {

// One step of the output pass over the description and the groups: 0, or the raised code.
template <typename Step>
int32_t over_groups(ChoiceRunContext* ctx, const char* stage, Step step) {
  if (int32_t r = ch_stage_hook_result(stage, ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  auto* d = ctx->outpost_description;
  if (!d) return fail_with(ctx, STEP_SETUP_FAILED);
  std::vector<OutpostGroup*> list = ch_pso_groups(ctx);
  const int32_t rc = step(d, OutpostGroups{list.data(), static_cast<int32_t>(list.size())});
  return rc == kOutpostOk ? 0 : fail_with(ctx, rc);
}

}  // namespace

int32_t ch_pso_prepare_output(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("pso_prepare_output", ctx, 0)) return r == kChoiceStageSkip ? 0 : r;
  ChoiceModelSpec* spec = spec_of(ctx);
  MemoryPool* pool = ctx->run_pool;
  if (!spec || !ctx->levelization) return fail_with(ctx, STEP_SETUP_FAILED);
  // The groups' parameters may differ; the outputs have the columns of the whole input.
  ctx->output_pass = 1;
  DesignCrossProducts fixed;
  if (ch_mdl_find_models(ctx, pool, &fixed) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (ch_mdl_setup_layout(ctx, pool, &fixed) != 0) return fail_with(ctx, STEP_NO_MEMORY);
  if (ctx->outpost_description) pool->free(pool, ctx->outpost_description);
  auto* d = static_cast<OutpostDescription*>(pool->allocate(pool, sizeof(OutpostDescription), kPoolZeroFill));
  ctx->outpost_description = d;
  if (!d) return fail_with(ctx, STEP_NO_MEMORY);
  *d = OutpostDescription{};
  ctx->alternatives = ctx->max_alternatives;
  ctx->choice_sets = ctx->max_choice_sets;
  if (ch_par_count_parameters(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (int32_t r = ch_par_build_names(ctx)) return fail_with(ctx, r);
  const int32_t* c = spec->parameter_counts;
  d->total_params = c[0];
  d->fixed_scale_params = c[1];
  d->random_coefs = c[5];
  d->names = spec->parameter_names;
  d->labels = spec->parameter_labels;
  d->no_imputed_columns = true;
  d->log_densities = ctx->store_loglike != 0;
  return 0;
}

int32_t ch_pso_build_union_table(ChoiceRunContext* ctx) {
  return over_groups(ctx, "pso_build_union_table", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    const auto* re =
        ctx->random_statements > 0 ? ctx->random_effects : nullptr;
    if (re && re->monitored_output && !outpost_mark_parameters(ctx->run_pool, d, groups)) return kOutpostNoMemory;
    return outpost_build_table(ctx->run_pool, ctx->table_factory, ctx, d, groups);
  });
}

int32_t ch_pso_merge_group_samples(ChoiceRunContext* ctx) {
  return over_groups(ctx, "pso_merge_group_samples", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    return outpost_leave_rows(ctx->run_pool, d, groups);
  });
}

int32_t ch_pso_write_outpost(ChoiceRunContext* ctx) {
  return over_groups(ctx, "pso_write_outpost", [ctx](OutpostDescription* d, const OutpostGroups& groups) {
    const OutpostWriteInput in{ctx->input_data_set, ctx->input_record, ctx->by_variables, ctx->by_count,
                               ctx->outpost_data_set};
    return outpost_write(ctx->run_pool, *d, groups, in);
  });
}

}  // namespace zyl
