// Reading CSV data sets: a long numeric data set (10^6 rows, 4 columns), with the memory its values
// take against 8 bytes a numeric value, and headers of 2,000 and 20,000 columns, whose time ratio
// stays near 10 while the header check is linear. The summary after the table gives the ratios,
// and the peak resident memory of reading the numeric data set from its file (in a child process)
// against its numbers' bytes, beside reading the whole file into one string before parsing it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/dataset.h"
#include "resident_memory.h"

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

using zyl_bench::resident_mb;

// Peak resident growth (MB) of f run in a child, over the parent's resident memory at the fork.
double peak_growth_in_child(bool (*f)()) {
  const double base = resident_mb();
  const pid_t pid = fork();
  if (pid == 0) _exit(f() ? 0 : 1);
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(u.ru_maxrss) / 1024.0 - base;
}

std::filesystem::path g_folder;

bool read_in_blocks() {
  zyl::host::Libraries libs;
  if (!libs.assign("B", g_folder.string()).ok()) return false;
  zyl::host::DataSet ds;
  return zyl::host::read_data_set(libs, "B", "nums", ds).ok();
}

// The former way: the whole file in one string, then parsed.
bool read_whole_text() {
  std::ifstream f(g_folder / "nums.csv", std::ios::binary);
  std::string text;
  char buf[65536];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) text.append(buf, static_cast<size_t>(f.gcount()));
  zyl::host::DataSet ds;
  return zyl::host::DataSet::parse_csv(text, "bench", ds).ok();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Peak memory first, while the process has no threads and little heap.
  constexpr int64_t kRows = 1000000;
  g_folder = std::filesystem::temp_directory_path() / ("zyl-bench-ds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder);
  {
    std::ofstream(g_folder / "nums.csv", std::ios::binary) << numeric_csv(kRows);
  }
  const double file_mb = static_cast<double>(std::filesystem::file_size(g_folder / "nums.csv")) / (1024.0 * 1024.0);
  const double numbers_mb = 8.0 * kRows * 4 / (1024.0 * 1024.0);
  const double blocks = peak_growth_in_child(&read_in_blocks), whole = peak_growth_in_child(&read_whole_text);
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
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
  std::printf("reading its file (%.1f MiB; numbers %.1f MiB): peak resident growth / numbers' bytes %.2f "
              "(whole text first: %.2f)\n",
              file_mb, numbers_mb, blocks / numbers_mb, whole / numbers_mb);
  return 0;
}
