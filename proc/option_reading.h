// The options both PROC statements read the same way, against each procedure's option table: the
// BY and CLASS options that share the PROC statement's block, STATISTICS= and DIAGNOSTICS= with
// their parameters, the LAGS=, PERCENT= and ALPHA= lists, the lag bounds, INF=, the tuning phases
// and the plot layout bits. What a procedure reads its own way stays in its reader, which derives
// from ProcOptionReader and says how it reports a value out of range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"
#include "host/effect_parser.h"
#include "host/option_reader.h"
#include "host/parse_support.h"
#include "records/run_options.h"
#include "proc/step_codes.h"

namespace zyl {

// Both grammars put the BY and CLASS options at the start of the PROC statement's block.
enum ProcBlockSlot {
  kSlotByVars = 0, kSlotContinuous = 1, kSlotClassVars = 2,
  kSlotParamPos = 3, kSlotParamCodes = 4, kSlotParamGlobal = 5,
  kSlotOrderPos = 6, kSlotOrderCodes = 7, kSlotOrderGlobal = 8,
  kSlotRefPos = 9, kSlotRefCodes = 10, kSlotRefTexts = 11, kSlotRefGlobal = 12,
  kSlotDescPos = 13, kSlotDescGlobal = 15,
  kSlotCprefixPos = 16, kSlotCprefixValues = 17, kSlotCprefixGlobal = 18,
  kSlotLprefixPos = 19, kSlotLprefixValues = 20, kSlotLprefixGlobal = 21,
  kSlotMissingPos = 22, kSlotMissingCodes = 23, kSlotMissingGlobal = 24,
  kSlotTruncate = 25,
};

// And the STATISTICS=, DIAGNOSTICS= and PLOTS= choices and TRUNCATE at the same flag bits.
enum ProcBlockFlag {
  kFlagStatAll = 1, kFlagStatNone = 2, kFlagStatSummary = 3, kFlagStatInterval = 4,
  kFlagDiagAll = 5, kFlagDiagNone = 6, kFlagGeweke = 8, kFlagRaftery = 9, kFlagHeidel = 10,
  kFlagAutocorr = 11, kFlagEss = 12, kFlagMcse = 13, kFlagStatBrief = 14,
  kFlagUnpack = 16, kFlagGroupByType = 17, kFlagPlotAll = 18, kFlagPlotNone = 19, kFlagTrace = 20,
  kFlagAcf = 21, kFlagDensity = 22, kFlagSmooth = 24, kFlagFringe = 25, kFlagTruncate = 26,
};

// Where a procedure's grammar keeps the rest of what the shared reading reads.
struct ProcOptionTable {
  int alpha, percent;
  int geweke_frac1, geweke_frac2;
  int raftery_quantile, raftery_accuracy, raftery_probability, raftery_eps;
  int heidel_salpha, heidel_halpha, heidel_eps;
  int lags, maxlag;
  int flag_stat_corr, flag_stat_cov;
};

// The table of a grammar whose slot and flag enumerators carry these names (a struct that brings
// the procedure's enumerations in with `using enum`).
template <typename Grammar>
constexpr ProcOptionTable proc_option_table() {
  return {Grammar::kSlotAlpha,         Grammar::kSlotPercent,
          Grammar::kSlotGewekeFrac1,   Grammar::kSlotGewekeFrac2,
          Grammar::kSlotRafteryQuantile, Grammar::kSlotRafteryAccuracy,
          Grammar::kSlotRafteryProbability, Grammar::kSlotRafteryEps,
          Grammar::kSlotHeidelSalpha,  Grammar::kSlotHeidelHalpha,
          Grammar::kSlotHeidelEps,     Grammar::kSlotLags,
          Grammar::kSlotMaxlag,        Grammar::kFlagStatCorr,
          Grammar::kFlagStatCov};
}

// What the two procedures do differently in the shared reading.
struct ProcOptionRules {
  int32_t message_group;
  bool class_missing_by_code;     // MISSING's code 0 leaves a variable's missing values out of its levels
  bool stop_on_missing_ref_text;  // a REF= text the parser cannot give stops the reader (message 3)
  bool glm_resets_coding;         // PARAM=GLM also overrides the variables' own PARAM= codings
  bool free_empty_percents;       // a PERCENT= list with no valid value gives its block back
  bool alpha_message_value;       // the ALPHA= warning names the refused value
};

// 'D' data, 'F' frequency, 'I' internal or 'M' formatted, from an ORDER= code.
int32_t proc_order_letter(int32_t code);

struct ProcOptionReader : OptionReader {
  ProcOptionReader(StatementRecord* statement, const ProcOptionTable& table, const ProcOptionRules& rules,
                   StepCodes codes, MemoryPool* pool)
      : OptionReader{statement}, table(table), rules(rules), codes(codes), pool(pool), place(statement) {}
  virtual ~ProcOptionReader() = default;

  const ProcOptionTable& table;
  const ProcOptionRules& rules;
  StepCodes codes;
  MemoryPool* pool;
  // The messages of the reading say where the PROC statement is; those about one option, where it is.
  MessagePlace place;

  // The procedure's message for a value outside [low, the largest 32-bit integer]; false.
  virtual bool range_error(const char* name, int32_t low) = 0;

  // Raises 3000 (after the message `number`, when given); false.
  bool fail();
  bool fail(int32_t number);
  // Raises 1016; false.
  bool out_of_memory();

  // n zero-filled elements of the pool (NULL for none), after giving back an earlier block.
  template <typename T>
  T* take(T* earlier, int32_t n) {
    if (earlier) pool->free(pool, earlier);
    if (n <= 0) return nullptr;
    return static_cast<T*>(pool->allocate(pool, sizeof(T) * static_cast<size_t>(n), kPoolZeroFill));
  }

  // The CLASS variables' options: every variable starts from the global options with `coding`,
  // then the per-variable options name their variables by their 1-based place in the list.
  bool class_options(ClassVariableOptions* options, int32_t n, int32_t coding);
  // PARAM=GLM: every reference level becomes the last one.
  void glm_reference_levels(ClassVariableOptions* options, int32_t n);
  // The BY variables into the parse pass and a copy in the run's pool; the host learns them too.
  bool by_variables(void* input_data, int32_t& pass_count, int32_t*& pass_vars, int32_t& run_count,
                    int32_t*& run_vars);
  // STATISTICS= and DIAGNOSTICS= with their parameters, and MAXLAG= within the draws kept.
  bool statistics_and_diagnostics(DiagnosticOptions* d, int32_t nmc, int32_t thin);
  // LAGS= (with autocorrelations), PERCENT= and ALPHA= (without STATISTICS=NONE).
  bool lists(DiagnosticOptions* d);
  // MAXLAG and the largest autocorrelation lag within the kept draws.
  void bound_lags(DiagnosticOptions* d, int64_t kept_draws);
  // INF=: the absolute value, between 1e10 and 1e27.
  bool inf_bound(int slot, double* bound);
  // MINTUNE= at most MAXTUNE=, which is at most 500.
  bool tuning_phases(double mintune, double maxtune);
  // PLOTS=NONE: true, after a warning (code 4) when plots were asked for all the same.
  bool plots_none(bool requested);
  // The plot kinds PLOTS= asks for: ALL, or TRACE, AUTOCORR and DENSITY.
  uint32_t plot_kinds() const;
  // PLOTS= UNPACK, GROUPBY=TYPE, SMOOTH and FRINGE as their layout bits.
  uint32_t plot_layout() const;
};

// A procedure's reader of its PROC statement (the parse's first statement) into its run context
// and parse pass, taking blocks from `pool`.
template <typename Ctx, typename Pass>
struct ProcStatementReader : ProcOptionReader {
  Ctx* run;
  Pass* pass;

  ProcStatementReader(Ctx* run, Pass* pass, const ProcOptionTable& table, const ProcOptionRules& rules,
                      MemoryPool* pool)
      : ProcOptionReader(efp_context()->first, table, rules, step_codes(run), pool), run(run), pass(pass) {}
};

}  // namespace zyl
