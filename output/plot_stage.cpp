// ZORVEL's plot stages of a BY group: the group's sample published to RDV as "PosteriorSample"
// (Iteration, X1..Xm and the monitored subjects' coefficients), then the diagnostic graphics of
// exactly those columns.
#include <algorithm>
#include <vector>

#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "output/plot_stage.h"
#include "output/sample_plots.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Gives one entry per random effect, in model order. A missing spec still yields a default entry
// with no subjects or coefficients, so it adds no column and shifts none.
std::vector<RandomColumnsSpec> random_columns(const RunContext* ctx) {
  std::vector<RandomColumnsSpec> out;
  const ModelSpec* m = ctx->model_spec;
  if (!m || ctx->random_statements <= 0) return out;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[j] : nullptr;
    RandomColumnsSpec s;
    if (re) {
      s.monitoring = re->monitor != 0;
      s.subjects = re->subject_count;
      s.coefficients = re->coef_per_subject;
      // Without a list the vector stays empty, and a monitoring statement then keeps no
      // coefficients.
      if (re->monitor_subjects && re->monitor_count > 0)
        s.monitored_subjects.assign(re->monitor_subjects, re->monitor_subjects + re->monitor_count);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Returns the step's highest code so far, which may be above the one raised here.
int32_t out_of_memory(RunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->highest_code;
}

}  // namespace

int32_t out_write_posterior_sample(RunContext* ctx, void* sample_table) {
  auto* table = static_cast<OutputTable*>(sample_table);
  auto* conn = ctx->rdv_connection;
  // Having nothing to publish, or no connection, counts as success.
  if (!table || !table->has_columns || !table->first_column || !conn) return 0;
  const ModelSpec* m = ctx->model_spec;
  const int32_t non_random = m ? static_cast<int32_t>(m->nonrandom_count) : 0;
  if (out_publish_sample(conn, ctx->main_pool, table, posterior_sample_columns(non_random, random_columns(ctx))))
    return out_of_memory(ctx);
  return 0;
}

int32_t out_plot_diagnostics(RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  const std::vector<RandomColumnsSpec> statements = random_columns(ctx);
  const int32_t fixed_scale = m ? m->fixed_scale_count : 0;
  const int32_t gside = m ? static_cast<int32_t>(m->gside_param_count) : 0;
  // The three counts add up to nonrandom_count, so with RANDOM statements the plot numbers match
  // the published columns. With nonrandom_count 6, fixed_scale 4 and gside 1, rest is 1; two
  // monitored subjects of 3 coefficients then give 4 + 1 + 1 + 6 = 12, X1 to X12.
  const int32_t rest = m ? static_cast<int32_t>(m->nonrandom_count) - fixed_scale - gside : 0;
  // The clamp comes before the cast because a negative count would turn into a huge size.
  std::vector<int32_t> numbers(static_cast<size_t>(std::max(plot_variable_count(fixed_scale, gside, rest, statements), 0)));
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int32_t>(i) + 1;
  const PlotOptions options{ctx->plot_flags, ctx->plot_lags, kGroupZorvel};
  const int32_t result = out_request_plots(ctx->rdv_connection, ctx->main_pool, options, numbers);
  // Only a negative result is turned into the memory code; other results pass through unchanged.
  return result < 0 ? out_of_memory(ctx) : result;
}

}  // namespace zyl
