/*
 * Turns the model's parameter counts into an ordered list of sample columns, each with its
 * position in the table, its published number and whether it is plotted. The layout is read from
 * the run context first, and the list is then computed from that layout alone.
 */
#include "choice/plot_columns.h"

#include "records/kestran_model_spec.h"

namespace zyl {

std::vector<ChoiceSampleColumn> ch_out_sample_columns(const ChoiceSampleLayout& l) {
  std::vector<ChoiceSampleColumn> out;
  // Drops a column past the table without a message; with table_columns at 0 even Iteration is
  // dropped.
  auto add = [&](int32_t column, int32_t number, bool plotted) {
    if (column < l.table_columns) out.push_back({{column, number}, plotted});
  };
  add(0, 0, false);
  const int32_t fixed_probit = l.probit_cov > 0 ? l.fixed_block - l.probit_cov + 1 : 0;
  int32_t number = 0;
  // Up to the subjects a column's place after Iteration is its number.
  while (number < l.fixed_block) ++number, add(number, number, number != fixed_probit);
  while (number < l.fixed_block + l.random_means) ++number, add(number, number, true);
  while (number < l.fixed_block + l.random_means + l.random_cov) ++number, add(number, number, l.report_covariance);
  // Position and number part here: with number at 4, q = 2 and monitored subjects 0 and 2, table
  // columns 5, 6, 9 and 10 get numbers 5, 6, 7 and 8.
  const int32_t first_subject = 1 + number;
  for (int32_t s : l.monitored)
    for (int32_t c = 0; c < l.q; ++c) add(first_subject + s * l.q + c, ++number, true);
  return out;
}

ChoiceSampleLayout ch_out_sample_layout(const ChoiceRunContext* ctx, int32_t table_columns) {
  ChoiceSampleLayout l;
  l.table_columns = table_columns;
  const auto* spec = ctx->model_spec;
  if (!spec) return l;
  const int32_t* counts = spec->parameter_counts;
  l.fixed_block = counts[1];
  l.probit_cov = spec->model_type == 3 ? counts[2] : 0;
  const auto* re = ctx->random_statements > 0 ? ctx->random_effects : nullptr;
  if (!re) return l;
  l.random_means = counts[3];
  l.random_cov = counts[4];
  l.report_covariance = re->report_covariance != 0;
  l.q = re->q;
  if (re->monitor && re->monitored && re->q > 0) l.monitored.assign(re->monitored, re->monitored + re->monitor_count);
  return l;
}

}  // namespace zyl
