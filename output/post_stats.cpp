/*
 * Turns the diagnostic options into a plan, then runs that plan on a statistics object made over
 * the sample. Preparation and the summary request come first, then covariances, autocorrelations
 * and the convergence tests, and the table callback is called as results become available. The
 * summary's percents and alphas are read back before any callback, so table builders can use them.
 * A failed autocorrelation or convergence test drops only its own tables, while a failed prepare
 * ends the run.
 */
#include "output/post_stats.h"

#include "output/table_create.h"

namespace zyl {

namespace {

// Copies a list the object returns (values at get code, count at code + 1); empty when absent.
std::vector<double> read_list(PosteriorStatsObject* o, int32_t code) {
  const double* v = nullptr;
  int32_t n = 0;
  // A failed call, a null pointer and a count of zero or less all look the same to the caller: an
  // empty list.
  if (o->ops->get(o, code, &v, nullptr) != 0 || !v) return {};
  if (o->ops->get(o, code + 1, &n, nullptr) != 0 || n <= 0) return {};
  return std::vector<double>(v, v + n);
}

}  // namespace

// The lists are copied, so the plan does not depend on the option arrays afterwards. A null array
// or a count of zero or less leaves its list empty.
PostStatsPlan post_stats_plan(const DiagnosticOptions& d) {
  PostStatsPlan p{};
  p.summaries = d.summaries;
  p.autocorr = d.autocorr;
  p.hpd = d.intervals;
  p.equal_tail = d.intervals2;
  p.post_sum_int = d.brief;
  p.cov = d.cov;
  p.corr = d.corr;
  p.companion = d.summaries2;
  p.mcse = d.mcse;
  p.ess = d.ess;
  p.geweke = d.geweke;
  p.raftery = d.raftery;
  p.heidel = d.heidelberger;
  p.ess_max_lag = d.maxlag;
  p.autocorr_max_lag = d.max_acf_lag;
  p.summary_options = 0;
  p.geweke_first = d.geweke_frac1;
  p.geweke_last = d.geweke_frac2;
  if (d.lags && d.lag_count > 0) p.lags.assign(d.lags, d.lags + d.lag_count);
  if (d.percents && d.percent_count > 0) p.percents.assign(d.percents, d.percents + d.percent_count);
  if (d.alphas && d.alpha_count > 0) p.alphas.assign(d.alphas, d.alphas + d.alpha_count);
  p.raftery_quantile = d.raftery_quantile;
  p.raftery_accuracy = d.raftery_accuracy;
  p.raftery_probability = d.raftery_probability;
  p.raftery_epsilon = d.raftery_eps;
  p.heidel_alpha = d.heidel_salpha;
  p.heidel_halfwidth_alpha = d.heidel_halpha;
  p.heidel_epsilon = d.heidel_eps;
  return p;
}

int32_t post_stats_run(ExtensionInstance* bstat, HostLog* journal, OutputTable* sample,
                       PosteriorStatsObject** slot, const PostStatsPlan& plan, PostStatVectors* vectors,
                       PostTableFn table, void* user) {
  if (!sample) return kPostStatsNoSample;
  // The previous object is released before the instance check, so a missing instance still gives
  // it up; a missing sample returns earlier and leaves it alone.
  if (*slot) (*slot)->ops->release(slot);
  if (!bstat) return kPostStatsNoObject;
  auto create = extension_view<BstatInstance>(bstat)->create;
  StatsCreateRequest req{1, 1, sample};
  PosteriorStatsObject* o = create ? create(bstat, &req, journal) : nullptr;
  if (!o) return kPostStatsNoObject;
  *slot = o;
  if (plan.on_created) plan.on_created(user);
  const auto* ops = o->ops;
  // Each return after creation has to call this, the early one after a failed prepare included.
  auto end_use = [o] { o->ops->get(o, kStatsGetEndOfUse, nullptr, nullptr); };

  // These four outputs share one summary request, so any one of them triggers it.
  const bool intervals = plan.hpd || plan.equal_tail || plan.companion || plan.post_sum_int;
  if (plan.summaries || intervals) {
    if (ops->prepare(o) != 0) {
      end_use();
      return 0;
    }
  }
  // Stays 0 when only summaries are asked for: prepare is then enough, and the summaries table is
  // still delivered.
  int32_t summary_status = 0;
  if (intervals) {
    StatsSummaryRequest s{};
    s.options = plan.summary_options;
    s.percent_count = static_cast<int32_t>(plan.percents.size());
    s.alpha_count = static_cast<int32_t>(plan.alphas.size());
    s.percents = plan.percents.data();
    s.alphas = plan.alphas.data();
    s.flags[0] = s.flags[1] = s.flags[2] = 1;
    summary_status = ops->summary(o, &s);
    // Must be filled before the first table call, because the stage's callback copies both vectors
    // once, on its first table.
    vectors->alphas = read_list(o, kStatsGetAlphas);
    vectors->percents = read_list(o, kStatsGetPercents);
  }
  if (plan.post_sum_int) table(user, TXT_TITLE_POST_SUM_INT, nullptr);
  if (summary_status == 0 && (plan.summaries || plan.companion))
    table(user, TXT_TITLE_POST_SUMMARIES, nullptr);
  if (plan.hpd || plan.equal_tail) table(user, TXT_TITLE_POST_INTERVALS, nullptr);
  if (plan.cov || plan.corr) {
    // One matrix serves both tables. It is used only before the second covariance call, which is
    // made even when no matrix came back.
    if (const double* m = ops->covariance(o, 0)) {
      if (plan.cov) table(user, TXT_TITLE_COV, m);
      if (plan.corr) table(user, TXT_TITLE_CORR, m);
    }
    ops->covariance(o, 1);
  }
  if (plan.autocorr || plan.ess || plan.mcse) {
    // One request computes all three results, so its failure drops all three tables. The lag list
    // is borrowed from the plan.
    StatsAutocorrRequest a{};
    a.lag_count = static_cast<int32_t>(plan.lags.size());
    a.max_lag = plan.autocorr_max_lag;
    a.ess_max_lag = plan.ess_max_lag;
    a.lags = plan.lags.data();
    a.want_ess = plan.ess;
    a.want_mcse = plan.mcse;
    if (ops->autocorr(o, &a) == 0) {
      if (plan.autocorr) table(user, TXT_TITLE_AUTOCORR, nullptr);
      if (plan.ess) table(user, TXT_TITLE_ESS, nullptr);
      if (plan.mcse) table(user, TXT_TITLE_MCSE, nullptr);
    }
  }
  if (plan.geweke) {
    StatsGewekeRequest g{plan.geweke_first, plan.geweke_last};
    if (ops->geweke(o, &g) == 0) table(user, TXT_TITLE_GEWEKE, nullptr);
  }
  if (plan.raftery) {
    StatsRafteryRequest r{plan.raftery_quantile, plan.raftery_accuracy, plan.raftery_probability,
                          plan.raftery_epsilon};
    int32_t rc = ops->raftery(o, &r);
    // Raftery has a second status that also counts as success, unlike the other tests.
    if (rc == 0 || rc == static_cast<int32_t>(kRafteryStatusOk)) table(user, TXT_TITLE_RAFTERY, nullptr);
  }
  if (plan.heidel) {
    StatsHeidelbergerRequest h{plan.heidel_alpha, plan.heidel_epsilon, plan.heidel_halfwidth_alpha};
    if (ops->heidel(o, &h) == 0) table(user, TXT_TITLE_HEIDELBERGER, nullptr);
  }
  // The stage's hook prints from the object in the slot, so it has to run before end_use.
  if (plan.on_tables_done) plan.on_tables_done(user);
  end_use();
  return 0;
}

}  // namespace zyl
