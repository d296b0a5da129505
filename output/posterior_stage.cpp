// The posterior results stage of a BY group: the sample's analysis columns, the
// statistics object's computations and the summary and diagnostic tables in
// their fixed order.
#include "output/posterior_stage.h"

#include <algorithm>
#include <cstring>

#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "records/run_options.h"
#include "output/cov_matrices.h"
#include "output/output_state.h"
#include "output/post_stats.h"
#include "output/summary_tables.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgBeginStatistics = 175;

// Leaves Iteration and the coefficients of subjects outside their statement's MONITOR= list out
// of the statistics.
void mark_columns(RunContext* ctx, OutputTable* sample) {
  int64_t p = -1;  // parameter index of the column; Iteration comes first
  for (OutputColumn* c = sample->first_column; c; c = c->next, ++p)
    if (p < 0 || !out_is_analysis_parameter(ctx, p)) c->flags |= kColumnNotAnalysis;
}

void clear_marks(OutputTable* sample) {
  for (OutputColumn* c = sample->first_column; c; c = c->next) c->flags &= ~kColumnNotAnalysis;
}

struct StageRun {
  RunContext* ctx;
  OutputState* state;
  PostStatVectors vectors;
  bool copied = false;
  bool no_memory = false;
};

// Copies the vectors into the main pool once, before the first table that reads
// them.
bool copy_vectors(StageRun* run) {
  if (run->copied) return !run->no_memory;
  run->copied = true;
  OutputState* s = run->state;
  MemoryPool* pool = run->ctx->main_pool;
  auto take = [&](double*& dst, int32_t& count, const std::vector<double>& src) {
    if (dst) pool->free(pool, dst);
    dst = nullptr;
    count = 0;
    if (src.empty()) return true;
    dst = static_cast<double*>(pool->allocate(pool, sizeof(double) * src.size(), kPoolZeroFill));
    if (!dst) return false;
    std::memcpy(dst, src.data(), sizeof(double) * src.size());
    count = static_cast<int32_t>(src.size());
    return true;
  };
  run->no_memory = !take(s->alphas, s->alpha_count, run->vectors.alphas) ||
                   !take(s->percents, s->percent_count, run->vectors.percents);
  return !run->no_memory;
}

void on_table(void* user, uint32_t title, const double* covariance) {
  auto* run = static_cast<StageRun*>(user);
  if (!copy_vectors(run)) return;
  SummaryContext c = out_summary_context(run->ctx, run->state);
  out_build_diagnostic_table(&c, title, covariance, false);
  if (c.failed) run->no_memory = true;
}

void on_created(void*) { host_issue_message(kGroupZorvel, kMsgBeginStatistics); }

void on_tables_done(void* user) {
  auto* run = static_cast<StageRun*>(user);
  if (run->no_memory) return;
  if (out_print_cov_matrices(run->ctx, run->ctx->post_stats) != 0)
    run->no_memory = true;
}

}  // namespace

bool out_is_analysis_parameter(const RunContext* ctx, int64_t p) {
  const ModelSpec* m = ctx->model_spec;
  if (!m || ctx->random_statements <= 0 || p < m->nonrandom_count || p >= m->total_params) return true;
  const int64_t k = p - m->nonrandom_count;
  for (int32_t r = 0; r < m->random_count; ++r) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
    if (!re || re->column_count <= 0) continue;
    const int64_t span = static_cast<int64_t>(re->column_count) * re->subject_count;
    if (k < re->coef_offset || k >= re->coef_offset + span) continue;
    const auto subject = static_cast<int32_t>((k - re->coef_offset) / re->column_count);
    return re->monitor && re->monitor_subjects &&
           std::binary_search(re->monitor_subjects, re->monitor_subjects + re->monitor_count, subject);
  }
  return true;
}

int32_t out_print_posterior_results(RunContext* ctx) {
  auto* sample = ctx->sample_table;
  if (!sample) return -1;
  OutputState* state = out_state(ctx);
  if (!state) return ctx->highest_code;
  const auto* d = ctx->diagnostic_options;
  DiagnosticOptions none{};
  PostStatsPlan plan = post_stats_plan(d ? *d : none);
  plan.on_created = &on_created;
  plan.on_tables_done = &on_tables_done;
  mark_columns(ctx, sample);
  StageRun run{ctx, state, {}};
  // Tables that come with no computation of summaries still need the vectors of
  // this group.
  state->alpha_count = state->percent_count = 0;
  auto** slot = reinterpret_cast<PosteriorStatsObject**>(&ctx->post_stats);
  const int32_t r = post_stats_run(ctx->bstat_ext, ctx->journal, sample, slot, plan, &run.vectors, &on_table, &run);
  if (r == kPostStatsNoSample) return -1;
  if (r != 0 || run.no_memory) {
    clear_marks(sample);
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->highest_code;
  }
  clear_marks(sample);
  return 0;
}

}  // namespace zyl
