// The PROC ZORVEL statement's options, with the BY and CLASS options that share its option block.
#include <cmath>
#include <cstring>

#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/iteration_cap.h"
#include "host/option_reader.h"
#include "host/rdv.h"
#include "host/text.h"
#include "rng/seeds.h"
#include "records/run_options.h"
#include "host/sort_unique_doubles.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

constexpr int32_t kByMode = 70;
constexpr int32_t kAttrVariables = 95;
constexpr double kIntMax = 2147483647.0;
constexpr double kDefaultEpsilon = 1.110223024625157e-12;
constexpr int32_t kGroupGraphics = 210;

// Slots and flags of the PROC statement's block.
enum Slot {
  kSlotByVars = 0, kSlotContinuous = 1, kSlotClassVars = 2,
  kSlotParamPos = 3, kSlotParamCodes = 4, kSlotParamGlobal = 5,
  kSlotOrderPos = 6, kSlotOrderCodes = 7, kSlotOrderGlobal = 8,
  kSlotRefPos = 9, kSlotRefCodes = 10, kSlotRefTexts = 11, kSlotRefGlobal = 12,
  kSlotDescPos = 13, kSlotDescGlobal = 15,
  kSlotCprefixPos = 16, kSlotCprefixValues = 17, kSlotCprefixGlobal = 18,
  kSlotLprefixPos = 19, kSlotLprefixValues = 20, kSlotLprefixGlobal = 21,
  kSlotMissingPos = 22, kSlotMissingCodes = 23, kSlotMissingGlobal = 24,
  kSlotTruncate = 25, kSlotClprint = 36, kSlotSeed = 37, kSlotNbi = 39, kSlotNmc = 40, kSlotThin = 41,
  kSlotAlpha = 42, kSlotRafteryQuantile = 45, kSlotRafteryAccuracy = 46, kSlotRafteryProbability = 47,
  kSlotRafteryEps = 48, kSlotHeidelSalpha = 49, kSlotHeidelHalpha = 50, kSlotHeidelEps = 51,
  kSlotGewekeFrac1 = 52, kSlotGewekeFrac2 = 53, kSlotPercent = 54, kSlotLags = 55, kSlotMaxlag = 56,
  kSlotParmDisplay = 57, kSlotOutpost = 58, kSlotPlotLags = 59, kSlotMintune = 64, kSlotMaxtune = 65,
  kSlotInf = 67, kSlotNthreads = 69, kSlotSingular = 71, kSlotSingchol = 72, kSlotMissingMode = 73,
};

enum Flag {
  kFlagStatAll = 1, kFlagStatNone = 2, kFlagStatSummary = 3, kFlagStatInterval = 4,
  kFlagDiagAll = 5, kFlagDiagNone = 6, kFlagGeweke = 8, kFlagRaftery = 9, kFlagHeidel = 10,
  kFlagAutocorr = 11, kFlagEss = 12, kFlagMcse = 13, kFlagStatBrief = 14, kFlagSameBySeed = 15,
  kFlagUnpack = 16, kFlagGroupByType = 17, kFlagPlotAll = 18, kFlagPlotNone = 19, kFlagTrace = 20,
  kFlagAcf = 21, kFlagDensity = 22, kFlagSmooth = 24, kFlagFringe = 25, kFlagTruncate = 26,
  kFlagMintune = 31, kFlagMaxtune = 32, kFlagDic = 34, kFlagStatCorr = 35, kFlagStatCov = 36, kFlagLogpost = 46,
};

struct Reader : OptionReader {
  RunContext* run;
  ParsePass* pass;

  // Messages that stop the reader with 3000.
  bool fail(int32_t number) {
    host_issue_message(kGroupZorvel, number);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  bool out_of_memory() {
    raise_code(run, STEP_NO_MEMORY);
    return false;
  }
  bool range_error(const char* name, int32_t low) {
    host_issue_message(kGroupZorvel, 26, name, low, static_cast<long>(2147483647));
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }

  template <typename T>
  T* take(void* earlier, int32_t n) {
    MemoryPool* pool = run->main_pool;
    if (earlier) pool->free(pool, earlier);
    if (n <= 0) return nullptr;
    return static_cast<T*>(pool->allocate(pool, sizeof(T) * static_cast<size_t>(n), kPoolZeroFill));
  }

  bool class_options();
  bool counts_and_seed();
  bool statistics_and_diagnostics();
  bool lists_and_lags();
  void plots();
};

int32_t order_code(int32_t code) {
  switch (code) {
    case -1: return 'D';
    case -2: return 'F';
    case -3: return 'I';
    default: return 'M';
  }
}

bool Reader::class_options() {
  int32_t n = pass->class_var_count;
  if (n <= 0) return true;
  pass->class_truncate = flag(kFlagTruncate) ? static_cast<int32_t>(value(kSlotTruncate, 0)) : -1;
  auto* options = take<ClassVariableOptions>(run->class_options, n);
  run->class_options = options;
  run->class_count = options ? n : 0;
  if (!options) return out_of_memory();

  // Per-variable options name their variable by its 1-based place in the CLASS list.
  auto each = [&](int pos_slot, auto&& apply) {
    int32_t k = count(pos_slot);
    for (int32_t i = 0; i < k; ++i) {
      int32_t position = slot(pos_slot).ints()[i];
      if (position >= 1 && position <= n) apply(options[position - 1], i);
    }
  };

  int32_t global_param = last_code(kSlotParamGlobal, 0);
  bool glm = global_param == kParamOptionGlm;
  int32_t coding = global_param == kParamOptionReference ? kCodingReference : kCodingEffect;
  // PARAM=EFFECT or REF: the models code each variable its own way, not one column per level.
  if (count(kSlotParamGlobal) > 0 && !glm) pass->class_flags[0] |= kLevOptOwnCoding;
  int32_t order = order_code(last_code(kSlotOrderGlobal, 0));
  int32_t ref_kind = last_code(kSlotRefGlobal, -2);
  int32_t descending = count(kSlotDescGlobal) > 0 ? 1 : 0;
  int32_t cprefix = count(kSlotCprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotCprefixGlobal, -1)) : -1;
  int32_t lprefix = count(kSlotLprefixGlobal) > 0 ? static_cast<int32_t>(last_number(kSlotLprefixGlobal, -1)) : -1;
  int32_t missing = 0;
  for (int32_t i = 0; i < count(kSlotMissingGlobal); ++i) {
    if (slot(kSlotMissingGlobal).ints()[i] != 0) missing = 1;
  }
  for (int32_t v = 0; v < n; ++v) {
    options[v] = ClassVariableOptions{order, coding, missing, nullptr, ref_kind, descending, cprefix, lprefix};
  }

  each(kSlotParamPos, [&](ClassVariableOptions& o, int32_t i) { o.coding = slot(kSlotParamCodes).ints()[i] == -2 ? 2 : 0; });
  each(kSlotOrderPos, [&](ClassVariableOptions& o, int32_t i) { o.order = order_code(slot(kSlotOrderCodes).ints()[i]); });
  int32_t text_index = 0;
  bool ref_failed = false;
  each(kSlotRefPos, [&](ClassVariableOptions& o, int32_t i) {
    o.ref_kind = slot(kSlotRefCodes).ints()[i];
    if (o.ref_kind != -3) return;
    int32_t length = 0;
    char* text = host_v40_r243(&proc->slot(kSlotRefTexts), text_index++, &length);
    if (!text) {
      ref_failed = true;
      return;
    }
    int32_t text_length = 0, offset = 0;
    txt_justify(text, length, 'L', &text_length, &offset);
    o.ref_text = text;
  });
  if (ref_failed) return fail(3);
  each(kSlotDescPos, [&](ClassVariableOptions& o, int32_t) { o.descending = 1; });
  each(kSlotCprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.cprefix = static_cast<int32_t>(slot(kSlotCprefixValues).doubles()[i]);
  });
  each(kSlotLprefixPos, [&](ClassVariableOptions& o, int32_t i) {
    o.lprefix = static_cast<int32_t>(slot(kSlotLprefixValues).doubles()[i]);
  });
  each(kSlotMissingPos, [&](ClassVariableOptions& o, int32_t i) {
    if (slot(kSlotMissingCodes).ints()[i] != 0) o.missing = 1;
  });

  if (glm) {
    if (count(kSlotParamPos) > 0) {
      host_issue_message(kGroupZorvel, 48);
      for (int32_t v = 0; v < n; ++v) options[v].coding = 0;
    }
    bool changed = false;
    for (int32_t v = 0; v < n; ++v) {
      if (options[v].ref_kind != -2) changed = true;
      options[v].ref_kind = -2;
    }
    if (changed) host_issue_message(kGroupZorvel, 49);
  }
  return true;
}

bool Reader::counts_and_seed() {
  double nmc = value(kSlotNmc, 5000);
  if (!(nmc >= 1 && nmc <= kIntMax)) return range_error("NMC", 1);
  run->nmc = static_cast<int32_t>(nmc);
  double thin = value(kSlotThin, 1);
  if (!(thin > 0 && thin <= kIntMax)) return range_error("THIN", 1);
  run->thin = static_cast<int32_t>(thin);
  if (run->thin < 1) return range_error("THIN", 1);
  double nbi = value(kSlotNbi, 500);
  if (!(nbi >= 0 && nbi <= kIntMax)) return range_error("NBI", 0);
  run->nbi = static_cast<int32_t>(nbi);
  const int32_t cap = iteration_cap();
  run->nmc = capped_count(run->nmc, cap);
  run->nbi = capped_count(run->nbi, cap);

  if (!given(kSlotNthreads)) {
    run->nthreads = 1;
  } else {
    // Negative: the host's processors; 0: one thread; above the limit KESTRAN shares: refused.
    double n = value(kSlotNthreads, 1);
    if (n > kMaxThreads) {
      host_issue_message(kGroupZorvel, 26, "NTHREADS", 0, static_cast<long>(kMaxThreads));
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    run->nthreads = n < 0 ? host_thread_count() : n < 1 ? 1 : static_cast<int32_t>(n);
  }

  double mintune = flag(kFlagMintune) ? value(kSlotMintune, 2) : 2;
  double maxtune = flag(kFlagMaxtune) ? value(kSlotMaxtune, 6) : 6;
  if (maxtune < mintune) return fail(38);
  if (maxtune > 500) {
    host_issue_message(kGroupZorvel, 28, 500);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }

  run->dic = flag(kFlagDic) ? 1 : 0;

  if (given(kSlotSeed)) {
    double v = slot(kSlotSeed).value();
    if (v >= kIntMax) {
      host_issue_message(kGroupZorvel, 67, static_cast<long>(2147483647));
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    if (v >= 0) {
      run->seed = static_cast<int32_t>(v);
    } else {
      host_issue_message(kGroupZorvel, 68);
      run->seed = 0;
    }
  }
  sysrandom_publish(&run->seed, 1);

  run->samebyseed = flag(kFlagSameBySeed) ? 1 : 0;
  auto* limits = run->numeric_limits;
  *limits = NumericLimits{1e-13, 1.3407807929942596e154, -1e20, 709.782712893384, -708.3964185, kDefaultEpsilon,
                          value(kSlotSingular, kDefaultEpsilon), value(kSlotSingchol, kDefaultEpsilon),
                          kDefaultEpsilon};

  double inf = std::fabs(value(kSlotInf, 1e15));
  if (inf < 1e10) {
    host_issue_message(kGroupZorvel, 34, inf, 1e10);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  if (inf > 1e27) {
    host_issue_message(kGroupZorvel, 33, inf, 1e27);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  run->inf_bound = inf;
  run->parm_display = static_cast<int32_t>(value(kSlotParmDisplay, 0));
  run->logpost = flag(kFlagLogpost) ? 1 : 0;
  return true;
}

bool Reader::statistics_and_diagnostics() {
  auto* d = run->diagnostic_options;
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
    if (all || flag(kFlagStatCorr)) d->corr = 1;
    if (all || flag(kFlagStatCov)) d->cov = 1;
    if (flag(kFlagStatBrief)) d->brief = 1;
    if (!d->summaries && !d->intervals && !d->corr && !d->cov && !d->brief) d->brief = 1;
  }

  if (!flag(kFlagDiagNone)) {
    bool all = flag(kFlagDiagAll);
    auto open01 = [](double x) { return x > 0 && x < 1; };
    if (all || flag(kFlagGeweke)) {
      d->geweke = 1;
      d->geweke_frac1 = value(kSlotGewekeFrac1, 0.1);
      d->geweke_frac2 = value(kSlotGewekeFrac2, 0.5);
      if (!open01(d->geweke_frac1) || !open01(d->geweke_frac2)) return fail(69);
    }
    if (all || flag(kFlagRaftery)) {
      d->raftery = 1;
      d->raftery_quantile = value(kSlotRafteryQuantile, 0.025);
      d->raftery_accuracy = value(kSlotRafteryAccuracy, 0.005);
      d->raftery_probability = value(kSlotRafteryProbability, 0.95);
      d->raftery_eps = value(kSlotRafteryEps, 0.001);
      const char* bad = nullptr;
      int32_t number = 96;
      if (!open01(d->raftery_quantile)) bad = "QUANTILE=";
      else if (!(d->raftery_accuracy > 0)) bad = "ACCURACY (R)=", number = 97;
      else if (!open01(d->raftery_probability)) bad = "PROBABILITY (S)=";
      else if (!open01(d->raftery_eps)) bad = "EPS=";
      if (bad) {
        host_issue_message(kGroupZorvel, number, bad);
        raise_code(run, STEP_SPEC_ERROR);
        return false;
      }
    }
    if (all || flag(kFlagHeidel)) {
      d->heidelberger = 1;
      d->heidel_salpha = value(kSlotHeidelSalpha, 0.05);
      d->heidel_halpha = value(kSlotHeidelHalpha, 0.05);
      d->heidel_eps = value(kSlotHeidelEps, 0.1);
      const char* bad = nullptr;
      int32_t number = 99;
      if (!open01(d->heidel_salpha)) bad = "SALPHA=";
      else if (!open01(d->heidel_halpha)) bad = "HALPHA=";
      else if (!(d->heidel_eps > 0)) bad = "EPS=", number = 100;
      if (bad) {
        host_issue_message(kGroupZorvel, number, bad);
        raise_code(run, STEP_SPEC_ERROR);
        return false;
      }
    }
    if (all || flag(kFlagAutocorr)) d->autocorr = 1;
    if (all || flag(kFlagEss)) d->ess = 1;
    if (all || flag(kFlagMcse)) d->mcse = 1;
    if (!d->geweke && !d->raftery && !d->heidelberger && !d->autocorr && !d->ess && !d->mcse) d->ess = 1;
  }

  double m = value(kSlotMaxlag, 0);
  if (m > kIntMax) return range_error("MAXLAG", 1);
  if (run->thin && run->nmc) {
    double last = static_cast<double>(run->thin) * std::floor((run->nmc - 1) / static_cast<double>(run->thin)) + 1;
    if (m > last) {
      m = last;
      host_issue_message(kGroupZorvel, 108, static_cast<int32_t>(last));
    }
  }
  if (m != 0) d->ess = d->mcse = 1;
  d->maxlag = static_cast<int32_t>(m);
  return true;
}

bool Reader::lists_and_lags() {
  auto* d = run->diagnostic_options;
  int32_t largest_lag = -1;
  if (d->autocorr && count(kSlotLags) > 0) {
    int32_t n = count(kSlotLags);
    d->lags = take<int32_t>(d->lags, n);
    if (!d->lags) return out_of_memory();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      double lag = slot(kSlotLags).doubles()[i];
      if (is_missing(lag) || lag < 0 || lag > kIntMax) {
        host_issue_message(kGroupZorvel, 27, lag);
        continue;
      }
      d->lags[kept] = static_cast<int32_t>(lag);
      largest_lag = std::max(largest_lag, d->lags[kept]);
      ++kept;
    }
    d->lag_count = kept;
    if (!kept) d->lags = take<int32_t>(d->lags, 0);
  }

  if (!flag(kFlagStatNone)) {
    if (int32_t n = count(kSlotPercent)) {
      d->percents = take<double>(d->percents, n);
      if (!d->percents) return out_of_memory();
      int32_t kept = 0;
      for (int32_t i = 0; i < n; ++i) {
        double p = slot(kSlotPercent).doubles()[i];
        if (p > 0 && p < 100) {
          d->percents[kept++] = p * 0.01;
        } else {
          host_issue_message(kGroupZorvel, 78, p);
        }
      }
      sort_unique_doubles(d->percents, &kept);
      d->percent_count = kept;
      if (kept && d->brief) d->summaries = d->summaries2 = 1;
    }
    if (int32_t n = count(kSlotAlpha)) {
      d->alphas = take<double>(d->alphas, n);
      if (!d->alphas) return out_of_memory();
      for (int32_t i = 0; i < n; ++i) {
        double a = slot(kSlotAlpha).doubles()[i];
        if (a > 0 && a < 1) {
          d->alphas[i] = a;
        } else {
          host_issue_message(kGroupZorvel, 25);
          d->alphas[i] = 0.05;
        }
      }
      sort_unique_doubles(d->alphas, &n);
      d->alpha_count = n;
      if (n && d->brief) d->intervals = d->intervals2 = 1;
    }
  }

  int64_t nmc = run->nmc, nbi = run->nbi, thin = run->thin;
  run->kept_draws = thin == 1 ? std::max<int64_t>(nmc, 1) : std::max<int64_t>((nmc + nbi) / thin - nbi / thin + 1, 1);
  int64_t m = d->maxlag;
  if (m >= run->kept_draws) m = run->kept_draws - 1;
  if (m < 1) m = (d->ess || d->mcse) ? 500 : 50;
  m = std::min<int64_t>(m, run->kept_draws / 4);
  d->maxlag = static_cast<int32_t>(m);
  int64_t acf = largest_lag >= 0 ? largest_lag : 50;
  d->max_acf_lag = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(acf, run->kept_draws - 1)));
  return true;
}

void Reader::plots() {
  bool request = flag(kFlagUnpack) || flag(kFlagPlotAll) || flag(kFlagTrace) || flag(kFlagAcf) ||
                 flag(kFlagDensity) || flag(kFlagSmooth) || flag(kFlagFringe) || given(kSlotPlotLags);
  run->graphics_on = rdv_graphics_enabled(run->rdv_connection) ? 1 : 0;
  uint32_t plot_flags = 0;
  if (flag(kFlagPlotNone)) {
    if (request) {
      host_issue_message(kGroupGraphics, 1100);
      raise_code(run, STEP_WARNING);
    }
  } else {
    if (flag(kFlagPlotAll)) {
      plot_flags |= 0x9C;
    } else {
      if (flag(kFlagTrace)) plot_flags |= 0x04;
      if (flag(kFlagDensity)) plot_flags |= 0x10;
      if (flag(kFlagAcf)) plot_flags |= 0x08;
    }
    if (!run->graphics_on && (request || plot_flags)) {
      host_issue_message(kGroupGraphics, 1104);
      raise_code(run, STEP_WARNING);
      plot_flags = 0;
    }
    if (flag(kFlagUnpack)) plot_flags |= 0x01;
    if (flag(kFlagGroupByType)) plot_flags |= 0x02;
    if (flag(kFlagSmooth)) plot_flags |= 0x20;
    if (flag(kFlagFringe)) plot_flags |= 0x40;
  }
  run->plot_flags = plot_flags;
  run->plot_lags = static_cast<int32_t>(value(kSlotPlotLags, 50));
  if (DataSetObject* outpost = given(kSlotOutpost) ? slot(kSlotOutpost).data_set() : nullptr) run->outpost = outpost;
  run->clprint_limit = static_cast<int32_t>(value(kSlotClprint, 200));
  run->missing_mode = static_cast<int32_t>(value(kSlotMissingMode, 2));
}

}  // namespace

void stmt_read_proc_options(RunContext* run, ParsePass* pass) {
  Reader r{{efp_context()->first}, run, pass};
  StatementRecord* proc = r.proc;
  host_ds_attribute(run->input_data, kAttrVariables, &pass->input_var_count);
  pass->class_var_count = r.count(kSlotClassVars);
  pass->class_vars = static_cast<int32_t*>(proc->slot(kSlotClassVars).elements);
  pass->continuous_var_count = r.count(kSlotContinuous);
  pass->continuous_vars = static_cast<int32_t*>(proc->slot(kSlotContinuous).elements);

  if (!r.class_options() || !r.counts_and_seed()) return;

  pass->by_count = r.count(kSlotByVars);
  pass->by_vars = static_cast<int32_t*>(proc->slot(kSlotByVars).elements);
  pass->response_order = 'M';
  if (pass->by_count > 0) {
    run->by_count = pass->by_count;
    host_set_by_variables(run->input_data, kByMode, pass->by_vars, pass->by_count);
    run->by_vars = r.take<int32_t>(run->by_vars, pass->by_count);
    if (!run->by_vars) {
      r.out_of_memory();
      return;
    }
    std::memcpy(run->by_vars, pass->by_vars, sizeof(int32_t) * static_cast<size_t>(pass->by_count));
  }

  if (!r.statistics_and_diagnostics() || !r.lists_and_lags()) return;
  r.plots();
}

}  // namespace zyl
