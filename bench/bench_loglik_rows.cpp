// The log-likelihood rows of one evaluation (100000 rows, 8 fixed columns) for three families,
// value alone and with the fixed-and-scale gradient and Hessian, printed as ratios against a
// plain read of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "numerics/family.h"
#include "sampling/loglik_rows.h"
#include "bench_check.h"

namespace {

// Times a single-threaded log-likelihood kernel for three response families, each with and without
// derivatives. Inputs are generated once per distribution and kept, and the family and its plan
// are prepared before the clock starts, so the timed loop holds just the evaluation of the rows.
// The reporter keeps the times in run order and, after the last benchmark, prints each as a
// multiple of a plain read of equally large data.
constexpr int kRows = 100000;
constexpr int kColumns = 8;

// x holds the rows one after another, kColumns values each; the other vectors have one value per
// row.
struct Data {
  std::vector<double> x, eta, y, trials;
};

// The distribution is both the cache key and the seed, so the values do not depend on which
// benchmark runs first. References stay valid as entries are added, because a map does not move
// its elements.
const Data& data(uint32_t dist) {
  static std::map<uint32_t, Data> cache;
  auto it = cache.find(dist);
  if (it != cache.end()) return it->second;
  std::mt19937_64 rng(dist);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Data d;
  d.x.resize(static_cast<size_t>(kRows) * kColumns);
  for (double& v : d.x) v = u(rng);
  d.eta.resize(kRows);
  d.y.resize(kRows);
  // Ten trials per row keep the binomial counts valid, since the responses below are at most 9.
  d.trials.assign(kRows, 10.0);
  for (int i = 0; i < kRows; ++i) {
    d.eta[i] = 0.5 * u(rng);
    // The normal response is a draw from -1 to 1. The others are whole numbers from 0 to 9: a draw
    // of 0.3 gives 5 * 1.3 = 6.5, rounded down to 6.
    d.y[i] = dist == zyl::DIST_NORMAL ? u(rng) : std::floor(5.0 * (u(rng) + 1.0));
  }
  return cache.emplace(dist, std::move(d)).first->second;
}

// The structure is cleared and its inputs are set before fam_configure, which is checked, so a
// rejected combination does not reach the timing.
zyl::ResponseFamily family(uint32_t dist, uint32_t link) {
  zyl::ResponseFamily f;
  std::memset(&f, 0, sizeof f);
  f.distribution = dist;
  f.link = link;
  f.objective_kind = zyl::OBJECTIVE_NEGLOGLIK;
  f.dispersion_input = 1.0;
  ZYL_BENCH_CHECK(zyl::fam_configure(&f));
  return f;
}

// Baseline: one pass reading the same bytes (the rows' columns, eta, y and trials).
void BM_ReadRows(benchmark::State& state) {
  // The Poisson data serves as the baseline for all three families because the array sizes are the
  // same for each.
  const Data& d = data(zyl::DIST_POISSON);
  for (auto _ : state) {
    double s = 0.0;
    for (int i = 0; i < kRows; ++i) {
      const double* x = d.x.data() + static_cast<size_t>(i) * kColumns;
      for (int j = 0; j < kColumns; ++j) s += x[j];
      // With the eight columns this makes 11 doubles, or 88 bytes, per row and 8.8 million bytes
      // per pass.
      s += d.eta[i] + d.y[i] + d.trials[i];
    }
    // Without a use of the sum the compiler could remove the whole loop.
    benchmark::DoNotOptimize(s);
  }
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMicrosecond);

// Arguments: DistributionCode, LinkCode, gradient (0 or 1).
void BM_LoglikRows(benchmark::State& state) {
  const auto dist = static_cast<uint32_t>(state.range(0));
  const auto link = static_cast<uint32_t>(state.range(1));
  const bool gradient = state.range(2) != 0;
  const Data& d = data(dist);
  zyl::ResponseFamily f = family(dist, link);
  zyl::LoglikPlan plan;
  // The plan is made once outside the timed loop; a nonzero result ends the benchmark with an
  // error instead of a time.
  if (zyl::loglik_plan(&plan, &f, 1.0, true) != 0) {
    state.SkipWithError("no plan");
    return;
  }
  // Room for the eight fixed effects and one scale parameter: 9 gradient values and a packed
  // triangle of 9 * 10 / 2 = 45 for the Hessian.
  std::vector<double> g(kColumns + 1), H((kColumns + 1) * (kColumns + 2) / 2);
  const zyl::LoglikRows rows{kRows,   d.eta.data(), d.y.data(), d.trials.data(),
                             nullptr, d.x.data(),   kColumns,   kColumns};
  for (auto _ : state) {
    zyl::FixedScaleSums sums{0.0, g.data(), H.data()};
    // A failed row ends the benchmark at once, as the time of an incomplete evaluation would mean
    // nothing.
    if (zyl::loglik_rows(plan, rows, gradient, &sums) != 0) {
      state.SkipWithError("a row failed");
      return;
    }
    benchmark::DoNotOptimize(sums.loglik);
  }
  state.counters["rows"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoglikRows)
    ->Args({zyl::DIST_NORMAL, zyl::LINK_IDENTITY, 0})
    ->Args({zyl::DIST_NORMAL, zyl::LINK_IDENTITY, 1})
    ->Args({zyl::DIST_POISSON, zyl::LINK_LOG, 0})
    ->Args({zyl::DIST_POISSON, zyl::LINK_LOG, 1})
    ->Args({zyl::DIST_BINOMIAL, zyl::LINK_PROBIT, 0})
    ->Args({zyl::DIST_BINOMIAL, zyl::LINK_PROBIT, 1})
    ->Unit(benchmark::kMicrosecond);

// Console output as usual, then each benchmark's time as a multiple of the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Leaves out summary entries such as means over repetitions, and runs that completed no
      // iterations.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double base = 0.0;
    for (const auto& [name, t] : times_) {
      // Matches by prefix, so a suffix added to the name does no harm; with several baseline runs
      // the last one counts.
      if (name.rfind("BM_ReadRows", 0) == 0) base = t;
    }
    std::printf(
        "\nCores: %u (single-threaded kernel). Time per evaluation as a multiple of "
        "reading the same bytes:\n",
        std::thread::hardware_concurrency());
    for (const auto& [name, t] : times_) {
      // With no baseline time the ratios are left out, though the heading is still printed. A
      // kernel at 400 microseconds against a read at 80 prints as 5.00.
      if (base > 0) std::printf("  %-36s %8.2f\n", name.c_str(), t / base);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
