// The statistics extension vxbstat: PosteriorStatsObjects over the analysis
// columns of a sample table (host/abi/posterior_stats.h).
//
// Results that are not defined for a column leave their pointer null:
// - a column with a NaN, missing or infinite draw gets N, MissingValue for mean
// and SD and no
//   other statistic;
// - a column without variance has no autocorrelations, ESS, MCSE, Geweke or
// Raftery-Lewis
//   result; its Heidelberger-Welch record fails both tests with the other
//   fields missing;
// - fewer draws than the Raftery-Lewis minimum leave that record null, and the
// operation
//   returns kRafteryStatusOk.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl::host {

// Threads the statistics run on (0: the cores this process may use, at most the running step's
// NTHREADS=). Results do not depend on it.
void set_bstat_threads(int threads);
[[nodiscard]] int bstat_threads();

// The analysis columns of a table (columns without the not-analysis flag, int32
// or double), copied into one vector of n draws per column.
struct ColumnSnapshot {
  int64_t n = 0;
  std::vector<std::vector<double>> columns;
};
// False when the table or its rows cannot be read.
[[nodiscard]] bool snapshot_analysis_columns(OutputTable* table, ColumnSnapshot* out);

}  // namespace zyl::host
