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

// Writes the value cells of one row from first on. stats may be null (no statistics): doubles get
// MissingValue, N gets 0 and integer cells -1. alpha picks the PostIntervals row. A missing column
// or set slot leaves the cell unset.
void out_fill_parameter_cells(OutputColumn* first, const ParameterStatistics* stats, const ParameterCellPlan& plan,
                              int32_t alpha);

}  // namespace zyl
