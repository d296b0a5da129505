// The PROC KESTRAN statement's options, with the BY and CLASS options that share its record.
#include <algorithm>

#include "choice/statement_parse.h"
#include "choice/statement_slots.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/iteration_cap.h"
#include "host/rdv.h"
#include "proc/option_reading.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

using namespace kestran;

constexpr int32_t kAttrVariables = 95;
constexpr double kIntMax = 2147483647.0;
constexpr double kTolerance = 1.110223024625157e-12;
constexpr int32_t kGroupGraphics = 210;
// Our own message: one tuning iteration cannot give a covariance estimate.
constexpr int32_t kMessageNtuTooSmall = 230;

constexpr ProcOptionTable kTable = proc_option_table<ProcGrammar>();
constexpr ProcOptionRules kRules{kGroupKestran, false, false, false, true, true};

// The bool methods return false once a step is refused, and the caller stops at the first false.
// They share state through run and pass, so their order matters: sampling, for one, sets the
// counts that the diagnostics read later.
struct Reader : ProcStatementReader<ChoiceRunContext, ChoiceParsePass> {
  using ProcStatementReader::ProcStatementReader;

  bool range_error(const char* name, int32_t low, int32_t high) {
    host_issue_message(kGroupKestran, 26, name, low, high);
    return fail();
  }
  bool range_error(const char* name, int32_t low) override { return range_error(name, low, 2147483647); }
  // The message placed at the option that is out of range.
  bool range_error(int32_t at, const char* name, int32_t low, int32_t high) {
    // The place object lives until this function returns, so it covers the message that the
    // delegated call issues.
    MessagePlace place_at{&slot(at)};
    return range_error(name, low, high);
  }

  bool class_options();
  bool sampling();
  bool seed();
  bool limits_and_bound();
  void plots();
};

bool Reader::class_options() {
  int32_t n = pass->class_count;
  // Set before the early return, so that a run without CLASS variables has a defined width too; -1
  // stands for no truncation option.
  pass->truncate_width = flag(kFlagTruncate) ? static_cast<int32_t>(value(kSlotTruncate, 0)) : -1;
  if (n <= 0) return true;
  ClassVariableOptions* options = take(run->class_variables, n);
  run->class_variables = options;
  // The count follows the allocation, so a null array never goes with a positive count.
  run->class_variable_count = options ? n : 0;
  if (!options) return out_of_memory();

  int32_t global_param = last_code(kSlotParamGlobal, -2);
  bool glm = global_param == -6;
  // The caller sets this flag before class_options runs, and only the global code -6 takes it away
  // again. Setting it afterwards would undo the choice.
  if (glm) pass->effect_flags &= static_cast<uint8_t>(~kFullRankFlag);
  ProcOptionReader::class_options(options, n, global_param == -2 ? 2 : 0);
  // Per-variable parameterisations stay as given; reference levels all become the last.
  if (glm) glm_reference_levels(options, n);
  return true;
}

bool Reader::sampling() {
  double nmc = value(kSlotNmc, 5000);
  // The range is tested on the double, before the cast, because converting a value outside the
  // int32_t range is undefined. The negated form also refuses a NaN. A fraction is dropped after
  // the test, so 1000.9 becomes 1000.
  if (!(nmc >= 1 && nmc <= kIntMax)) return range_error(kSlotNmc, "NMC", 1, 2147483647);
  run->nmc = static_cast<int32_t>(nmc);
  // A thinning below 1 after truncation would divide by zero.
  double thin = value(kSlotThin, 1);
  if (!(thin >= 1 && thin <= kIntMax)) return range_error(kSlotThin, "THIN", 1, 2147483647);
  run->thin = static_cast<int32_t>(thin);
  double ntu = value(kSlotNtu, 500);
  if (!(ntu >= 0 && ntu <= kIntMax)) return range_error(kSlotNtu, "NTU", 0, 2147483647);
  run->ntu = static_cast<int32_t>(ntu);
  // One tuning draw per phase gives the random walk no proposal covariance; elsewhere NTU= is not
  // used, or only for the host sampler's phases, which keep their covariance then.
  if (run->ntu == 1 && value(kSlotAlgorithm, 1) == 2) {
    // The algorithm is read from its slot because run->algorithm is not filled until
    // limits_and_bound, which runs after this method. NTU=0 passes the test; only exactly 1 is
    // refused.
    host_issue_message(kGroupKestran, kMessageNtuTooSmall);
    return fail();
  }
  double nbi = value(kSlotNbi, 500);
  if (!(nbi >= 0 && nbi <= kIntMax)) return range_error(kSlotNbi, "NBI", 0, 2147483647);
  run->nbi = static_cast<int32_t>(nbi);
  double nthreads = value(kSlotNthreads, 1);
  if (!(nthreads >= 0 && nthreads <= kMaxThreads)) return range_error(kSlotNthreads, "NTHREAD", 0, kMaxThreads);
  // NTHREADS=0 asks for the host's processors; the count is a partition count, never 0.
  run->nthreads = static_cast<int32_t>(nthreads);
  // Taken before the zero is replaced, so that later code can still tell an automatic count from a
  // given one.
  run->nthreads_auto = run->nthreads == 0 ? 1 : 0;
  if (run->nthreads == 0) run->nthreads = host_thread_count();

  run->initial_scale = value(kSlotScale, 2.93);
  double mintune = value(kSlotMintune, 2);
  double maxtune = value(kSlotMaxtune, 6);
  if (!tuning_phases(mintune, maxtune)) return false;
  run->mintune = static_cast<int32_t>(mintune);
  run->maxtune = static_cast<int32_t>(maxtune);
  // The cap comes after the range checks, so those judge the values as they were given. Everything
  // computed from these counts later, such as kept_draws, uses the capped ones.
  const int32_t cap = iteration_cap();
  run->nmc = capped_count(run->nmc, cap);
  run->nbi = capped_count(run->nbi, cap);
  run->ntu = capped_count(run->ntu, cap);
  run->mintune = capped_count(run->mintune, cap);
  run->maxtune = capped_count(run->maxtune, cap);
  run->accept_tolerance = value(kSlotAcceptTol, 0.075);
  run->target_accept = value(kSlotTargAccept, missing_value());
  // A missing target is how an absent option is recognised, so the flag is derived from the value
  // and not from a flag of the statement.
  run->auto_target = is_missing(run->target_accept) ? 1 : 0;
  run->tune_weight = value(kSlotTuneWeight, 0.75);

  run->dic_requested = flag(kFlagDic) ? 1 : 0;
  run->hitprob_requested = flag(kFlagHitprob) ? 1 : 0;
  // NONE wins over BRIEF, which wins over DETAILED.
  run->history_level = flag(kFlagHistoryNone) ? 99 : flag(kFlagHistoryBrief) ? 1 : flag(kFlagHistoryDetailed) ? 2 : 99;
  return true;
}

// Settles the seed of the run. An absent, zero or negative SEED= leaves 0, which ranuni_step then
// replaces in place. A negative value gets a message but does not stop the reading.
bool Reader::seed() {
  double v = value(kSlotSeed, missing_value());
  int32_t seed = 0;
  if (!is_missing(v)) {
    // The limit itself is refused, so 2147483646 is the largest seed accepted.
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
  // Published after the zero has been replaced, so the published seed and run->seed are the same
  // number.
  sysrandom_publish(&seed, 1);
  run->seed = seed;
  return true;
}

bool Reader::limits_and_bound() {
  *run->numeric_limits = NumericLimits{
      1e-13,     1.3407807929942596e154, -1e20, 709.782712893384, -708.3964185, kTolerance, kTolerance, kTolerance,
      kTolerance};
  if (!inf_bound(kSlotInf, &run->parameter_bound)) return false;
  run->parameter_display = static_cast<int32_t>(value(kSlotParmDisplay, 0));
  run->store_loglike = flag(kFlagLogpost) ? 1 : 0;
  // Kept apart from the value because the default, 1, can also be given explicitly.
  run->algorithm_given = flag(kFlagAlgorithm) ? 1 : 0;
  run->algorithm = static_cast<int32_t>(value(kSlotAlgorithm, 1));
  return true;
}

void Reader::plots() {
  run->graphics_enabled = rdv_graphics_enabled(run->rdv_connection) ? 1 : 0;
  bool kinds = flag(kFlagPlotAll) || flag(kFlagTrace) || flag(kFlagAcf) || flag(kFlagDensity);
  // A request is wider than a kind: asking for lags or a layout alone counts as a request without
  // naming a plot, and then the default set below is used.
  bool request = kinds || flag(kFlagUnpack) || flag(kFlagSmooth) || flag(kFlagFringe) || given(kSlotPlotLags);
  int32_t plot_flags = 0;
  if (!plots_none(request)) {
    plot_flags = static_cast<int32_t>(plot_kinds());
    if (!run->graphics_enabled) {
      // The warning is only for users who asked for plots. Without a request, disabled graphics
      // drop the default plots silently.
      if (request) {
        host_issue_message(kGroupGraphics, 1104);
        raise_code(run, STEP_WARNING);
      }
      plot_flags = 0;
    } else if (!kinds) {
      plot_flags = 0x9C;
    }
    plot_flags |= static_cast<int32_t>(plot_layout());
  }
  run->plot_flags = plot_flags;
  run->plot_lags = static_cast<int32_t>(value(kSlotPlotLags, 50));

  if (given(kSlotOutpost)) run->outpost_data_set = slot(kSlotOutpost).data_set();
  // Without the option the limit is the largest int32_t, in effect no limit; the option without a
  // number gives 0.
  run->noclprint_limit = flag(kFlagNoclprint) ? static_cast<int32_t>(value(kSlotNoclprint, 0)) : 2147483647;
}

}  // namespace

// Reads the statement in dependency order: class counts and default flags first, then the options,
// the BY variables and the diagnostics, with the plots last. A refusal ends the reading at once
// and leaves the later fields of run untouched.
void ch_stmt_read_proc_options(ChoiceRunContext* run, ChoiceParsePass* pass) {
  Reader r(run, pass, kTable, kRules, run->run_pool);
  pass->class_count = r.count(kSlotClassVars);
  // This points into the slot and is not a copy, so the pass depends on the statement's storage
  // staying alive. The same goes for the continuous list.
  pass->class_variables = static_cast<int32_t*>(r.slot(kSlotClassVars).elements);
  pass->continuous_count = r.count(kSlotContinuous);
  pass->continuous_variables = static_cast<int32_t*>(r.slot(kSlotContinuous).elements);
  pass->order_letter = 'M';
  pass->effect_flags |= kFullRankFlag;
  host_ds_attribute(run->input_data_set, kAttrVariables, &pass->input_variables);

  if (!r.class_options() || !r.sampling() || !r.seed() || !r.limits_and_bound()) return;
  if (!r.by_variables(run->input_data_set, pass->by_count, pass->by_variables, run->by_count, run->by_variables))
    return;
  DiagnosticOptions* d = run->diagnostic_options;
  if (!r.statistics_and_diagnostics(d, run->nmc, run->thin) || !r.lists(d)) return;
  // The samplers keep one draw in THIN of the NMC sampling iterations.
  int64_t nmc = run->nmc, thin = run->thin;
  // Rounds up: NMC=5000 with THIN=3 gives 5002 / 3, which is 1667 draws. The sum is formed in 64
  // bits because two large int32_t values could overflow, and sampling has made sure that thin is
  // at least 1.
  run->kept_draws = std::max<int64_t>((nmc + thin - 1) / thin, 1);
  // The lags are bounded by the number of draws kept, so kept_draws has to be final here.
  r.bound_lags(d, run->kept_draws);
  r.plots();
}

}  // namespace zyl
