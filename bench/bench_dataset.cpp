// Reading CSV data sets: a long numeric data set (10^6 rows, 4 columns), with the memory its values
// take against 8 bytes a numeric value, and headers of 2,000 and 20,000 columns, whose time ratio
// stays near 10 while the header check is linear. The summary after the table gives the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "platform/dataset.h"

namespace {

std::string numeric_csv(int64_t rows) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::string text = "id,x,y,w\n";
  text.reserve(static_cast<size_t>(rows) * 40);
  char line[128];
  for (int64_t i = 0; i < rows; ++i) {
    int n = std::snprintf(line, sizeof line, "%lld,%.6g,%.6g,%d\n", static_cast<long long>(i), u(rng), u(rng),
                          static_cast<int>(i % 7));
    text.append(line, static_cast<size_t>(n));
  }
  return text;
}

std::string wide_csv(int columns) {
  std::string header, row;
  for (int i = 0; i < columns; ++i) {
    header += (i ? ",v" : "v") + std::to_string(i);
    row += (i ? "," : "") + std::to_string(i);
  }
  return header + "\n" + row + "\n";
}

double value_ratio(const zyl::host::DataSet& ds) {
  double numeric = 8.0 * static_cast<double>(ds.obs_count()) * ds.var_count();
  return static_cast<double>(ds.value_bytes()) / numeric;
}

void BM_CsvNumericRows(benchmark::State& state) {
  const std::string text = numeric_csv(state.range(0));
  zyl::host::DataSet ds;
  for (auto _ : state) {
    zyl::host::DsResult r = zyl::host::DataSet::parse_csv(text, "bench", ds);
    if (!r.ok()) state.SkipWithError(r.message.c_str());
  }
  state.counters["value_bytes_per_row"] = static_cast<double>(ds.value_bytes()) / static_cast<double>(ds.obs_count());
  state.counters["memory_vs_numeric"] = value_ratio(ds);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvNumericRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_CsvWideHeader(benchmark::State& state) {
  const std::string text = wide_csv(static_cast<int>(state.range(0)));
  zyl::host::DataSet ds;
  for (auto _ : state) {
    zyl::host::DsResult r = zyl::host::DataSet::parse_csv(text, "bench", ds);
    if (!r.ok()) state.SkipWithError(r.message.c_str());
  }
  state.counters["columns"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvWideHeader)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Best of five reads, in seconds.
double best_read(const std::string& text) {
  double best = 1e300;
  zyl::host::DataSet ds;
  for (int k = 0; k < 5; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    zyl::host::DataSet::parse_csv(text, "bench", ds);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ratios from this run: the wide header against a tenth of it, and memory against numeric values.
  double narrow = best_read(wide_csv(2000)), wide = best_read(wide_csv(20000));
  zyl::host::DataSet ds;
  zyl::host::DataSet::parse_csv(numeric_csv(1000000), "bench", ds);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("header of 20000 columns / header of 2000 columns: %.1f (linear: about 10)\n", wide / narrow);
  std::printf("10^6 x 4 numeric data set: values take %.3f x 8 bytes a value (%.1f MB)\n", value_ratio(ds),
              static_cast<double>(ds.value_bytes()) / 1e6);
  return 0;
}
