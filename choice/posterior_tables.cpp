// The posterior tables stage of a choice BY group and its DIC: the statistics object over the
// group's ByPostSample (Iteration, the unreported random covariance and the subjects that are not
// monitored left out), the summary and diagnostic tables the options ask for through the shared
// builders with the choice procedure's rows and texts, and the DIC table.
#include <cstring>

#include "records/kestran_model_spec.h"
#include "choice/choice_tables.h"
#include "choice/posterior_rows.h"
#include "choice/posterior_tables.h"
#include "choice/log_posterior.h"
#include "choice/stages.h"
#include "design/param_setup.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "output/dic_table.h"
#include "output/post_stats.h"
#include "output/table_create.h"

namespace zyl {

// Its lag columns are "Lag_n" and its matrix columns carry no label.
const SummaryTexts kKestranSummaryTexts = {
    .title_post_summaries = TXT_CH_TITLE_POST_SUMMARIES,
    .title_post_intervals = TXT_CH_TITLE_POST_INTERVALS,
    .title_post_sum_int = TXT_CH_TITLE_POST_SUM_INT,
    .title_heidelberger = TXT_CH_TITLE_HEIDELBERGER,
    .title_autocorr = TXT_CH_TITLE_AUTOCORR,
    .title_ess = TXT_CH_TITLE_ESS,
    .title_mcse = TXT_CH_TITLE_MCSE,
    .title_geweke = TXT_CH_TITLE_GEWEKE,
    .title_raftery = TXT_CH_TITLE_RAFTERY,
    .n = TXT_CH_N,
    .mean = TXT_CH_MEAN,
    .stddev = TXT_CH_STDDEV,
    .alpha = TXT_CH_ALPHA,
    .credible_lower = TXT_CH_CREDIBLE_LOWER,
    .credible_upper = TXT_CH_CREDIBLE_UPPER,
    .hpd_lower = TXT_CH_HPD_LOWER,
    .hpd_upper = TXT_CH_HPD_UPPER,
    .stationarity = TXT_CH_STATIONARITY,
    .discarded = TXT_CH_DISCARDED,
    .cvm = TXT_CH_CVM,
    .cvm_p = TXT_CH_CVM_P,
    .halfwidth_test = TXT_CH_HALFWIDTH_TEST,
    .halfwidth = TXT_CH_HALFWIDTH,
    .rel_halfwidth = TXT_CH_REL_HALFWIDTH,
    .lag = TXT_CH_LAG,
    .ess = TXT_CH_ESS,
    .corr_time = TXT_CH_CORR_TIME,
    .efficiency = TXT_CH_EFFICIENCY,
    .mc_error = TXT_CH_MC_ERROR,
    .ratio = TXT_CH_RATIO,
    .z_score = TXT_CH_Z_SCORE,
    .p_value = TXT_CH_P_VALUE,
    .title_cov = TXT_CH_TITLE_COV,
    .title_corr = TXT_CH_TITLE_CORR,
    .lag_name = u"Lag_%d",
    .matrix_labels = false,
};

namespace {

constexpr int32_t kMsgBeginStatistics = 175;
constexpr int32_t kMsgCovarianceLeftOut = 176;

ChoiceRandomEffects* random_of(ChoiceRunContext* ctx) {
  return ctx->random_statements > 0 ? ctx->random_effects : nullptr;
}

// Counting starts at -1 for Iteration, so the column after it is p = 0, as
// ch_out_is_analysis_parameter expects.
void set_marks(ChoiceRunContext* ctx, OutputTable* sample) {
  int64_t p = -1;
  for (OutputColumn* c = sample->first_column; c; c = c->next, ++p)
    if (p < 0 || !ch_out_is_analysis_parameter(ctx, p)) c->flags |= kColumnNotAnalysis;
}

// Takes the flag off every column, whether or not set_marks put it there, and leaves the other
// flags alone.
void clear_marks(OutputTable* sample) {
  for (OutputColumn* c = sample->first_column; c; c = c->next) c->flags &= ~kColumnNotAnalysis;
}

// The shared statistics run names its tables by the mixed-model procedure's titles: the same
// member of this procedure's texts holds the title here.
uint32_t choice_title(uint32_t title) {
  // Holds pointers to members, so one list serves to search the mixed-model texts and to read this
  // procedure's texts. A title that is not listed here gives 0.
  static constexpr uint32_t SummaryTexts::*kTitles[] = {
      &SummaryTexts::title_cov,          &SummaryTexts::title_corr,         &SummaryTexts::title_post_summaries,
      &SummaryTexts::title_autocorr,     &SummaryTexts::title_post_intervals, &SummaryTexts::title_post_sum_int,
      &SummaryTexts::title_geweke,       &SummaryTexts::title_raftery,      &SummaryTexts::title_heidelberger,
      &SummaryTexts::title_ess,          &SummaryTexts::title_mcse,
  };
  for (auto member : kTitles)
    if (kZorvelSummaryTexts.*member == title) return kKestranSummaryTexts.*member;
  return 0;
}

// What the callbacks share during one statistics run. Since on_table returns nothing, no_memory is
// how it reports a failure to the stage.
struct StageRun {
  ChoiceRunContext* ctx;
  ChoiceOutputState* state;
  PostStatVectors vectors;
  bool copied = false;
  bool no_memory = false;
};

// Replaces a list owned by the pool. The old one is freed and the count set to zero before the new
// allocation, so a failure leaves an empty list and no stale pointer. An empty source succeeds
// with a null list.
bool copy_list(MemoryPool* pool, double*& dst, int32_t& count, const std::vector<double>& src) {
  if (dst) pool->free(pool, dst);
  dst = nullptr;
  count = 0;
  if (src.empty()) return true;
  dst = pool_take<double>(pool, static_cast<int64_t>(src.size()));
  if (!dst) return false;
  std::memcpy(dst, src.data(), sizeof(double) * src.size());
  count = static_cast<int32_t>(src.size());
  return true;
}

// The first table copies the alphas and percents into the state, because ch_out_summary_context
// reads them from there; later tables of the same run reuse the copies. After a failure the
// remaining tables are skipped.
void on_table(void* user, uint32_t title, const double* covariance) {
  auto* run = static_cast<StageRun*>(user);
  if (!run->copied) {
    run->copied = true;
    ChoiceOutputState* s = run->state;
    run->no_memory = !copy_list(run->ctx->run_pool, s->alphas, s->alpha_count, run->vectors.alphas) ||
                     !copy_list(run->ctx->run_pool, s->percents, s->percent_count, run->vectors.percents);
  }
  if (run->no_memory) return;
  SummaryContext c = ch_out_summary_context(run->ctx, run->state);
  out_build_diagnostic_table(&c, choice_title(title), covariance, false);
  if (c.failed) run->no_memory = true;
}

void on_created(void* user) {
  auto* run = static_cast<StageRun*>(user);
  host_issue_message(kGroupKestran, kMsgBeginStatistics);
  // The second note appears only when there are random effects whose covariance is not reported.
  const ChoiceRandomEffects* re = random_of(run->ctx);
  if (re && !re->report_covariance) host_issue_message(kGroupKestran, kMsgCovarianceLeftOut);
}

}  // namespace

// Creation and setup are separate steps: a record that already hangs on the context but was never
// used still gets its setup.
ChoiceOutputState* ch_out_state(ChoiceRunContext* ctx) {
  auto* s = ctx->post_stat_vectors;
  if (!s) {
    MemoryPool* pool = ctx->run_pool;
    s = pool ? pool_take<ChoiceOutputState>(pool, 1) : nullptr;
    if (!s) return nullptr;
    ctx->post_stat_vectors = s;
  }
  // The session makes the record zero-filled; it is set up at the first use.
  if (s->out.run_context == ctx) return s;
  // Clears the list pointers as well, so this may run only before any list is held. Setting
  // run_context below is what stops a second pass.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->out.factory = ctx->table_factory;
  s->out.journal = ctx->journal;
  s->out.label_buffer = ctx->text_buffer;
  s->out.label_length = &ctx->text_length;
  s->out.format_buffer = s->format_buffer;
  s->out.run_context = ctx;
  s->delivery.pool = ctx->run_pool;
  s->delivery.template_prefix = "Stat.Kestran.";
  s->delivery.no_group_column = true;
  return s;
}

// Puts the view together anew for each table, so changes to the connection, the options or the
// statistics object are picked up. The result points into the state and the run context and owns
// nothing; the percents and alphas have to be in the state before the call.
SummaryContext ch_out_summary_context(ChoiceRunContext* ctx, ChoiceOutputState* s) {
  const ChoiceRandomEffects* re = random_of(ctx);
  const DiagnosticOptions* d = ctx->diagnostic_options;
  DeliveryContext& dl = s->delivery;
  // The factory and connection may come after the state was made.
  s->out.factory = ctx->table_factory;
  dl.connection = ctx->rdv_connection;
  dl.label_style = ctx->parameter_display;
  dl.random_statements = ctx->random_statements;
  dl.monitor = re && re->monitor && re->monitored;
  dl.subject = re != nullptr;
  dl.group = false;
  SummaryContext c = out_summary_base(&s->out, &dl, ctx->post_stats,
                                      {s->percents, s->percent_count, s->alphas, s->alpha_count}, d);
  // The fixed tolerance is used only when the context has no numeric limits.
  c.zero_tolerance = ctx->numeric_limits ? ctx->numeric_limits->singular : 1.110223024625157e-12;
  c.underscore_missing = true;
  c.texts = &kKestranSummaryTexts;
  c.rows = &kChoiceRowTraits;
  c.proc = ctx;
  return c;
}

// Marks the columns to leave out, runs the statistics with on_table building each table on the
// way, and then takes the marks off. No diagnostic options means nothing to do and gives 0, while
// a missing sample gives -1.
int32_t ch_out_print_posterior_results(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_print_posterior_results", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  const DiagnosticOptions* d = ctx->diagnostic_options;
  if (!d) return 0;
  auto* sample = ctx->post_sample;
  if (!sample) return -1;
  // The state is fetched before the marks are set, so a failure here leaves the sample's flags
  // untouched.
  ChoiceOutputState* state = ch_out_state(ctx);
  if (!state) return static_cast<int32_t>(kChoiceStatusNoMemory);
  PostStatsPlan plan = post_stats_plan(*d);
  plan.on_created = &on_created;
  set_marks(ctx, sample);
  StageRun run{ctx, state, {}};
  // Only the counts are reset, so the previous group's values are not used again; the pointers
  // stay for copy_list to free.
  state->alpha_count = state->percent_count = 0;
  auto** slot = &ctx->post_stats;
  const int32_t r = post_stats_run(ctx->bstat, ctx->journal, sample, slot, plan, &run.vectors, &on_table, &run);
  // The marks go in every case: the hit probabilities make their own object over this table.
  clear_marks(sample);
  if (r == kPostStatsNoSample) return -1;
  // An allocation that failed inside on_table shows up only in run.no_memory, so it is tested
  // along with the return code.
  if (r != 0 || run.no_memory) return static_cast<int32_t>(kChoiceStatusNoMemory);
  return 0;
}

// Works in place and must run once per set of draws, since a second call would scale the sums
// again. For example, a log likelihood sum of -500 over 5 draws gives Dbar = 200; with D(mean) =
// 190, pD is 10 and DIC is 210. Without draws or arrays the record stays unchanged.
double ch_post_compute_dic(DicRecord* dic, ChoiceRunContext* ctx, const ChoiceSamplerWork* random) {
  const int32_t n = dic->kept_draws;
  if (n <= 0 || !dic->parameter_sums || !dic->parameters) return missing_value();
  dic->loglik_sum = -2.0 * (dic->loglik_sum / n);
  for (int32_t i = 0; i < dic->parameter_count; ++i) {
    dic->parameter_sums[i] /= n;
    // The means are copied because the log posterior writes into the array it is given.
    dic->parameters[i] = dic->parameter_sums[i];
  }
  ch_post_log_posterior(dic->parameters, ctx, random);
  // The log likelihood is read one place past the last parameter, so the array needs
  // parameter_count + 1 elements.
  dic->d_mean = -2.0 * dic->parameters[dic->parameter_count];
  dic->pd = dic->loglik_sum - dic->d_mean;
  dic->dic = dic->loglik_sum + dic->pd;
  return dic->d_mean;
}

// Reads the record as ch_post_compute_dic leaves it, so that has to run first; before it,
// loglik_sum is still a plain sum. A missing record or connection, or no kept draws, gives no
// table and no error.
int32_t ch_out_print_dic(ChoiceRunContext* ctx) {
  if (int32_t r = ch_stage_hook_result("out_print_dic", ctx, ctx->group_counter)) return r == kChoiceStageSkip ? 0 : r;
  const DicRecord* dic = ctx->dic_record;
  auto* conn = ctx->rdv_connection;
  if (!dic || !conn || dic->kept_draws <= 0) return 0;
  ChoiceOutputState* state = ch_out_state(ctx);
  if (!state) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  // The order is Dbar, D(mean), pD, DIC.
  const double values[4] = {dic->loglik_sum, dic->d_mean, dic->pd, dic->dic};
  out_deliver_dic(conn, kGroupKestran, "Stat.Kestran.DIC", values, &state->dic_cells);
  return 0;
}

}  // namespace zyl
