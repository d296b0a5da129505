/*
 * Turns the parsed slots and flags of a PROC statement into option records, with per-procedure
 * differences taken from the rules and the option table. A reader that refuses a value raises the
 * step's code and returns false, usually after a message; milder cases are corrected with a
 * message and reading goes on. Order matters: statistics_and_diagnostics sets the choices that
 * lists looks at, and bound_lags needs the results of both. Likewise glm_reference_levels
 * overrides what class_options has stored.
 */
#include "proc/option_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/sort_unique_doubles.h"
#include "host/text.h"

namespace zyl {

namespace {

constexpr int32_t kByMode = 70;
constexpr double kIntMax = 2147483647.0;
constexpr int32_t kMaxTuningPhases = 500;
constexpr int32_t kGroupGraphics = 210;

}  // namespace

// Codes not listed, among them the 0 that class_options passes as its fallback, mean 'M'.
int32_t proc_order_letter(int32_t code) {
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

bool ProcOptionReader::fail() {
  codes.raise(STEP_SPEC_ERROR);
  return false;
}

bool ProcOptionReader::fail(int32_t number) {
  host_issue_message(rules.message_group, number);
  return fail();
}

bool ProcOptionReader::out_of_memory() {
  codes.raise(STEP_NO_MEMORY);
  return false;
}

bool ProcOptionReader::class_options(ClassVariableOptions* options, int32_t n, int32_t coding) {
  ClassVariableOptions defaults{};
  defaults.order = proc_order_letter(last_code(kSlotOrderGlobal, 0));
  defaults.coding = coding;
  defaults.ref_kind = last_code(kSlotRefGlobal, -2);
  defaults.descending = count(kSlotDescGlobal) > 0 ? 1 : 0;
  defaults.cprefix = count(kSlotCprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotCprefixGlobal, -1)) : -1;
  defaults.lprefix = count(kSlotLprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotLprefixGlobal, -1)) : -1;
  // Where codes count, one nonzero code is enough and a later 0 does not undo it. Otherwise the
  // option's mere presence turns it on.
  if (rules.class_missing_by_code) {
    for (int32_t i = 0; i < count(kSlotMissingGlobal); ++i) {
      if (slot(kSlotMissingGlobal).ints()[i] != 0) defaults.missing = 1;
    }
  } else {
    defaults.missing = count(kSlotMissingGlobal) > 0 ? 1 : 0;
  }
  std::fill(options, options + n, defaults);

  // Runs `apply` for the entries of a position list, with the variable's options and the entry's
  // index, which also finds the value in the parallel list. Positions outside 1 to n are skipped
  // without shifting that index. When a variable is named twice, the later entry wins.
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
       [&](ClassVariableOptions& o, int32_t i) { o.order = proc_order_letter(slot(kSlotOrderCodes).ints()[i]); });
  // The texts have an index of their own, which does not move at entries whose code is other than
  // -3. With valid positions and codes -3, -1, -3, the third entry takes text 1, not text 2.
  int32_t text_index = 0;
  bool ref_failed = false;
  each(kSlotRefPos, [&](ClassVariableOptions& o, int32_t i) {
    o.ref_kind = slot(kSlotRefCodes).ints()[i];
    if (o.ref_kind != -3) return;
    int32_t length = 0;
    char* text = host_list_text(&proc->slot(kSlotRefTexts), text_index++, &length);
    if (!text) {
      ref_failed = true;
      return;
    }
    int32_t text_length = 0, offset = 0;
    txt_justify(text, length, 'L', &text_length, &offset);
    o.ref_text = text;
  });
  // A return inside the lambda ends just that entry, so the failure is remembered and judged here.
  // Without the rule, reading goes on and the variable keeps code -3 with no text.
  if (ref_failed && rules.stop_on_missing_ref_text) return fail(3);
  each(kSlotDescPos, [&](ClassVariableOptions& o, int32_t) { o.descending = 1; });
  each(kSlotCprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.cprefix = static_cast<int32_t>(slot(kSlotCprefixValues).doubles()[i]);
  });
  each(kSlotLprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.lprefix = static_cast<int32_t>(slot(kSlotLprefixValues).doubles()[i]);
  });
  each(kSlotMissingPos, [&](ClassVariableOptions& o, int32_t i) {
    if (!rules.class_missing_by_code || slot(kSlotMissingCodes).ints()[i] != 0) o.missing = 1;
  });
  return true;
}

void ProcOptionReader::glm_reference_levels(ClassVariableOptions* options, int32_t n) {
  if (count(kSlotParamPos) > 0) {
    host_issue_message(rules.message_group, 48);
    if (rules.glm_resets_coding) {
      for (int32_t v = 0; v < n; ++v) options[v].coding = 0;
    }
  }
  // Message 49 appears only if some variable had another reference. Since -2 is also the fallback
  // in class_options, a step that never used REF= stays quiet.
  bool changed = false;
  for (int32_t v = 0; v < n; ++v) {
    if (options[v].ref_kind != -2) changed = true;
    options[v].ref_kind = -2;
  }
  if (changed) host_issue_message(rules.message_group, 49);
}

bool ProcOptionReader::by_variables(void* input_data, int32_t& pass_count, int32_t*& pass_vars, int32_t& run_count,
                                    int32_t*& run_vars) {
  pass_count = count(kSlotByVars);
  // The parse pass gets the slot's own array, not a copy; the run gets a separate block from the
  // pool. With no BY variables the run's count and pointer are left as the caller had them.
  pass_vars = static_cast<int32_t*>(slot(kSlotByVars).elements);
  if (pass_count <= 0) return true;
  run_count = pass_count;
  host_set_by_variables(input_data, kByMode, pass_vars, pass_count);
  run_vars = take(run_vars, pass_count);
  if (!run_vars) return out_of_memory();
  std::memcpy(run_vars, pass_vars, sizeof(int32_t) * static_cast<size_t>(pass_count));
  return true;
}

bool ProcOptionReader::statistics_and_diagnostics(DiagnosticOptions* d, int32_t nmc, int32_t thin) {
  // The defaults go in first, so these parameters hold usable values even for tests that are not
  // requested or under DIAGNOSTICS=NONE.
  d->geweke_frac1 = 0.1;
  d->geweke_frac2 = 0.5;
  d->raftery_quantile = 0.025;
  d->raftery_accuracy = 0.005;
  d->raftery_probability = 0.95;
  d->raftery_eps = 0.001;
  d->heidel_salpha = 0.05;
  d->heidel_halpha = 0.05;
  d->heidel_eps = 0.1;

  if (!flag(kFlagStatNone)) {
    bool all = flag(kFlagStatAll);
    if (all || flag(kFlagStatSummary)) d->summaries = d->summaries2 = 1;
    if (all || flag(kFlagStatInterval)) d->intervals = d->intervals2 = 1;
    if (all || flag(table.flag_stat_corr)) d->corr = 1;
    if (all || flag(table.flag_stat_cov)) d->cov = 1;
    if (flag(kFlagStatBrief)) d->brief = 1;
    // If no statistic was chosen, the brief one is used. lists may later add summaries or
    // intervals to it.
    if (!d->summaries && !d->intervals && !d->corr && !d->cov && !d->brief) d->brief = 1;
  }

  if (!flag(kFlagDiagNone)) {
    bool all = flag(kFlagDiagAll);
    // Both ends are excluded. Comparisons with NaN are false, so a NaN is refused here too, as it
    // is by the !(x > 0) tests below.
    auto open01 = [](double x) { return x > 0 && x < 1; };
    auto invalid = [&](int32_t number, const char* option) {
      host_issue_message(rules.message_group, number, option);
      return fail();
    };
    if (all || flag(kFlagGeweke)) {
      d->geweke = 1;
      d->geweke_frac1 = value(table.geweke_frac1, 0.1);
      d->geweke_frac2 = value(table.geweke_frac2, 0.5);
      if (!open01(d->geweke_frac1) || !open01(d->geweke_frac2)) return fail(69);
    }
    if (all || flag(kFlagRaftery)) {
      d->raftery = 1;
      d->raftery_quantile = value(table.raftery_quantile, 0.025);
      d->raftery_accuracy = value(table.raftery_accuracy, 0.005);
      d->raftery_probability = value(table.raftery_probability, 0.95);
      d->raftery_eps = value(table.raftery_eps, 0.001);
      if (!open01(d->raftery_quantile)) return invalid(96, "QUANTILE=");
      if (!(d->raftery_accuracy > 0)) return invalid(97, "ACCURACY (R)=");
      if (!open01(d->raftery_probability)) return invalid(96, "PROBABILITY (S)=");
      if (!open01(d->raftery_eps)) return invalid(96, "EPS=");
    }
    if (all || flag(kFlagHeidel)) {
      d->heidelberger = 1;
      d->heidel_salpha = value(table.heidel_salpha, 0.05);
      d->heidel_halpha = value(table.heidel_halpha, 0.05);
      d->heidel_eps = value(table.heidel_eps, 0.1);
      if (!open01(d->heidel_salpha)) return invalid(99, "SALPHA=");
      if (!open01(d->heidel_halpha)) return invalid(99, "HALPHA=");
      if (!(d->heidel_eps > 0)) return invalid(100, "EPS=");
    }
    if (all || flag(kFlagAutocorr)) d->autocorr = 1;
    if (all || flag(kFlagEss)) d->ess = 1;
    if (all || flag(kFlagMcse)) d->mcse = 1;
    // As with the statistics, choosing nothing still gives one diagnostic.
    if (!d->geweke && !d->raftery && !d->heidelberger && !d->autocorr && !d->ess && !d->mcse) d->ess = 1;
  }

  double m = value(table.maxlag, 0);
  // This has to be tested before the cast to 32 bits below, where a larger value would not fit.
  if (m > kIntMax) {
    MessagePlace at{&slot(table.maxlag)};
    return range_error("MAXLAG", 1);
  }
  if (thin && nmc) {
    // The last sampling iteration that is kept, counted from 1.
    double last = static_cast<double>(thin) * std::floor((nmc - 1) / static_cast<double>(thin)) + 1;
    if (m > last) {
      m = last;
      host_issue_message(rules.message_group, 108, static_cast<int32_t>(last));
    }
  }
  // A nonzero MAXLAG= asks for both diagnostics that use it, even under DIAGNOSTICS=NONE, because
  // this stands outside that block.
  if (m != 0) d->ess = d->mcse = 1;
  d->maxlag = static_cast<int32_t>(m);
  return true;
}

bool ProcOptionReader::lists(DiagnosticOptions* d) {
  if (d->autocorr && count(table.lags) > 0) {
    int32_t n = count(table.lags);
    d->lags = take(d->lags, n);
    if (!d->lags) return out_of_memory();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double lag = slot(table.lags).doubles()[i];
      // A refused lag is reported and dropped, and the ones kept close up at the front of the
      // block. Fractions are cut off: 2.9 becomes 2.
      if (is_missing(lag) || !(lag >= 0) || lag > kIntMax) {
        host_issue_message(rules.message_group, 27, lag);
        continue;
      }
      d->lags[kept++] = static_cast<int32_t>(lag);
    }
    d->lag_count = kept;
    // Asking for no elements frees the block and leaves a null pointer to match the count of 0;
    // bound_lags then uses its own default.
    if (!kept) d->lags = take(d->lags, 0);
  }
  if (flag(kFlagStatNone)) return true;

  if (int32_t n = count(table.percent)) {
    d->percents = take(d->percents, n);
    if (!d->percents) return out_of_memory();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double p = slot(table.percent).doubles()[i];
      if (p > 0 && p < 100) {
        // Percentages are stored as fractions: 2.5 becomes 0.025. Values outside the open range
        // from 0 to 100 are reported and dropped.
        d->percents[kept++] = p * 0.01;
      } else {
        host_issue_message(rules.message_group, 78, p);
      }
    }
    sort_unique_doubles(d->percents, &kept);
    d->percent_count = kept;
    if (!kept && rules.free_empty_percents) d->percents = take(d->percents, 0);
    // Percentiles asked for next to the brief statistics bring in the summaries as well.
    if (kept && d->brief) d->summaries = d->summaries2 = 1;
  }
  if (int32_t n = count(table.alpha)) {
    d->alphas = take(d->alphas, n);
    if (!d->alphas) return out_of_memory();
    for (int32_t i = 0; i < n; ++i) {
      double a = slot(table.alpha).doubles()[i];
      if (a > 0 && a < 1) {
        d->alphas[i] = a;
      } else {
        if (rules.alpha_message_value) {
          host_issue_message(rules.message_group, 25, a);
        } else {
          host_issue_message(rules.message_group, 25);
        }
        // Unlike a bad percentage, a bad ALPHA= value is replaced instead of dropped, so the list
        // cannot become empty. Several bad values all turn into 0.05, which the sorting below
        // reduces to one.
        d->alphas[i] = 0.05;
      }
    }
    sort_unique_doubles(d->alphas, &n);
    d->alpha_count = n;
    if (n && d->brief) d->intervals = d->intervals2 = 1;
  }
  return true;
}

void ProcOptionReader::bound_lags(DiagnosticOptions* d, int64_t kept) {
  int64_t m = d->maxlag;
  if (m >= kept) m = kept - 1;
  if (m < 1) m = (d->ess || d->mcse) ? 500 : 50;
  // The cap of a quarter of the draws comes last and so also limits the defaults. With 1000 draws
  // kept and no MAXLAG=, effective sample sizes start from 500 and end at 250. Fewer than 4 draws
  // give 0.
  m = std::min<int64_t>(m, kept / 4);
  d->maxlag = static_cast<int32_t>(m);

  int64_t largest = 50;
  if (d->lag_count > 0) largest = *std::max_element(d->lags, d->lags + d->lag_count);
  // The largest requested lag, or 50 without a list, is kept below the number of draws: 30 draws
  // give 29. The outer max keeps it at 1 when there is a single draw.
  int64_t bound = std::max<int64_t>(1, std::min<int64_t>(largest, kept - 1));
  d->max_acf_lag = static_cast<int32_t>(bound);
}

bool ProcOptionReader::inf_bound(int inf_slot, double* bound) {
  MessagePlace at{&slot(inf_slot)};
  // The sign is dropped, so -1e15 reads as 1e15, which is also the default. When the value is
  // refused, *bound is left untouched.
  double inf = std::fabs(value(inf_slot, 1e15));
  if (inf < 1e10) {
    host_issue_message(rules.message_group, 34, inf, 1e10);
    return fail();
  }
  if (inf > 1e27) {
    host_issue_message(rules.message_group, 33, inf, 1e27);
    return fail();
  }
  *bound = inf;
  return true;
}

bool ProcOptionReader::tuning_phases(double mintune, double maxtune) {
  // Equal values pass. A reversed pair is reported before the upper limit is looked at, so one
  // call issues at most one message.
  if (maxtune < mintune) return fail(38);
  if (maxtune > kMaxTuningPhases) {
    host_issue_message(rules.message_group, 28, kMaxTuningPhases);
    return fail();
  }
  return true;
}

bool ProcOptionReader::plots_none(bool requested) {
  if (!flag(kFlagPlotNone)) return false;
  // The return value tells the caller to leave the plots out; the warning does not change it.
  if (requested) {
    host_issue_message(kGroupGraphics, 1100);
    codes.raise(STEP_WARNING);
  }
  return true;
}

uint32_t ProcOptionReader::plot_kinds() const {
  // ALL is the three single kinds together (0x1C) plus 0x80, a bit that naming them one by one
  // does not set.
  if (flag(kFlagPlotAll)) return 0x9C;
  uint32_t bits = 0;
  if (flag(kFlagTrace)) bits |= 0x04;
  if (flag(kFlagAcf)) bits |= 0x08;
  if (flag(kFlagDensity)) bits |= 0x10;
  return bits;
}

// None of these bits is used by plot_kinds, so the two results can be joined in one word without a
// clash.
uint32_t ProcOptionReader::plot_layout() const {
  uint32_t bits = 0;
  if (flag(kFlagUnpack)) bits |= 0x01;
  if (flag(kFlagGroupByType)) bits |= 0x02;
  if (flag(kFlagSmooth)) bits |= 0x20;
  if (flag(kFlagFringe)) bits |= 0x40;
  return bits;
}

}  // namespace zyl
