// The store step of both samplers: one ByPostSample row per kept draw
// (Iteration, the parameters, the imputed responses, LogLike and LogPost, the
// ESTIMATE values with their guarded exponentials), and the sums from which DIC
// and the posterior G and R means are formed.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl {

struct PosteriorModel;
struct PosteriorEval;

// exp(v) for an ESTIMATE column: MissingValue above 709.782712893384, 0 below
// -708.3964185.
double store_guarded_exp(double v);

// One ESTIMATE row: the fixed-effect part in L[0 .. p) and, with a random part,
// statement j's coefficients at L[p + coef_offset_j ..].
struct StoreEstimate {
  const double* L;
  bool has_random_part;
  bool exponentiate;
};

// One RANDOM statement's segment of the random-effect coefficients.
struct StoreSegment {
  int64_t coef_offset;
  int64_t length;  // subject_count x column_count
};

// Evaluates the log posterior at theta with every prior term; writes theta[n]
// (the log-likelihood) and out. Non-zero: the point cannot be evaluated.
using StoreEvaluateFn = int32_t (*)(void* context, double* theta, double* out);

struct StoreStep {
  OutputTable* table;     // must exist
  double* theta;          // n + 1 values
  int64_t n;              // total parameters
  int32_t p;              // fixed columns
  const double* imputed;  // thread 0's merged imputed responses
  int32_t imputed_count;
  bool no_imputed_columns;
  bool dic;
  bool keep_log_densities;
  StoreEvaluateFn evaluate;
  void* evaluate_context;
  double* log_likelihood;  // the model's; receives the log posterior of the
                           // stored draw
  double* dic_loglik_sum;  // with DIC
  double* parameter_sums;  // n values
  // Without DIC: the R-side sums (normal sampler with R or RCORR asked) and the
  // G-side sums.
  bool rside_sums;
  int32_t scale_count;
  bool gside_sums;
  int64_t fixed_scale_count;
  int64_t gside_param_count;
  int64_t nonrandom_count;
  const StoreSegment* segments;
  int32_t segment_count;
  const StoreEstimate* estimates;
  int32_t estimate_count;
  // Optional: receives the ESTIMATE columns' values of the stored draw, in column order.
  double* estimate_values;
  // Made by the first stored draw: the columns of the iteration and of the n parameters in order, each
  // with its double cell's offset in the row image (-1: set through the column). Walking the columns'
  // own records for every draw missed the cache on each one: about 0.4 ms per draw with 10^4 subjects,
  // the largest part of an iteration that no thread shares.
  struct Cell {
    OutputColumn* column;
    int64_t offset;
  };
  mutable std::vector<Cell> cells;
  mutable const OutputColumn* cells_first = nullptr;  // the table's first column when they were made
  mutable OutputColumn* after_cells = nullptr;        // the column after them
};

// Stores the draw at `iteration`. Returns 0, the evaluation's non-zero status
// (nothing added to the sums, no row committed), or -1 when the table is
// missing or refuses the row.
[[nodiscard]] int32_t smp_store_draw(const StoreStep& step, double iteration);

// The evaluation through post_log_posterior; context is a StorePosterior.
struct StorePosterior {
  const PosteriorModel* model;
  PosteriorEval* eval;
};
[[nodiscard]] int32_t store_evaluate_posterior(void* context, double* theta, double* out);

}  // namespace zyl
