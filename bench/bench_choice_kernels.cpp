// The choice samplers' cross-product kernel S += X'X (packed S) over a block of 2,000 rows of 24
// columns, in its baseline and AVX2 builds. Each run also times a plain read of the same rows, and
// reports the kernel's time as a ratio to that read ("ratio_to_read"), with the core count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "choice/kernels_dispatch.h"
#include "numerics/cpu_dispatch.h"
#include "sum_block.h"

namespace {

constexpr int kRows = 2000, kCols = 24;

double read_rows(const std::vector<double>& x) { return zyl_bench::sum_block(x.data(), static_cast<int64_t>(x.size())); }

// Argument: 0 the baseline build, 1 the AVX2 build.
void BM_ChoiceCrossprodAdd(benchmark::State& state) {
  if (state.range(0) == 1 && !zyl::cpu_has_avx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const zyl::ChoiceKernelTable& table =
      state.range(0) == 1 ? zyl::choice_kernel_table_avx2() : zyl::choice_kernel_table_generic();
  std::mt19937_64 rng(24);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(kRows) * kCols);
  for (double& v : x) v = u(rng);
  std::vector<double> s(kCols * (kCols + 1) / 2, 0.0);
  using clock = std::chrono::steady_clock;
  double kernel_ns = 0, read_ns = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    table.crossprod_add(x.data(), kRows, kCols, s.data());
    auto t1 = clock::now();
    benchmark::DoNotOptimize(read_rows(x));
    auto t2 = clock::now();
    benchmark::DoNotOptimize(s[0]);
    kernel_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    read_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["ratio_to_read"] = read_ns > 0 ? kernel_ns / read_ns : 0;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ChoiceCrossprodAdd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
