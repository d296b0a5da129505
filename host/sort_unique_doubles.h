// Sorting small lists of doubles in place without repeats (percentiles, alpha levels).
#pragma once
#include <cstdint>

namespace zyl {

// Sorts ascending and keeps the first of equal values; the count is rewritten.
void sort_unique_doubles(double* values, int32_t* count);

}  // namespace zyl
