/*
 * Selects and numbers the sample columns to publish, and counts the plot variables from the same
 * statement data without walking the columns.
 */
#include "output/sample_columns.h"

#include <algorithm>

namespace zyl {
namespace {

// The binary search needs an ascending list; an empty one keeps no subject.
bool monitors(const RandomColumnsSpec& st, int32_t subject) {
  return st.monitoring && std::binary_search(st.monitored_subjects.begin(), st.monitored_subjects.end(), subject);
}

}  // namespace

std::vector<PublishedColumn> posterior_sample_columns(int32_t non_random_params,
                                                      const std::vector<RandomColumnsSpec>& statements) {
  std::vector<PublishedColumn> out;
  out.push_back({0, 0});
  int32_t number = 0;
  for (int32_t i = 0; i < non_random_params; ++i) out.push_back({1 + i, ++number});
  int32_t column = 1 + non_random_params;
  for (const auto& st : statements) {
    for (int32_t s = 0; s < st.subjects; ++s) {
      const bool keep = monitors(st, s);
      // column also advances over skipped subjects, number does not. With 2 non-random parameters,
      // 3 subjects of 2 coefficients and subjects 0 and 2 monitored, columns 3, 4, 7 and 8 become
      // X3 to X6.
      for (int32_t c = 0; c < st.coefficients; ++c, ++column)
        if (keep) out.push_back({column, ++number});
    }
  }
  return out;
}

int32_t plot_variable_count(int32_t fixed_and_scale, int32_t cov_a, int32_t cov_b,
                            const std::vector<RandomColumnsSpec>& statements) {
  int32_t n = fixed_and_scale;
  if (statements.empty()) return n;
  n += cov_a + cov_b;
  for (const auto& st : statements)
    if (st.monitoring) n += int32_t(st.monitored_subjects.size()) * st.coefficients;
  return n;
}

}  // namespace zyl
