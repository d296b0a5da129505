// The statistics extension vxbstat over 100,000 draws of 1,000 parameters (AR(1) chains):
// the snapshot, every per-column statistic and the covariance matrix, on one thread and on
// all cores, printed as ratios against one read of the same data in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "platform/ext_vxbstat.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "tests/platform/mem_table.h"

namespace {

using zyl::test::MemTable;

// The draws alone are 100,000 x 1,000 x 8 = 800,000,000 bytes, so the table is built once and
// shared by the benchmarks.
constexpr int64_t kDraws = 100000;
constexpr int64_t kParams = 1000;

MemTable& table() {
  static std::unique_ptr<MemTable> t = [] {
    std::vector<MemTable::Col> cols(kParams);
    for (int64_t c = 0; c < kParams; ++c) cols[c].name = "p" + std::to_string(c);
    auto m = std::make_unique<MemTable>(cols);
    m->reserve_rows(kDraws);
    std::vector<double> prev(kParams, 0.0), row(kParams);
    // A fixed start value makes every run of the program see the same chains.
    uint64_t x = 12345;
    for (int64_t t = 0; t < kDraws; ++t) {
      for (int64_t c = 0; c < kParams; ++c) {
        // A linear congruential generator modulo 2^32: the product fits in 64 bits and the mask
        // takes the remainder. The first step gives 69069 * 12345 + 1 = 852656806.
        x = (69069 * x + 1) & 0xFFFFFFFFu;
        // The autocorrelation rises with the column, from 0.1 at column 0 through 0.5 at column
        // 500 to 0.8992 at column 999, so the statistics meet both fast and slowly mixing chains.
        // 0.8 * c is already a double, so the division isn't an integer one.
        const double phi = 0.1 + 0.8 * c / kParams;
        // The noise is uniform between -0.5 and 0.5; the first x above gives about -0.3015. prev
        // carries each chain from one row to the next and so must live outside the row loop.
        prev[c] = phi * prev[c] + ((x + 0.5) / 4294967296.0 - 0.5);
        row[c] = prev[c];
      }
      m->add_row(row);
    }
    return m;
  }();
  return *t;
}

// Loaded on the first call and kept for the whole run; main releases it at the end.
zyl::ExtensionInstance* instance() {
  static zyl::ExtensionInstance* e = [] {
    zyl::host::state().log.set_echo(false);
    return zyl::host::load_extension("vxbstat");
  }();
  return e;
}

// Every call makes a new object over the shared table, and the caller must release it.
zyl::PosteriorStatsObject* create() {
  auto fn = zyl::extension_view<zyl::BstatInstance>(instance())->create;
  zyl::StatsCreateRequest req{1, 1, table().table()};
  return fn(instance(), &req, nullptr);
}

int threads_of(int64_t arg) {
  return arg > 0 ? static_cast<int>(arg) : static_cast<int>(std::thread::hardware_concurrency());
}

// Baseline: one pass over the table's rows, reading every cell.
void BM_ReadTable(benchmark::State& state) {
  // Fetched before the loop, so building the table isn't timed.
  MemTable& t = table();
  const double* v = reinterpret_cast<const double*>(t.bytes());
  const int64_t cells = t.rows() * t.row_length() / 8;
  for (auto _ : state) {
    // Four separate sums let the additions overlap instead of each waiting for the one before. The
    // bound i + 4 <= cells keeps all four reads inside the table.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int64_t i = 0; i + 4 <= cells; i += 4) {
      s0 += v[i];
      s1 += v[i + 1];
      s2 += v[i + 2];
      s3 += v[i + 3];
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Create: the snapshot of the analysis columns, N, mean and SD. Argument: threads (0: all cores).
void BM_Create(benchmark::State& state) {
  // Set before the object is created, and by each benchmark for itself, so a count chosen by an
  // earlier one doesn't carry over.
  zyl::host::set_bstat_threads(threads_of(state.range(0)));
  for (auto _ : state) {
    zyl::PosteriorStatsObject* o = create();
    benchmark::DoNotOptimize(o);
    state.PauseTiming();
    o->ops->release(&o);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Create)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Every per-column statistic in the procedures' order (prepare, summaries and intervals,
// autocorrelations with ESS and MCSE, Geweke, Raftery-Lewis, Heidelberger-Welch).
void BM_ColumnStatistics(benchmark::State& state) {
  zyl::host::set_bstat_threads(threads_of(state.range(0)));
  // Made here so that the release at the top of the first iteration has an object to act on.
  zyl::PosteriorStatsObject* o = create();
  const double pct[] = {0.025, 0.25, 0.5, 0.75, 0.975};
  const double alp[] = {0.05};
  const int32_t lags[] = {1, 5, 10, 50};
  for (auto _ : state) {
    state.PauseTiming();
    o->ops->release(&o);
    // A new object for each iteration, made with the clock stopped, so the timed calls start from
    // one that hasn't been asked for any statistic.
    o = create();
    state.ResumeTiming();
    zyl::StatsSummaryRequest s{};
    // The counts must agree with the arrays: five entries in pct, one in alp and, below, four in
    // lags. The requests hold plain pointers, so the arrays have to outlive the calls.
    s.percent_count = 5;
    s.alpha_count = 1;
    s.percents = pct;
    s.alphas = alp;
    o->ops->prepare(o);
    o->ops->summary(o, &s);
    zyl::StatsAutocorrRequest a{};
    a.lag_count = 4;
    // Equal to the largest entry of lags; the effective sample size has its own, longer limit of
    // 1,000.
    a.max_lag = 50;
    a.ess_max_lag = 1000;
    a.lags = lags;
    a.want_ess = a.want_mcse = 1;
    o->ops->autocorr(o, &a);
    zyl::StatsGewekeRequest g{0.1, 0.5};
    o->ops->geweke(o, &g);
    zyl::StatsRafteryRequest r{0.025, 0.005, 0.95, 0.001};
    o->ops->raftery(o, &r);
    zyl::StatsHeidelbergerRequest h{0.05, 0.1, 0.05};
    o->ops->heidel(o, &h);
    benchmark::DoNotOptimize(o->ops->parameter(o, kParams - 1));
  }
  o->ops->release(&o);
}
BENCHMARK(BM_ColumnStatistics)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The packed covariance matrix of all 1,000 columns.
void BM_Covariance(benchmark::State& state) {
  zyl::host::set_bstat_threads(threads_of(state.range(0)));
  zyl::PosteriorStatsObject* o = create();
  for (auto _ : state) {
    // A symmetric matrix of 1,000 columns has 1,000 * 1,001 / 2 = 500,500 distinct entries. Only
    // this call is timed; the one with argument 1 runs while the clock is stopped.
    benchmark::DoNotOptimize(o->ops->covariance(o, 0));
    state.PauseTiming();
    o->ops->covariance(o, 1);
    state.ResumeTiming();
  }
  o->ops->release(&o);
}
BENCHMARK(BM_Covariance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Gathers times as the runs are reported and prints the ratios only in Finalize, when the baseline
// and all the others are known.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Stays 0 if the baseline was filtered out, and then no ratios are printed. All the benchmarks
    // here report milliseconds, so the unit cancels: 1,000 ms against a read of 400 ms prints
    // 2.50.
    double base = 0;
    for (const auto& [name, t] : times_)
      if (name.rfind("BM_ReadTable", 0) == 0) base = t;
    std::printf(
        "\nCores: %u (argument 0 runs on all of them). %lld draws of %lld parameters; time as a multiple "
        "of one read of the table:\n",
        std::thread::hardware_concurrency(), static_cast<long long>(kDraws), static_cast<long long>(kParams));
    for (const auto& [name, t] : times_)
      if (base > 0) std::printf("  %-40s %10.2f\n", name.c_str(), t / base);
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
  // Last, once the benchmarks have released the objects they made from it. The static pointer in
  // instance() isn't reset, so nothing may use it after this.
  instance()->release(instance());
  return 0;
}
