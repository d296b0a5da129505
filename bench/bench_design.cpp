// The design set-up's per-observation work: the fixed-effect and working-response cross-products
// of a Poisson log-linear model over 20 columns (an intercept, 9 continuous columns and a CLASS
// variable of 10 levels coded one column per level), against a baseline that only reads the same
// rows. The ratio of the two rates is the cost of the cross-products per byte of design read.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "design/fixed_design.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "bench_check.h"

namespace {

constexpr int kColumns = 20;
constexpr int kRows = 4096;

std::vector<double> rows() {
  std::mt19937_64 rng(20);
  std::normal_distribution<double> z;
  std::vector<double> x(static_cast<size_t>(kRows) * kColumns, 0.0);
  for (int i = 0; i < kRows; ++i) {
    double* r = &x[static_cast<size_t>(i) * kColumns];
    r[0] = 1;
    for (int j = 1; j < 10; ++j) r[j] = z(rng);
    r[10 + i % 10] = 1;
  }
  return x;
}

void BM_ReadRows(benchmark::State& state) {
  const std::vector<double> x = rows();
  for (auto _ : state) {
    double s = 0;
    for (double v : x) s += v;
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(x.size() * sizeof(double)));
}
BENCHMARK(BM_ReadRows);

void BM_DesignRows(benchmark::State& state) {
  const std::vector<double> x = rows();
  zyl::ModelSpec m{};
  std::vector<double> block(static_cast<size_t>(kColumns + 1 + 5 * zyl::pk_length(kColumns + 1)));
  std::vector<char> masks(2 * (kColumns + 1));
  zyl::ResponseFamily f{};
  f.distribution = zyl::DIST_POISSON;
  f.link = zyl::LINK_LOG;
  f.objective_kind = zyl::OBJECTIVE_NEGLOGLIK;
  ZYL_BENCH_CHECK(zyl::fam_configure(&f));
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0);
    zyl::dsg_layout_fixed(&m, kColumns, block.data(), masks.data());
    double total = 0;
    for (int i = 0; i < kRows; ++i) {
      const double* r = &x[static_cast<size_t>(i) * kColumns];
      const double y = static_cast<double>(i % 7);
      zyl::dsg_add_fixed_row(&m, r, y);
      zyl::dsg_add_working_row(&m, &f, r, y, 1.0, 0.0, false, false, false, &total);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(x.size() * sizeof(double)));
}
BENCHMARK(BM_DesignRows);

}  // namespace

BENCHMARK_MAIN();
