// Position of an element in a PackedMatrix (lower triangle stored row by row).
#pragma once
#include <cstdint>

namespace zyl {

// Element (i, j) of a packed symmetric matrix; (i, j) and (j, i) share their position.
inline constexpr int pk_index(int i, int j) {
  const int64_t m = i > j ? i : j;
  const int64_t n = i > j ? j : i;
  return static_cast<int>(n + m * (m + 1) / 2);
}

}  // namespace zyl
