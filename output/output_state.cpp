/*
 * Gives the output stages one state object per step and, from it, the context their table builders
 * work with. out_state makes the object at the first call, wires it to the run context's factory,
 * journal, buffers and connection, and stores it there for later calls. out_summary_context then
 * rewrites the delivery switches from the run context and builds the summary view over the state.
 */
#include "output/output_state.h"

#include <cstring>

#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "records/run_options.h"
#include "output/zorvel_rows.h"
#include "records/zorvel_run_context.h"

namespace zyl {

OutputState* out_state(RunContext* ctx) {
  if (ctx->output_state) return ctx->output_state;
  MemoryPool* pool = ctx->main_pool;
  auto* s = pool ? static_cast<OutputState*>(pool->allocate(pool, sizeof(OutputState), kPoolZeroFill)) : nullptr;
  if (!s) {
    raise_code(ctx, STEP_NO_MEMORY);
    return nullptr;
  }
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->out.factory = ctx->table_factory;
  s->out.journal = ctx->journal;
  s->out.label_buffer = ctx->message_buffer;
  s->out.label_length = &ctx->message_length;
  s->out.format_buffer = s->format_buffer;
  s->out.run_context = ctx;
  s->delivery.connection = ctx->rdv_connection;
  s->delivery.pool = pool;
  ctx->output_state = s;
  return s;
}

// s must not be null, so a failed out_state has to be caught first. The percent and alpha vectors
// are passed as they stand now: make a new context once a BY group has replaced them.
SummaryContext out_summary_context(RunContext* ctx, OutputState* s) {
  const ModelSpec* m = ctx->model_spec;
  const auto* d = ctx->diagnostic_options;
  const auto* limits = ctx->numeric_limits;
  DeliveryContext& dl = s->delivery;
  dl.label_style = ctx->parm_display;
  dl.random_statements = ctx->random_statements;
  dl.monitor = m && m->any_monitor;
  dl.subject = m && m->any_subject;
  dl.group = m && m->any_group;
  SummaryContext c = out_summary_base(&s->out, &dl, ctx->post_stats,
                                      {s->percents, s->percent_count, s->alphas, s->alpha_count}, d);
  c.zero_tolerance = limits ? limits->singular : 0.0;
  c.texts = &kZorvelSummaryTexts;
  c.rows = &kZorvelRowTraits;
  c.proc = ctx;
  return c;
}

}  // namespace zyl
