// The last stage of a choice BY group: what the outputs across groups need is kept in the group's
// summary.
#include <algorithm>
#include <cstring>

#include "choice/model_spec.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "host/abi/types.h"

namespace zyl {

namespace {

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return static_cast<ChoiceModelSpec*>(ctx->model_spec); }

int32_t failed(ChoiceRunContext* ctx, int32_t code) {
  raise_code(ctx, code);
  return ctx->max_return_code;
}

// A copy of entries [from, from + count) of a table, or of the entries listed, in the run pool.
ParamNameTable* copy_names(MemoryPool* pool, const ParamNameTable& source, const int64_t* which, int64_t count) {
  auto* table = static_cast<ParamNameTable*>(pool->allocate(pool, sizeof(ParamNameTable), kPoolZeroFill));
  if (!table || !make_name_table(pool, count, source.width, table)) return nullptr;
  for (int64_t k = 0; k < count; ++k) {
    const ParamNameEntry& e = source.entries[which ? which[k] : k];
    std::memcpy(table->entries[k].text, e.text, static_cast<size_t>(e.length));
    table->entries[k].length = e.length;
  }
  return table;
}

}  // namespace

int32_t ch_pso_save_group_result(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("pso_save_group_result", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  auto* summary = static_cast<ChoiceGroupSummary*>(ctx->group_list);
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!summary || !spec) return 0;
  summary->sample_table = ctx->post_sample;
  summary->predictive_sample_table = ctx->post_pred_sample;
  std::copy(spec->parameter_counts, spec->parameter_counts + 6, summary->parameter_counts);
  MemoryPool* pool = ctx->run_pool;
  if (auto* names = static_cast<const ParamNameTable*>(spec->parameter_names)) {
    const int64_t all = std::min<int64_t>(names->count, spec->parameter_counts[0]);
    summary->names = copy_names(pool, *names, nullptr, all);
    if (!summary->names) return failed(ctx, STEP_NO_MEMORY);
    // With monitored subjects and NOOUTPOST only their coefficients go across groups.
    const auto* re =
        ctx->random_statements > 0 ? static_cast<const ChoiceRandomEffects*>(ctx->random_effects) : nullptr;
    if (re && re->monitored_output && re->monitored) {
      const int32_t* c = spec->parameter_counts;
      const int64_t head = c[1] + c[3] + c[4];
      const int64_t count = head + static_cast<int64_t>(re->q) * re->monitor_count;
      auto* which = static_cast<int64_t*>(
          pool->allocate(pool, sizeof(int64_t) * static_cast<size_t>(std::max<int64_t>(count, 1)), kPoolZeroFill));
      if (!which) return failed(ctx, STEP_NO_MEMORY);
      int64_t k = 0;
      for (; k < head; ++k) which[k] = k;
      for (int32_t s = 0; s < re->monitor_count; ++s)
        for (int32_t l = 0; l < re->q; ++l)
          which[k++] = std::min<int64_t>(head + static_cast<int64_t>(re->q) * re->monitored[s] + l, all - 1);
      summary->output_names = copy_names(pool, *names, which, count);
      summary->output_count = static_cast<int32_t>(count);
      pool->free(pool, which);
    } else {
      summary->output_names = summary->names;
      summary->output_count = static_cast<int32_t>(all);
    }
    if (!summary->output_names) return failed(ctx, STEP_NO_MEMORY);
  }
  ctx->max_alternatives = std::max(ctx->max_alternatives, ctx->alternatives);
  ctx->max_choice_sets = std::max(ctx->max_choice_sets, ctx->choice_sets);
  if (ctx->preddist_statements > 0 && ctx->preddist_specs) {
    const auto* p = static_cast<const PreddistSpec*>(ctx->preddist_specs);
    ctx->max_pred_set_size = std::max(ctx->max_pred_set_size, p->set_size);
    ctx->max_pred_sets = std::max(ctx->max_pred_sets, p->set_count);
  }
  if (spec->proposal_covariance && ctx->group_pool) ctx->group_pool->free(ctx->group_pool, spec->proposal_covariance);
  spec->proposal_covariance = nullptr;
  return 0;
}

}  // namespace zyl
