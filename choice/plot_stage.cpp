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

int32_t column_count(const OutputTable* table) {
  int32_t n = 0;
  for (const OutputColumn* c = table ? table->first_column : nullptr; c; c = c->next) ++n;
  return n;
}

}  // namespace

int32_t ch_out_write_posterior_sample(ChoiceRunContext* ctx, void* sample_table) {
  if (int32_t r = ch_stage_hook_result("out_write_posterior_sample", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  auto* table = static_cast<OutputTable*>(sample_table);
  auto* conn = static_cast<RdvConnection*>(ctx->rdv_connection);
  if (!table || !table->has_columns || !table->first_column || !conn) return 0;
  std::vector<PublishedColumn> published;
  for (const ChoiceSampleColumn& c : ch_out_sample_columns(ch_out_sample_layout(ctx, column_count(table))))
    published.push_back(c.column);
  return out_publish_sample(conn, ctx->run_pool, table, published) ? out_of_memory(ctx) : 0;
}

int32_t ch_out_plot_diagnostics(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_plot_diagnostics", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  std::vector<int32_t> numbers;
  const auto* table = static_cast<const OutputTable*>(ctx->post_sample);
  for (const ChoiceSampleColumn& c : ch_out_sample_columns(ch_out_sample_layout(ctx, column_count(table))))
    if (c.plotted) numbers.push_back(c.column.number);
  const PlotOptions options{static_cast<uint32_t>(ctx->plot_flags), ctx->plot_lags, kGroupKestran};
  const int32_t r = out_request_plots(static_cast<RdvConnection*>(ctx->rdv_connection), ctx->run_pool, options, numbers);
  return r < 0 ? out_of_memory(ctx) : r;
}

}  // namespace zyl
