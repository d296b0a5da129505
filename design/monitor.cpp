#include "design/monitor.h"

#include <cmath>

namespace zyl {

int32_t mdl_sort_unique(int32_t* v, int32_t n) {
  if (n <= 0) return 0;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      int32_t x = v[i], j = i;
      for (; j >= gap && v[j - gap] > x; j -= gap) v[j] = v[j - gap];
      v[j] = x;
    }
  }
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i)
    if (v[i] > v[kept - 1]) v[kept++] = v[i];
  return kept;
}

int32_t mdl_monitor_list(const double* list, int32_t n, int32_t subject_count, int32_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    double t = std::trunc(list[i]);
    // Compared as doubles so that huge or missing numbers never pass as a subject.
    if (!(t >= 1.0 && t <= static_cast<double>(subject_count))) return i;
    out[i] = static_cast<int32_t>(t) - 1;
  }
  return -1;
}

}  // namespace zyl
