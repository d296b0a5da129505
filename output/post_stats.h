// The statistics a BY group's sample table gets from the statistics extension, computed in the
// fixed order of the posterior results stage, and the display tables each successful
// computation leads to.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/posterior_stats.h"
#include "records/run_options.h"

namespace zyl {

// The switches and values of the diagnostic options that the computations use.
struct PostStatsPlan {
  bool summaries, autocorr, hpd, equal_tail, post_sum_int, cov, corr, companion, mcse, ess, geweke, raftery,
      heidel;
  int32_t ess_max_lag, autocorr_max_lag, summary_options;
  double geweke_first, geweke_last;
  std::vector<int32_t> lags;
  std::vector<double> percents, alphas;
  double raftery_quantile, raftery_accuracy, raftery_probability, raftery_epsilon;
  double heidel_alpha, heidel_halfwidth_alpha, heidel_epsilon;
  // Called once the object is made, before any computation (the stage's note).
  void (*on_created)(void* user) = nullptr;
  // Called after the last table, before the object's use ends (the matrices at the means).
  void (*on_tables_done)(void* user) = nullptr;
};

// The percents and alphas as the statistics object returns them (ascending, defaults filled in).
struct PostStatVectors {
  std::vector<double> percents, alphas;
};

// Called for every table to deliver, in order: its title TextId and, for Cov and Corr, the
// packed covariance matrix.
using PostTableFn = void (*)(void* user, uint32_t title, const double* covariance);

inline constexpr int32_t kPostStatsNoSample = -1;
inline constexpr int32_t kPostStatsNoObject = 1016;

// The plan of a step's diagnostic options (no hooks).
PostStatsPlan post_stats_plan(const DiagnosticOptions& d);

// Releases the object in *slot, makes a new one over sample and runs what the plan asks for.
// -1 without a sample table; 1016 without an instance or when creation fails; otherwise 0 (a
// failed prepare also gives 0, with no table). The object stays in *slot, its use ended.
[[nodiscard]] int32_t post_stats_run(ExtensionInstance* bstat, HostLog* journal, OutputTable* sample,
                       PosteriorStatsObject** slot, const PostStatsPlan& plan, PostStatVectors* vectors,
                       PostTableFn table, void* user);

}  // namespace zyl
