// The read bound of the benchmarks: the sum of a block of doubles with eight running sums, so that
// the additions overlap and the sum runs as fast as the memory delivers the block (one running sum
// is bound by the latency of its addition chain, 2-3 times slower than the memory).
#pragma once
#include <cstdint>

namespace zyl_bench {

inline double sum_block(const double* x, int64_t n) {
  double s[8] = {};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += x[i + k];
  for (; i < n; ++i) s[0] += x[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

}  // namespace zyl_bench
