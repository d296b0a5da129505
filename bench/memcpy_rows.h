// The baseline of the sample-table benchmarks: `draws` rows of `cols` doubles copied with memcpy
// into one freshly made block per iteration.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace zyl_bench {

inline void memcpy_rows(benchmark::State& state, size_t cols, int draws) {
  std::vector<double> row(cols, 1.5);
  for (auto _ : state) {
    std::vector<double> block(cols * static_cast<size_t>(draws));
    for (int r = 0; r < draws; ++r) {
      row[0] = r;
      std::memcpy(block.data() + static_cast<size_t>(r) * cols, row.data(), cols * sizeof(double));
    }
    benchmark::DoNotOptimize(block.data());
  }
}

}  // namespace zyl_bench
