// Which columns of a BY group's ByPostSample table are published as
// "PosteriorSample" for the diagnostic plots, under which "X%d" numbers, and
// how many of them the plots ask for.
#pragma once
#include <cstdint>
#include <vector>

namespace zyl {

// What the column choice needs of one RANDOM statement.
struct RandomColumnsSpec {
  bool monitoring = false;
  int32_t subjects = 0;
  int32_t coefficients = 0;                 // per subject
  std::vector<int32_t> monitored_subjects;  // sorted 0-based indices
};

struct PublishedColumn {
  int32_t table_column;  // index in the table (0 is Iteration)
  int32_t number;        // n of "Xn"; 0 keeps the column's own name
};

// Iteration, the m parameters that are not random-effect coefficients, then the
// coefficient columns of the monitored subjects only; unmonitored subjects'
// columns are passed over and nothing after the random effects (imputed
// responses, LogLike, LogPost, ESTIMATE) is published.
std::vector<PublishedColumn> posterior_sample_columns(int32_t non_random_params,
                                                      const std::vector<RandomColumnsSpec>& statements);

// Number of variables the plot request names (X1 up to this count): the
// fixed-effect and scale parameters; with RANDOM statements also both
// covariance-parameter counts and the monitored coefficients.
[[nodiscard]] int32_t plot_variable_count(int32_t fixed_and_scale, int32_t cov_a, int32_t cov_b,
                            const std::vector<RandomColumnsSpec>& statements);

}  // namespace zyl
