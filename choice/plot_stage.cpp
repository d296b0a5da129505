// KESTRAN's plot stages of a BY group: the group's ByPostSample published to RDV as
// "PosteriorSample", then the diagnostic graphics of the plotted columns of the same list.
#include <vector>

#include "choice/plot_columns.h"
#include "choice/stages.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "output/sample_plots.h"

namespace zyl {

namespace {

int32_t out_of_memory(ChoiceRunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->max_return_code;
}

// The group's sample table when it can be published: the table has columns and RDV is there.
OutputTable* publishable(const ChoiceRunContext* ctx, void* sample) {
  auto* table = static_cast<OutputTable*>(sample);
  if (!table || !table->has_columns || !table->first_column || !ctx->rdv_connection) return nullptr;
  return table;
}

int32_t column_count(const OutputTable* table) {
  int32_t n = 0;
  for (const OutputColumn* c = table ? table->first_column : nullptr; c; c = c->next) ++n;
  return n;
}

}  // namespace

int32_t ch_out_write_posterior_sample(ChoiceRunContext* ctx, void* sample_table) {
  if (int32_t r = ch_stage_hook_result("out_write_posterior_sample", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  OutputTable* table = publishable(ctx, sample_table);
  if (!table) return 0;
  std::vector<PublishedColumn> published;
  for (const ChoiceSampleColumn& c : ch_out_sample_columns(ch_out_sample_layout(ctx, column_count(table))))
    published.push_back(c.column);
  return out_publish_sample(ctx->rdv_connection, ctx->run_pool, table, published) ? out_of_memory(ctx) : 0;
}

int32_t ch_out_plot_diagnostics(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_plot_diagnostics", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  // Nothing published or nothing to plot (a model whose only parameter is the fixed probit
  // variance) is no failure of the group.
  const OutputTable* table = publishable(ctx, ctx->post_sample);
  if (!table) return 0;
  std::vector<int32_t> numbers;
  for (const ChoiceSampleColumn& c : ch_out_sample_columns(ch_out_sample_layout(ctx, column_count(table))))
    if (c.plotted) numbers.push_back(c.column.number);
  if (numbers.empty()) return 0;
  auto* conn = ctx->rdv_connection;
  const PlotOptions options{static_cast<uint32_t>(ctx->plot_flags), ctx->plot_lags, kGroupKestran};
  const int32_t r = out_request_plots(conn, ctx->run_pool, options, numbers);
  return r < 0 ? out_of_memory(ctx) : r;
}

}  // namespace zyl
