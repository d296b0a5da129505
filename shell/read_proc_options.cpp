// The PROC ZORVEL statement's options, with the BY and CLASS options that share its option block.
#include <algorithm>

#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/iteration_cap.h"
#include "host/rdv.h"
#include "rng/seeds.h"
#include "proc/option_reading.h"
#include "records/run_options.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

// Turns the options of the PROC statement into settings of the run context and the parse pass.
// stmt_read_proc_options builds one Reader over the option block and runs its steps in a fixed
// order: CLASS variables, counts and seed, BY variables, diagnostics, then plots. A step that
// returns false ends the reading, so the settings of later steps keep what they had. The order
// matters because the diagnostics take the final NMC and THIN, and the lag bound takes the number
// of kept draws worked out from them.
constexpr int32_t kAttrVariables = 95;
constexpr double kIntMax = 2147483647.0;
constexpr double kDefaultEpsilon = 1.110223024625157e-12;
constexpr int32_t kGroupGraphics = 210;

// The rest of the PROC statement's block (the BY and CLASS options are shared: proc/).
struct Grammar {
  enum Slot {
    kSlotClprint = 36, kSlotSeed = 37, kSlotNbi = 39, kSlotNmc = 40, kSlotThin = 41,
    kSlotAlpha = 42, kSlotRafteryQuantile = 45, kSlotRafteryAccuracy = 46, kSlotRafteryProbability = 47,
    kSlotRafteryEps = 48, kSlotHeidelSalpha = 49, kSlotHeidelHalpha = 50, kSlotHeidelEps = 51,
    kSlotGewekeFrac1 = 52, kSlotGewekeFrac2 = 53, kSlotPercent = 54, kSlotLags = 55, kSlotMaxlag = 56,
    kSlotParmDisplay = 57, kSlotOutpost = 58, kSlotPlotLags = 59, kSlotMintune = 64, kSlotMaxtune = 65,
    kSlotInf = 67, kSlotNthreads = 69, kSlotSingular = 71, kSlotSingchol = 72, kSlotMissingMode = 73,
  };

  enum Flag {
    kFlagSameBySeed = 15, kFlagMintune = 31, kFlagMaxtune = 32, kFlagDic = 34, kFlagStatCorr = 35,
    kFlagStatCov = 36, kFlagLogpost = 46,
  };
};
using enum Grammar::Slot;
using enum Grammar::Flag;

constexpr ProcOptionTable kTable = proc_option_table<Grammar>();
constexpr ProcOptionRules kRules{kGroupZorvel, true, true, true, false, false};

struct Reader : ProcStatementReader<RunContext, ParsePass> {
  using ProcStatementReader::ProcStatementReader;

  // Returns false so that a caller can report and stop in one statement. The message carries the
  // option's lowest value and 2147483647 as its highest.
  bool range_error(const char* name, int32_t low) override {
    host_issue_message(kGroupZorvel, 26, name, low, static_cast<long>(2147483647));
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }

  bool class_options();
  bool counts_and_seed();
  void plots();
};

bool Reader::class_options() {
  int32_t n = pass->class_var_count;
  if (n <= 0) return true;
  // Without the TRUNCATE flag the field holds -1, which keeps "not asked for" apart from a length
  // of 0.
  pass->class_truncate = flag(kFlagTruncate) ? static_cast<int32_t>(value(kSlotTruncate, 0)) : -1;
  auto* options = take(run->class_options, n);
  // The result is stored even when it is NULL, and the count then becomes 0, so the count never
  // promises records that are not there.
  run->class_options = options;
  run->class_count = options ? n : 0;
  if (!options) return out_of_memory();

  int32_t global_param = last_code(kSlotParamGlobal, 0);
  bool glm = global_param == kParamOptionGlm;
  // Every PARAM= other than REFERENCE passes effect coding on, GLM included; for GLM the reference
  // levels are then set in a further pass over the same records.
  int32_t coding = global_param == kParamOptionReference ? kCodingReference : kCodingEffect;
  // PARAM=EFFECT or REF: the models code each variable its own way, not one column per level.
  if (count(kSlotParamGlobal) > 0 && !glm) pass->class_flags[0] |= kLevOptOwnCoding;
  if (!ProcOptionReader::class_options(options, n, coding)) return false;
  if (glm) glm_reference_levels(options, n);
  return true;
}

bool Reader::counts_and_seed() {
  double nmc = value(kSlotNmc, 5000);
  // The test is written as a negated range so that NaN, which fails both comparisons, is refused
  // too. It runs on the double, before the cast, because a value outside int32 must not reach the
  // cast.
  if (!(nmc >= 1 && nmc <= kIntMax)) {
    MessagePlace at{&slot(kSlotNmc)};
    return range_error("NMC", 1);
  }
  run->nmc = static_cast<int32_t>(nmc);
  double thin = value(kSlotThin, 1);
  if (!(thin > 0 && thin <= kIntMax)) {
    MessagePlace at{&slot(kSlotThin)};
    return range_error("THIN", 1);
  }
  run->thin = static_cast<int32_t>(thin);
  // A fraction such as 0.5 passes the test above but is cut to 0 here. The second test refuses it,
  // since the kept-draw count later divides by THIN.
  if (run->thin < 1) {
    MessagePlace at{&slot(kSlotThin)};
    return range_error("THIN", 1);
  }
  double nbi = value(kSlotNbi, 500);
  if (!(nbi >= 0 && nbi <= kIntMax)) {
    MessagePlace at{&slot(kSlotNbi)};
    return range_error("NBI", 0);
  }
  run->nbi = static_cast<int32_t>(nbi);
  const int32_t cap = iteration_cap();
  // The cap applies after the range tests, so a bad value is reported as the user wrote it. THIN
  // is not capped.
  run->nmc = capped_count(run->nmc, cap);
  run->nbi = capped_count(run->nbi, cap);

  if (!given(kSlotNthreads)) {
    run->nthreads = 1;
  } else {
    // Negative: the host's processors; 0: one thread; above the limit KESTRAN shares: refused.
    double n = value(kSlotNthreads, 1);
    if (n > kMaxThreads) {
      MessagePlace at{&slot(kSlotNthreads)};
      host_issue_message(kGroupZorvel, 26, "NTHREADS", 0, static_cast<long>(kMaxThreads));
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    run->nthreads = n < 0 ? host_thread_count() : n < 1 ? 1 : static_cast<int32_t>(n);
  }

  // A tuning value counts when its flag is set; otherwise 2 and 6 stand, whatever the slot holds.
  double mintune = flag(kFlagMintune) ? value(kSlotMintune, 2) : 2;
  double maxtune = flag(kFlagMaxtune) ? value(kSlotMaxtune, 6) : 6;
  if (!tuning_phases(mintune, maxtune)) return false;

  run->dic = flag(kFlagDic) ? 1 : 0;

  if (given(kSlotSeed)) {
    double v = slot(kSlotSeed).value();
    // The largest int32 is itself refused: 2147483646 is the highest seed taken. A negative seed
    // draws message 68 and becomes 0, and reading goes on. Without SEED= the run's seed stays as
    // it was.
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
  // SINGULAR= and SINGCHOL= replace the seventh and eighth values; the other seven are fixed.
  auto* limits = run->numeric_limits;
  *limits = NumericLimits{1e-13, 1.3407807929942596e154, -1e20, 709.782712893384, -708.3964185, kDefaultEpsilon,
                          value(kSlotSingular, kDefaultEpsilon), value(kSlotSingchol, kDefaultEpsilon),
                          kDefaultEpsilon};

  if (!inf_bound(kSlotInf, &run->inf_bound)) return false;
  run->parm_display = static_cast<int32_t>(value(kSlotParmDisplay, 0));
  run->logpost = flag(kFlagLogpost) ? 1 : 0;
  return true;
}

void Reader::plots() {
  bool request = flag(kFlagUnpack) || flag(kFlagPlotAll) || flag(kFlagTrace) || flag(kFlagAcf) ||
                 flag(kFlagDensity) || flag(kFlagSmooth) || flag(kFlagFringe) || given(kSlotPlotLags);
  run->graphics_on = rdv_graphics_enabled(run->rdv_connection) ? 1 : 0;
  uint32_t plot_flags = 0;
  if (!plots_none(request)) {
    plot_flags = plot_kinds();
    // The warning needs a plot request or a chosen plot kind, so a run that asks for nothing stays
    // quiet when graphics are off. It does not stop the step; the plot kinds are just dropped.
    if (!run->graphics_on && (request || plot_flags)) {
      host_issue_message(kGroupGraphics, 1104);
      raise_code(run, STEP_WARNING);
      plot_flags = 0;
    }
    // Layout bits join after the test above, so they cannot set off the warning by themselves.
    plot_flags |= plot_layout();
  }
  run->plot_flags = plot_flags;
  run->plot_lags = static_cast<int32_t>(value(kSlotPlotLags, 50));
  if (DataSetObject* outpost = given(kSlotOutpost) ? slot(kSlotOutpost).data_set() : nullptr) run->outpost = outpost;
  run->clprint_limit = static_cast<int32_t>(value(kSlotClprint, 200));
  run->missing_mode = static_cast<int32_t>(value(kSlotMissingMode, 2));
}

}  // namespace

void stmt_read_proc_options(RunContext* run, ParsePass* pass) {
  Reader r(run, pass, kTable, kRules, run->main_pool);
  StatementRecord* proc = r.proc;
  host_ds_attribute(run->input_data, kAttrVariables, &pass->input_var_count);
  // The counts and lists must be in the pass before class_options runs, because it sizes its
  // records from class_var_count. The lists are the statement's own arrays, not copies.
  pass->class_var_count = r.count(kSlotClassVars);
  pass->class_vars = static_cast<int32_t*>(proc->slot(kSlotClassVars).elements);
  pass->continuous_var_count = r.count(kSlotContinuous);
  pass->continuous_vars = static_cast<int32_t*>(proc->slot(kSlotContinuous).elements);

  if (!r.class_options() || !r.counts_and_seed()) return;

  pass->response_order = 'M';
  if (!r.by_variables(run->input_data, pass->by_count, pass->by_vars, run->by_count, run->by_vars)) return;

  auto* d = run->diagnostic_options;
  if (!r.statistics_and_diagnostics(d, run->nmc, run->thin) || !r.lists(d)) return;
  // Widened to 64 bits because NMC + NBI can pass the int32 limit when both are large.
  int64_t nmc = run->nmc, nbi = run->nbi, thin = run->thin;
  // With NMC=5000, NBI=500 and THIN=10 this gives 550 - 50 + 1 = 501 draws; with THIN=1 it gives
  // 5000. The lower bound of 1 keeps the count positive for what follows.
  run->kept_draws = thin == 1 ? std::max<int64_t>(nmc, 1) : std::max<int64_t>((nmc + nbi) / thin - nbi / thin + 1, 1);
  r.bound_lags(d, run->kept_draws);
  r.plots();
}

}  // namespace zyl
