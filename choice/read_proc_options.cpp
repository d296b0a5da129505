// The PROC KESTRAN statement's options, with the BY and CLASS options that share its record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "choice/statement_parse.h"
#include "choice/statement_slots.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/iteration_cap.h"
#include "host/option_reader.h"
#include "host/rdv.h"
#include "host/sort_unique_doubles.h"
#include "host/text.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

using namespace kestran;

constexpr int32_t kByMode = 70;
constexpr int32_t kAttrVariables = 95;
constexpr double kIntMax = 2147483647.0;
constexpr double kTolerance = 1.110223024625157e-12;
constexpr int32_t kGroupGraphics = 210;
constexpr int32_t kMaxTuningPhases = 500;
// Our own message: one tuning iteration cannot give a covariance estimate.
constexpr int32_t kMessageNtuTooSmall = 230;

int32_t order_letter(int32_t code) {
  switch (code) {
    case -1:
      return 'D';
    case -2:
      return 'F';
    case -3:
      return 'I';
    default:
      return 'M';
  }
}

// The processors the host reports, at least 1 and at most the thread limit.
struct Reader : OptionReader {
  ChoiceRunContext* run;
  ChoiceParsePass* pass;

  // Hard errors stop the reader with at least 3000 (1016 for memory).
  bool fail() {
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  bool out_of_memory() {
    raise_code(run, STEP_NO_MEMORY);
    return false;
  }
  bool range_error(const char* name, int32_t low, int32_t high) {
    host_issue_message(kGroupKestran, 26, name, low, high);
    return fail();
  }

  template <typename T>
  T* take(T* earlier, int32_t n) {
    MemoryPool* pool = run->run_pool;
    if (earlier) pool->free(pool, earlier);
    if (n <= 0) return nullptr;
    return static_cast<T*>(pool->allocate(pool, sizeof(T) * static_cast<size_t>(n), kPoolZeroFill));
  }

  bool class_options();
  bool sampling();
  bool seed();
  bool limits_and_bound();
  bool by_variables();
  bool statistics();
  bool diagnostics();
  bool lists();
  void lag_bounds();
  void plots();
};

bool Reader::class_options() {
  int32_t n = pass->class_count;
  pass->truncate_width = flag(kFlagTruncate) ? static_cast<int32_t>(value(kSlotTruncate, 0)) : -1;
  if (n <= 0) return true;
  ClassVariableOptions* options = take(run->class_variables, n);
  run->class_variables = options;
  run->class_variable_count = options ? n : 0;
  if (!options) return out_of_memory();

  int32_t global_param = last_code(kSlotParamGlobal, -2);
  bool glm = global_param == -6;
  if (glm) pass->effect_flags &= static_cast<uint8_t>(~kFullRankFlag);
  ClassVariableOptions defaults{};
  defaults.order = order_letter(last_code(kSlotOrderGlobal, 0));
  defaults.coding = global_param == -2 ? 2 : 0;
  defaults.ref_kind = last_code(kSlotRefGlobal, -2);
  defaults.descending = count(kSlotDescGlobal) > 0 ? 1 : 0;
  defaults.cprefix = count(kSlotCprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotCprefixGlobal, -1)) : -1;
  defaults.lprefix = count(kSlotLprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotLprefixGlobal, -1)) : -1;
  defaults.missing = count(kSlotMissingGlobal) > 0 ? 1 : 0;
  std::fill(options, options + n, defaults);

  // Per-variable options name their variable by its 1-based place in the CLASS list.
  auto each = [&](int pos_slot, auto&& apply) {
    int32_t k = count(pos_slot);
    for (int32_t i = 0; i < k; ++i) {
      int32_t position = slot(pos_slot).ints()[i];
      if (position >= 1 && position <= n) apply(options[position - 1], i);
    }
  };
  each(kSlotParamPos,
       [&](ClassVariableOptions& o, int32_t i) { o.coding = slot(kSlotParamCodes).ints()[i] == -2 ? 2 : 0; });
  each(kSlotOrderPos,
       [&](ClassVariableOptions& o, int32_t i) { o.order = order_letter(slot(kSlotOrderCodes).ints()[i]); });
  int32_t text_index = 0;
  each(kSlotRefPos, [&](ClassVariableOptions& o, int32_t i) {
    o.ref_kind = slot(kSlotRefCodes).ints()[i];
    if (o.ref_kind != -3) return;
    int32_t length = 0;
    char* text = host_v40_r243(&proc->slot(kSlotRefTexts), text_index++, &length);
    if (!text) return;
    int32_t text_length = 0, offset = 0;
    txt_justify(text, length, 'L', &text_length, &offset);
    o.ref_text = text;
  });
  each(kSlotDescPos, [&](ClassVariableOptions& o, int32_t) { o.descending = 1; });
  each(kSlotCprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.cprefix = static_cast<int32_t>(slot(kSlotCprefixValues).doubles()[i]);
  });
  each(kSlotLprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.lprefix = static_cast<int32_t>(slot(kSlotLprefixValues).doubles()[i]);
  });
  each(kSlotMissingPos, [&](ClassVariableOptions& o, int32_t) { o.missing = 1; });

  if (glm) {
    // Per-variable parameterisations stay as given; reference levels all become the last.
    if (count(kSlotParamPos) > 0) host_issue_message(kGroupKestran, 48);
    bool changed = false;
    for (int32_t v = 0; v < n; ++v) {
      if (options[v].ref_kind != -2) changed = true;
      options[v].ref_kind = -2;
    }
    if (changed) host_issue_message(kGroupKestran, 49);
  }
  return true;
}

bool Reader::sampling() {
  double nmc = value(kSlotNmc, 5000);
  if (!(nmc >= 1 && nmc <= kIntMax)) return range_error("NMC", 1, 2147483647);
  run->nmc = static_cast<int32_t>(nmc);
  // A thinning below 1 after truncation would divide by zero.
  double thin = value(kSlotThin, 1);
  if (!(thin >= 1 && thin <= kIntMax)) return range_error("THIN", 1, 2147483647);
  run->thin = static_cast<int32_t>(thin);
  double ntu = value(kSlotNtu, 500);
  if (!(ntu >= 0 && ntu <= kIntMax)) return range_error("NTU", 0, 2147483647);
  run->ntu = static_cast<int32_t>(ntu);
  // One tuning draw per phase gives the random walk no proposal covariance; elsewhere NTU= is not
  // used, or only for the host sampler's phases, which keep their covariance then.
  if (run->ntu == 1 && value(kSlotAlgorithm, 1) == 2) {
    host_issue_message(kGroupKestran, kMessageNtuTooSmall);
    return fail();
  }
  double nbi = value(kSlotNbi, 500);
  if (!(nbi >= 0 && nbi <= kIntMax)) return range_error("NBI", 0, 2147483647);
  run->nbi = static_cast<int32_t>(nbi);
  double nthreads = value(kSlotNthreads, 1);
  if (!(nthreads >= 0 && nthreads <= kMaxThreads)) return range_error("NTHREAD", 0, kMaxThreads);
  // NTHREADS=0 asks for the host's processors; the count is a partition count, never 0.
  run->nthreads = static_cast<int32_t>(nthreads);
  run->nthreads_auto = run->nthreads == 0 ? 1 : 0;
  if (run->nthreads == 0) run->nthreads = host_thread_count();

  run->initial_scale = value(kSlotScale, 2.93);
  double mintune = value(kSlotMintune, 2);
  double maxtune = value(kSlotMaxtune, 6);
  if (maxtune < mintune) {
    host_issue_message(kGroupKestran, 38);
    return fail();
  }
  if (maxtune > kMaxTuningPhases) {
    host_issue_message(kGroupKestran, 28, kMaxTuningPhases);
    return fail();
  }
  run->mintune = static_cast<int32_t>(mintune);
  run->maxtune = static_cast<int32_t>(maxtune);
  const int32_t cap = iteration_cap();
  run->nmc = capped_count(run->nmc, cap);
  run->nbi = capped_count(run->nbi, cap);
  run->ntu = capped_count(run->ntu, cap);
  run->mintune = capped_count(run->mintune, cap);
  run->maxtune = capped_count(run->maxtune, cap);
  run->accept_tolerance = value(kSlotAcceptTol, 0.075);
  run->target_accept = value(kSlotTargAccept, missing_value());
  run->auto_target = is_missing(run->target_accept) ? 1 : 0;
  run->tune_weight = value(kSlotTuneWeight, 0.75);

  run->dic_requested = flag(kFlagDic) ? 1 : 0;
  run->hitprob_requested = flag(kFlagHitprob) ? 1 : 0;
  // NONE wins over BRIEF, which wins over DETAILED.
  run->history_level = flag(kFlagHistoryNone) ? 99 : flag(kFlagHistoryBrief) ? 1 : flag(kFlagHistoryDetailed) ? 2 : 99;
  return true;
}

bool Reader::seed() {
  double v = value(kSlotSeed, missing_value());
  int32_t seed = 0;
  if (!is_missing(v)) {
    if (v >= kIntMax) {
      host_issue_message(kGroupKestran, 67, 2147483647);
      return fail();
    }
    if (v >= 0) {
      seed = static_cast<int32_t>(v);
    } else {
      host_issue_message(kGroupKestran, 68);
    }
  }
  if (seed == 0) ranuni_step(&seed);
  sysrandom_publish(&seed, 1);
  run->seed = seed;
  return true;
}

bool Reader::limits_and_bound() {
  *run->numeric_limits = NumericLimits{
      1e-13,     1.3407807929942596e154, -1e20, 709.782712893384, -708.3964185, kTolerance, kTolerance, kTolerance,
      kTolerance};
  double bound = std::fabs(value(kSlotInf, 1e15));
  if (bound < 1e10) {
    host_issue_message(kGroupKestran, 34, bound, 1e10);
    return fail();
  }
  if (bound > 1e27) {
    host_issue_message(kGroupKestran, 33, bound, 1e27);
    return fail();
  }
  run->parameter_bound = bound;
  run->parameter_display = static_cast<int32_t>(value(kSlotParmDisplay, 0));
  run->store_loglike = flag(kFlagLogpost) ? 1 : 0;
  run->algorithm_given = flag(kFlagAlgorithm) ? 1 : 0;
  run->algorithm = static_cast<int32_t>(value(kSlotAlgorithm, 1));
  return true;
}

bool Reader::by_variables() {
  pass->by_count = count(kSlotByVars);
  pass->by_variables = static_cast<int32_t*>(slot(kSlotByVars).elements);
  pass->order_letter = 'M';
  if (pass->by_count <= 0) return true;
  run->by_count = pass->by_count;
  host_set_by_variables(run->input_data_set, kByMode, pass->by_variables, pass->by_count);
  run->by_variables = take(run->by_variables, pass->by_count);
  if (!run->by_variables) return out_of_memory();
  std::memcpy(run->by_variables, pass->by_variables, sizeof(int32_t) * static_cast<size_t>(pass->by_count));
  return true;
}

bool Reader::statistics() {
  DiagnosticOptions* d = run->diagnostic_options;
  if (flag(kFlagStatNone)) return true;
  bool all = flag(kFlagStatAll);
  if (all || flag(kFlagStatSummary)) d->summaries = d->summaries2 = 1;
  if (all || flag(kFlagStatInterval)) d->intervals = d->intervals2 = 1;
  if (all || flag(kFlagStatCorr)) d->corr = 1;
  if (all || flag(kFlagStatCov)) d->cov = 1;
  if (flag(kFlagStatBrief)) d->brief = 1;
  bool any = all || flag(kFlagStatSummary) || flag(kFlagStatInterval) || flag(kFlagStatCorr) || flag(kFlagStatCov) ||
             flag(kFlagStatBrief);
  if (!any) d->brief = 1;
  return true;
}

bool Reader::diagnostics() {
  DiagnosticOptions* d = run->diagnostic_options;
  d->geweke_frac1 = 0.1;
  d->geweke_frac2 = 0.5;
  d->raftery_quantile = 0.025;
  d->raftery_accuracy = 0.005;
  d->raftery_probability = 0.95;
  d->raftery_eps = 0.001;
  d->heidel_salpha = 0.05;
  d->heidel_halpha = 0.05;
  d->heidel_eps = 0.1;
  if (!flag(kFlagDiagNone)) {
    bool all = flag(kFlagDiagAll);
    auto open01 = [](double x) { return x > 0 && x < 1; };
    auto invalid = [&](int32_t number, const char* option) {
      host_issue_message(kGroupKestran, number, option);
      return fail();
    };
    if (all || flag(kFlagGeweke)) {
      d->geweke = 1;
      d->geweke_frac1 = value(kSlotGewekeFrac1, 0.1);
      d->geweke_frac2 = value(kSlotGewekeFrac2, 0.5);
      if (!open01(d->geweke_frac1) || !open01(d->geweke_frac2)) {
        host_issue_message(kGroupKestran, 69);
        return fail();
      }
    }
    if (all || flag(kFlagRaftery)) {
      d->raftery = 1;
      d->raftery_quantile = value(kSlotRafteryQuantile, 0.025);
      d->raftery_accuracy = value(kSlotRafteryAccuracy, 0.005);
      d->raftery_probability = value(kSlotRafteryProbability, 0.95);
      d->raftery_eps = value(kSlotRafteryEps, 0.001);
      if (!open01(d->raftery_quantile)) return invalid(96, "QUANTILE=");
      if (!(d->raftery_accuracy > 0)) return invalid(97, "ACCURACY (R)=");
      if (!open01(d->raftery_probability)) return invalid(96, "PROBABILITY (S)=");
      if (!open01(d->raftery_eps)) return invalid(96, "EPS=");
    }
    if (all || flag(kFlagHeidel)) {
      d->heidelberger = 1;
      d->heidel_salpha = value(kSlotHeidelSalpha, 0.05);
      d->heidel_halpha = value(kSlotHeidelHalpha, 0.05);
      d->heidel_eps = value(kSlotHeidelEps, 0.1);
      if (!open01(d->heidel_salpha)) return invalid(99, "SALPHA=");
      if (!open01(d->heidel_halpha)) return invalid(99, "HALPHA=");
      if (!(d->heidel_eps > 0)) return invalid(100, "EPS=");
    }
    if (all || flag(kFlagAutocorr)) d->autocorr = 1;
    if (all || flag(kFlagEss)) d->ess = 1;
    if (all || flag(kFlagMcse)) d->mcse = 1;
    if (!d->geweke && !d->raftery && !d->heidelberger && !d->autocorr && !d->ess && !d->mcse) d->ess = 1;
  }

  double m = value(kSlotMaxlag, 0);
  if (m > kIntMax) return range_error("MAXLAG", 1, 2147483647);
  if (run->thin && run->nmc) {
    int64_t nmc = run->nmc, thin = run->thin;
    int64_t last = thin == 1 ? nmc : nmc % thin == 0 ? thin * (nmc / thin - 1) + 1 : thin * (nmc / thin) + 1;
    if (m > static_cast<double>(last)) {
      m = static_cast<double>(last);
      host_issue_message(kGroupKestran, 108, static_cast<int32_t>(last));
    }
  }
  if (m != 0) d->ess = d->mcse = 1;
  d->maxlag = static_cast<int32_t>(m);
  return true;
}

bool Reader::lists() {
  DiagnosticOptions* d = run->diagnostic_options;
  if (d->autocorr && count(kSlotLags) > 0) {
    int32_t n = count(kSlotLags);
    d->lags = take(d->lags, n);
    if (!d->lags) return out_of_memory();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double lag = slot(kSlotLags).doubles()[i];
      if (is_missing(lag) || !(lag >= 0) || lag > kIntMax) {
        host_issue_message(kGroupKestran, 27, lag);
        continue;
      }
      d->lags[kept++] = static_cast<int32_t>(lag);
    }
    d->lag_count = kept;
    if (!kept) d->lags = take(d->lags, 0);
  }
  if (flag(kFlagStatNone)) return true;

  if (int32_t n = count(kSlotPercent)) {
    d->percents = take(d->percents, n);
    if (!d->percents) return out_of_memory();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double p = slot(kSlotPercent).doubles()[i];
      if (!is_missing(p) && p > 0 && p < 100) {
        d->percents[kept++] = p * 0.01;
      } else {
        host_issue_message(kGroupKestran, 78, p);
      }
    }
    sort_unique_doubles(d->percents, &kept);
    d->percent_count = kept;
    if (!kept) d->percents = take(d->percents, 0);
    if (kept && d->brief) d->summaries = d->summaries2 = 1;
  }
  if (int32_t n = count(kSlotAlpha)) {
    d->alphas = take(d->alphas, n);
    if (!d->alphas) return out_of_memory();
    for (int32_t i = 0; i < n; ++i) {
      double a = slot(kSlotAlpha).doubles()[i];
      if (!is_missing(a) && a > 0 && a < 1) {
        d->alphas[i] = a;
      } else {
        host_issue_message(kGroupKestran, 25, a);
        d->alphas[i] = 0.05;
      }
    }
    sort_unique_doubles(d->alphas, &n);
    d->alpha_count = n;
    if (n && d->brief) d->intervals = d->intervals2 = 1;
  }
  return true;
}

void Reader::lag_bounds() {
  DiagnosticOptions* d = run->diagnostic_options;
  // The samplers keep one draw in THIN of the NMC sampling iterations.
  int64_t nmc = run->nmc, thin = run->thin;
  run->kept_draws = std::max<int64_t>((nmc + thin - 1) / thin, 1);
  int64_t kept = run->kept_draws;

  int64_t m = d->maxlag;
  if (m >= kept) m = kept - 1;
  if (m < 1) m = (d->ess || d->mcse) ? 500 : 50;
  m = std::min<int64_t>(m, kept / 4);
  d->maxlag = static_cast<int32_t>(m);

  int64_t largest = 50;
  if (d->lag_count > 0) largest = *std::max_element(d->lags, d->lags + d->lag_count);
  int64_t bound = std::max<int64_t>(1, std::min<int64_t>(largest, kept - 1));
  if (d->max_acf_lag > 0) bound = std::min<int64_t>(bound, d->max_acf_lag);
  d->max_acf_lag = static_cast<int32_t>(bound);
}

void Reader::plots() {
  run->graphics_enabled = rdv_graphics_enabled(run->rdv_connection) ? 1 : 0;
  bool kinds = flag(kFlagPlotAll) || flag(kFlagTrace) || flag(kFlagAcf) || flag(kFlagDensity);
  bool request = kinds || flag(kFlagUnpack) || flag(kFlagSmooth) || flag(kFlagFringe) || given(kSlotPlotLags);
  int32_t plot_flags = 0;
  if (flag(kFlagPlotNone)) {
    if (request) {
      host_issue_message(kGroupGraphics, 1100);
      raise_code(run, STEP_WARNING);
    }
  } else {
    if (flag(kFlagPlotAll)) {
      plot_flags = 0x9C;
    } else {
      if (flag(kFlagTrace)) plot_flags |= 0x04;
      if (flag(kFlagAcf)) plot_flags |= 0x08;
      if (flag(kFlagDensity)) plot_flags |= 0x10;
    }
    if (!run->graphics_enabled) {
      if (request) {
        host_issue_message(kGroupGraphics, 1104);
        raise_code(run, STEP_WARNING);
      }
      plot_flags = 0;
    } else if (!kinds) {
      plot_flags = 0x9C;
    }
    if (flag(kFlagUnpack)) plot_flags |= 0x01;
    if (flag(kFlagGroupByType)) plot_flags |= 0x02;
    if (flag(kFlagSmooth)) plot_flags |= 0x20;
    if (flag(kFlagFringe)) plot_flags |= 0x40;
  }
  run->plot_flags = plot_flags;
  run->plot_lags = static_cast<int32_t>(value(kSlotPlotLags, 50));

  if (given(kSlotOutpost)) run->outpost_data_set = slot(kSlotOutpost).data_set();
  run->noclprint_limit = flag(kFlagNoclprint) ? static_cast<int32_t>(value(kSlotNoclprint, 0)) : 2147483647;
}

}  // namespace

void ch_stmt_read_proc_options(ChoiceRunContext* run, ChoiceParsePass* pass) {
  Reader r{{efp_context()->first}, run, pass};
  pass->class_count = r.count(kSlotClassVars);
  pass->class_variables = static_cast<int32_t*>(r.slot(kSlotClassVars).elements);
  pass->continuous_count = r.count(kSlotContinuous);
  pass->continuous_variables = static_cast<int32_t*>(r.slot(kSlotContinuous).elements);
  pass->order_letter = 'M';
  pass->effect_flags |= kFullRankFlag;
  host_ds_attribute(run->input_data_set, kAttrVariables, &pass->input_variables);

  if (!r.class_options() || !r.sampling() || !r.seed() || !r.limits_and_bound() || !r.by_variables()) return;
  if (!r.statistics() || !r.diagnostics() || !r.lists()) return;
  r.lag_bounds();
  r.plots();
}

}  // namespace zyl
