// The last stage of a choice BY group: what the outputs across groups need is kept in the group's
// summary (its sample, counts and names through the shared OUTPOST= record, and its BY values).
#include <algorithm>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "host/text.h"
#include "output/by_values.h"

namespace zyl {

namespace {

constexpr int32_t kRewindGroup = 66;
constexpr int32_t kNumberWidth = 12;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }

// The group's BY values as text: numbers as the host formats them, character values as they
// stand, each left-justified; a missing number is ".".
int32_t keep_by_values(ChoiceRunContext* ctx, ChoiceGroupSummary* summary) {
  if (ctx->by_count <= 0 || !ctx->by_variables) return 0;
  MemoryPool* pool = ctx->run_pool;
  InputByValues by(pool, ctx->input_data_set, ctx->input_record, ctx->by_variables, ctx->by_count);
  if (int32_t rc = by.open()) return fail_with(ctx, rc);
  // The group's first row; the input is left at the group's start, as the levelization found it.
  host_ds_rewind(ctx->input_data_set, kRewindGroup);
  by.read();
  host_ds_rewind(ctx->input_data_set, kRewindGroup);

  summary->by_value_lengths = pool_take<int32_t>(pool, by.count());
  summary->by_values = summary->by_value_lengths ? pool_take<char>(pool, by.size() + kNumberWidth * by.count()) : nullptr;
  if (!summary->by_values) return fail_with(ctx, STEP_NO_MEMORY);
  char* out = summary->by_values;
  for (int32_t b = 0; b < by.count(); ++b) {
    HostVariableDescriptor* v = nullptr;
    if (host_var_info(ctx->input_data_set, by.variable(b), &v) != 0 || !v) return fail_with(ctx, STEP_SETUP_FAILED);
    const unsigned char* cell = by.values() + by.offset(b);
    int32_t length = 0;
    if (v->type == kVarNumeric) {
      double x;
      std::memcpy(&x, cell, sizeof x);
      char text[kNumberWidth + 1];
      if (is_missing(x)) {
        std::memset(text, ' ', kNumberWidth);
        text[0] = '.';
      } else {
        host_format_number(x, kNumberWidth, 0, text);
      }
      txt_justify(text, kNumberWidth, 'l', &length, nullptr);
      std::memcpy(out, text, static_cast<size_t>(length));
    } else {
      const int32_t width = column_storage_length(*v);
      std::memcpy(out, cell, static_cast<size_t>(width));
      txt_justify(out, width, 'l', &length, nullptr);
    }
    summary->by_value_lengths[b] = length;
    out += length;
  }
  return 0;
}

}  // namespace

int32_t ch_pso_save_group_result(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("pso_save_group_result", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  auto* summary = ctx->group_list;
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!summary || !spec) return 0;
  summary->sample_table = ctx->post_sample;
  summary->predictive_sample_table = ctx->post_pred_sample;
  std::copy(spec->parameter_counts, spec->parameter_counts + 6, summary->parameter_counts);
  if (auto* names = spec->parameter_names) {
    const int32_t* c = spec->parameter_counts;
    // With monitored subjects and NOOUTPOST only their coefficients go across groups.
    const auto* re =
        ctx->random_statements > 0 ? ctx->random_effects : nullptr;
    const OutpostStatement statement{re && re->monitored_output && re->monitored, re ? re->q : 0, 0,
                                     re ? re->monitor_count : 0, re ? re->monitored : nullptr};
    OutpostSaveInput in{};
    in.sample = ctx->post_sample;
    in.total_params = c[0];
    in.fixed_scale_params = c[1];
    in.random_coefs = c[5];
    in.nonrandom_count = static_cast<int64_t>(c[1]) + c[3] + c[4];
    in.with_outpost = true;
    in.names = names;
    in.statements = &statement;
    in.statement_count = re ? 1 : 0;
    bool monitored_only = false;
    if (outpost_save_group(ctx->run_pool, in, &summary->outpost, &monitored_only) != kOutpostOk)
      return fail_with(ctx, STEP_NO_MEMORY);
    summary->names = &summary->outpost.all_names;
    summary->output_names = &summary->outpost.output_names;
    summary->output_count = static_cast<int32_t>(summary->outpost.output_names.count);
  }
  if (int32_t r = keep_by_values(ctx, summary)) return r;
  ctx->max_alternatives = std::max(ctx->max_alternatives, ctx->alternatives);
  ctx->max_choice_sets = std::max(ctx->max_choice_sets, ctx->choice_sets);
  if (ctx->preddist_statements > 0 && ctx->preddist_specs) {
    const auto* p = ctx->preddist_specs;
    ctx->max_pred_set_size = std::max(ctx->max_pred_set_size, p->set_size);
    ctx->max_pred_sets = std::max(ctx->max_pred_sets, p->set_count);
  }
  if (spec->proposal_covariance && ctx->group_pool) ctx->group_pool->free(ctx->group_pool, spec->proposal_covariance);
  spec->proposal_covariance = nullptr;
  return 0;
}

}  // namespace zyl
