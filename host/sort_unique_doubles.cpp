#include "host/sort_unique_doubles.h"

#include <utility>

namespace zyl {

void sort_unique_doubles(double* values, int32_t* count) {
  if (!values || !count || *count <= 0) return;
  int32_t n = *count;
  // Shell sort with halving gaps; stable enough for the short lists it serves and allocation-free.
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      for (int32_t j = i; j >= gap && values[j - gap] > values[j]; j -= gap) std::swap(values[j - gap], values[j]);
    }
  }
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i) {
    if (values[i] > values[kept - 1]) values[kept++] = values[i];
  }
  *count = kept;
}

}  // namespace zyl
