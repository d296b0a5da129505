// The parameter tables both procedures print from the statistics object:
// PostSummaries, PostIntervals, PostSumInt, Heidelberger, AutoCorr, ESS, MCSE,
// Geweke and Raftery, and the posterior Cov and Corr matrices. One
// implementation serves both; what differs between the procedures (their three
// parameter-row functions and their label texts) comes in through
// ParameterRowTraits and SummaryTexts.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/posterior_stats.h"
#include "records/run_options.h"
#include "output/output_context.h"
#include "output/parameter_rows.h"
#include "output/table_delivery.h"

namespace zyl {

extern const SummaryTexts kZorvelSummaryTexts;

// What a parameter row's values come from: the table's plan (kind, repeat
// count, alphas, interval switches) and the statistics object.
struct ParameterRowSource {
  PosteriorStatsObject* stats;  // null: every row is without statistics
  ParameterCellPlan plan;
};

// The procedure's parameter-row functions (the leading columns, the map and the
// name cells).
struct ParameterRowTraits {
  // Adds the leading columns; 0, or the step's raised code when a column or
  // buffer cannot be had.
  int32_t (*add_columns)(void* proc, OutputTable* table, OutputColumn** first_name, bool* has_class);
  // The map in the pool, or null when an allocation fails.
  ParamIndexMap* (*build_map)(void* proc, MemoryPool* pool);
  // Writes and commits every parameter row of the table
  // (out_write_parameter_row per row).
  void (*fill_names)(void* proc, OutputTable* table, OutputColumn* first_name, OutputColumn* first_value,
                     const ParamIndexMap* map, bool has_class, const ParameterRowSource& source);
  // For Cov and Corr: walks the rows in map order, writing each row's name
  // cells and then calling values(user, r) with the row's position, which
  // writes the values and commits the row.
  void (*matrix_rows)(void* proc, OutputColumn* first_name, int32_t count, void (*values)(void* user, int32_t row),
                      void* user);
};

// What the builders read of a step.
struct SummaryContext {
  OutputContext* out;
  DeliveryContext* delivery;
  PosteriorStatsObject* stats;
  const double* percents;  // as the statistics object returned them
  int32_t percent_count;
  const double* alphas;
  int32_t alpha_count;
  bool equal_tail, hpd;      // the interval kinds PostIntervals shows
  const ParamIndexMap* map;  // the run context's, or null: the builder makes one in a work pool
  double zero_tolerance;     // variances below it count as zero in Corr
  bool underscore_missing;   // rows without statistics show "._" (see ParameterCellPlan)
  const SummaryTexts* texts;
  const ParameterRowTraits* rows;
  void* proc;  // handed to the row functions
  // Set when a table could not be made or delivered for want of memory (a table
  // left out by its own condition leaves it clear).
  bool failed;
};

// The group's percents and alphas as the statistics object returned them.
struct SummaryVectors {
  const double* percents;
  int32_t percent_count;
  const double* alphas;
  int32_t alpha_count;
};

// The part of the builders' view that both procedures fill alike: the contexts, the statistics
// object, the vectors and the interval switches of the options (null: none); delivery gets the
// alphas and the Raftery values. The caller adds its texts, rows, tolerance and missing-value rule.
SummaryContext out_summary_base(OutputContext* out, DeliveryContext* delivery, PosteriorStatsObject* stats,
                                const SummaryVectors& vectors, const DiagnosticOptions* options);

// Writes the value cells of one parameter (one row per alpha in PostIntervals),
// each time after the name cells that write_names (may be null) sets, and
// commits the rows.
void out_write_parameter_row(OutputTable* table, OutputColumn* first_value, const ParameterRowSource& source,
                             int32_t stats_index, void (*write_names)(void* user), void* user);

// The builders: null when the table's "no table" condition holds or a step
// fails (the table is then destroyed).
OutputTable* out_build_post_summaries(SummaryContext* ctx);
OutputTable* out_build_post_intervals(SummaryContext* ctx);
OutputTable* out_build_post_sum_int(SummaryContext* ctx);
OutputTable* out_build_heidelberger(SummaryContext* ctx);
// AutoCorr, ESS, MCSE, Geweke and Raftery by their title.
OutputTable* out_build_diagnostic_kind(SummaryContext* ctx, uint32_t title);
// Cov or Corr (by title) from the packed lower-triangular covariance of the
// analysis variables.
OutputTable* out_build_cov_corr(SummaryContext* ctx, uint32_t title, const double* covariance);

// Builds the table a title names, delivers it and destroys it unless keep is
// set or delivery left it with an unexpected status; returns what is left of
// it.
OutputTable* out_build_diagnostic_table(SummaryContext* ctx, uint32_t title, const double* covariance, bool keep);

}  // namespace zyl
