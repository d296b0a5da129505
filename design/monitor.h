// The subjects that MONITOR= asks to keep: a random choice by selection sampling, or a list of
// 1-based subject numbers; both end sorted and free of duplicates.
#pragma once
#include <cstdint>

namespace zyl {

// Chooses n of the subjects 0 .. N-1 by selection sampling: subject i is taken when u x (N - i) <
// r, u the next uniform and r the subjects still to choose. Writes them ascending; returns how
// many.
template <typename Uniform>
[[nodiscard]] int32_t mdl_select_subjects(int32_t n, int32_t N, int32_t* out, Uniform&& uniform) {
  int32_t r = n, chosen = 0;
  for (int32_t i = 0; i < N && r > 0; ++i) {
    double u = uniform();
    if (u * static_cast<double>(N - i) < static_cast<double>(r)) {
      out[chosen++] = i;
      --r;
    }
  }
  return chosen;
}

// Sorts ascending (Shell sort, gaps n/2 halved to 1) and keeps each value once; returns the count.
[[nodiscard]] int32_t mdl_sort_unique(int32_t* v, int32_t n);

// The first n numbers of a MONITOR= list as 0-based subjects: the truncated value v must lie in 1
// .. subject_count. Returns -1 when all do, else the index of the first that does not.
[[nodiscard]] int32_t mdl_monitor_list(const double* list, int32_t n, int32_t subject_count, int32_t* out);

}  // namespace zyl
