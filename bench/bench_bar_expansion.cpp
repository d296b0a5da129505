// Bar expansion of x0|x1|...|x(k-1) (no @) in a whole ZORVEL step of the linked module, for 14 and
// 16 variables: 16,383 and 65,535 effects. While the expansion's cost is linear in the effects it
// makes, the time ratio stays near their ratio, 4; the summary after the table prints it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_sets.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"
#include "linked_module.h"

namespace {

// WORK with bars.csv: y and x0..x15, 20 rows.
void make_data() {
  static bool done = [] {
    auto dir = std::filesystem::temp_directory_path() / ("zyl-bench-bars-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / "bars.csv");
    out << "y";
    for (int i = 0; i < 16; ++i) out << ",x" << i;
    out << "\n";
    for (int r = 0; r < 20; ++r) {
      out << r * 0.5;
      for (int i = 0; i < 16; ++i) out << "," << (r * 7 + i * 3) % 11;
      out << "\n";
    }
    zyl::host::libraries().assign("WORK", dir.string());
    return true;
  }();
  (void)done;
}

std::vector<std::string> statements(int k) {
  std::string bars;
  for (int i = 0; i < k; ++i) bars += (i ? "|x" : "x") + std::to_string(i);
  return {"proc zorvel data=bars", "model y = " + bars};
}

int32_t run(int k) {
  zyl::host::state().log.clear();
  return zyl::host::run_step(zyl_bench::linked_module(), "ZORVEL", statements(k)).code;
}

void BM_BarExpansion(benchmark::State& state) {
  make_data();
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (run(k) != 0) state.SkipWithError("the step failed");
  }
  state.counters["effects"] = benchmark::Counter(static_cast<double>((1 << k) - 1),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BarExpansion)->Arg(14)->Arg(16)->Unit(benchmark::kMillisecond);

double best_run(int k) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    run(k);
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
  make_data();
  double t14 = best_run(14), t16 = best_run(16);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("16 variables / 14 variables: %.2f (4 times the effects; linear: about 4)\n", t16 / t14);
  return 0;
}
