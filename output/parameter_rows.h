// The parameter rows of the summary and diagnostic tables: the map from parameter row positions to
// statistics indexes, and the value cells each table kind takes from a parameter's statistics.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/posterior_stats.h"

namespace zyl {

// For each parameter row position the index of its analysis variable in the statistics, or -1.
struct ParamIndexMap {
  int32_t count;
  int32_t* entries;  // null when the map carries the count only
};

// The parameter layout of a BY group, as the map needs it.
struct ParamMapLayout {
  const char* swept;             // one byte per fixed-effect design column: '0' redundant, '1' kept
  int32_t fixed_columns;
  int32_t scale_parameters;
  int32_t random_statements;     // 0: no covariance blocks or random effects in the map
  int32_t covariance_parameters; // both covariance-parameter blocks together
  const int32_t* monitored;      // per RANDOM statement: monitored subjects
  const int32_t* coefficients;   // per RANDOM statement: coefficients per subject
  bool count_only;               // the whole-data layout: no entries
};

// The map in the pool; null when an allocation fails.
ParamIndexMap* out_build_param_index_map(const ParamMapLayout& layout, MemoryPool* pool);

// How one table kind fills a row: the repeat count (percents, alphas or lags) and which
// interval kinds PostIntervals shows.
struct ParameterCellPlan {
  int32_t kind;
  int32_t repeat;
  bool equal_tail;
  bool hpd;
  const double* alphas;
  // A row without statistics shows "._" instead of "." in the summary, interval and
  // autocorrelation kinds (the choice procedure's convention).
  bool underscore_missing = false;
};

// The label TextIds of one procedure. Titles select the table kind
// (table_create.h).
struct SummaryTexts {
  uint32_t title_post_summaries, title_post_intervals, title_post_sum_int, title_heidelberger;
  uint32_t title_autocorr, title_ess, title_mcse, title_geweke, title_raftery;
  uint32_t n, mean, stddev, alpha, credible_lower, credible_upper, hpd_lower, hpd_upper;
  uint32_t stationarity, discarded, cvm, cvm_p, halfwidth_test, halfwidth, rel_halfwidth;
  uint32_t lag;  // takes the lag as its argument
  uint32_t ess, corr_time, efficiency, mc_error, ratio, z_score, p_value;
  uint32_t title_cov, title_corr;
  const char16_t* lag_name;  // the format of the AutoCorr columns' names, with the lag
  bool matrix_labels;        // Cov and Corr columns labelled "Col n"
};

// What a value cell is read with: the missing value of a row without statistics, the plan's alphas
// and the index (the PostIntervals row, or the place of a repeated column).
struct CellArgs {
  double miss;
  const double* alphas;
  int32_t index;
};

// A value column of a parameter table: its name, the member of the procedure's texts that holds its
// label's TextId (null: no label), the statistic its cells show and whether they are integers. The
// table builders add the columns and out_fill_parameter_cells writes their cells from one list.
struct ParameterColumn {
  const char16_t* name;
  uint32_t SummaryTexts::*label;
  double (*value)(const ParameterStatistics* stats, const CellArgs& args);
  bool integer;
};

// A table kind's value columns in order, in runs: a run's columns once, or a repeated run's one
// column plan.repeat times over (the quantiles of PostSummaries, the lags of AutoCorr, whose names
// the builder makes from the percent or the lag).
struct ColumnRun {
  const ParameterColumn* columns;
  int32_t count;
  bool repeated;
};
struct ColumnRuns {
  ColumnRun runs[3];
  int32_t count;
};
// The runs of a table of the plan's kind (none for a kind without parameter rows).
ColumnRuns out_parameter_columns(const ParameterCellPlan& plan);

// Writes the value cells of one row from first on. stats may be null (no statistics): doubles get
// MissingValue, N gets 0 and integer cells -1. alpha picks the PostIntervals row. A missing column
// or set slot leaves the cell unset.
void out_fill_parameter_cells(OutputColumn* first, const ParameterStatistics* stats, const ParameterCellPlan& plan,
                              int32_t alpha);

}  // namespace zyl
