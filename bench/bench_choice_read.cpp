// Reading choice data into ChoiceRows: a KESTRAN step over choice sets of 5 alternatives with 10
// attributes, whose per-group stages after the choice-set reader do nothing, against the plain CSV
// read of the same text in the same run. Rows per second and the peak resident memory after each are
// printed. The full size is 2 x 10^5 sets (10^6 rows); the stand-in levelization keeps a dense
// coding matrix per CLASS variable (levels squared), so at that size the step stops with its
// out-of-memory message, and the summary uses 2,000 sets.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "choice/stages.h"
#include "host/abi/objects.h"
#include "platform/data_sets.h"
#include "platform/dataset.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"
#include "linked_module.h"

namespace {

constexpr int64_t kFullSets = 200000;
constexpr int64_t kSummarySets = 2000;
int64_t kSets = kSummarySets;
constexpr int kAlternatives = 5;
constexpr int kAttributes = 10;

std::string choice_csv() {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::string text = "set,choice";
  for (int a = 1; a <= kAttributes; ++a) text += ",x" + std::to_string(a);
  text += "\n";
  text.reserve(static_cast<size_t>(kSets * kAlternatives) * 80);
  char cell[32];
  for (int64_t s = 1; s <= kSets; ++s) {
    const int chosen = static_cast<int>(rng() % kAlternatives);
    for (int j = 0; j < kAlternatives; ++j) {
      text += std::to_string(s) + (j == chosen ? ",1" : ",0");
      for (int a = 0; a < kAttributes; ++a) {
        int n = std::snprintf(cell, sizeof cell, ",%.4g", u(rng));
        text.append(cell, static_cast<size_t>(n));
      }
      text += "\n";
    }
  }
  return text;
}

std::string g_text;
int64_t g_text_sets = 0;

const std::string& text() {
  if (g_text_sets != kSets) {
    g_text = choice_csv();
    g_text_sets = kSets;
  }
  return g_text;
}

// The data set c of library WORK holds the current text.
std::filesystem::path folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zyl-bench-choice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    zyl::host::libraries().assign("WORK", d.string());
    return d;
  }();
  static int64_t written = 0;
  if (written != kSets) {
    std::ofstream(dir / "c.csv", std::ios::binary | std::ios::trunc) << text();
    written = kSets;
  }
  return dir;
}

std::vector<std::string> statements() {
  std::string model = "model choice =";
  for (int a = 1; a <= kAttributes; ++a) model += " x" + std::to_string(a);
  return {"proc kestran data=c seed=1 nthreads=4", "class set", model + " / choiceset=(set)"};
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The reading is what is timed: each group stops before its choice summary.
int32_t stop_at_summary(const char* stage, zyl::ChoiceRunContext*, int32_t) {
  return std::strcmp(stage, "out_print_model_info") == 0 ? -1 : 0;
}

void BM_CsvRead(benchmark::State& state) {
  kSets = state.range(0);
  zyl::host::DataSet ds;
  for (auto _ : state) {
    zyl::host::DsResult r = zyl::host::DataSet::parse_csv(text(), "bench", ds);
    if (!r.ok()) state.SkipWithError(r.message.c_str());
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(kSets * kAlternatives), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvRead)->Arg(kSummarySets)->Arg(kFullSets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChoiceStepRead(benchmark::State& state) {
  kSets = state.range(0);
  folder();
  zyl::host::LoadedModule& module = zyl_bench::linked_module();
  zyl::ch_set_stage_hook(&stop_at_summary);
  for (auto _ : state) {
    zyl::host::state().log.clear();
    zyl::host::StepResult r = zyl::host::run_step(module, "KESTRAN", statements());
    if (r.code > 4) {
      for (const auto& line : zyl::host::state().log.lines()) std::fprintf(stderr, "%s\n", line.c_str());
      state.SkipWithError("the step failed");
    }
  }
  zyl::ch_set_stage_hook(nullptr);
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(kSets * kAlternatives), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ChoiceStepRead)->Arg(kSummarySets)->Arg(kFullSets)->Unit(benchmark::kMillisecond)->Iterations(3);

double seconds(void (*f)()) {
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    f();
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
  kSets = kSummarySets;
  folder();
  const double rows = static_cast<double>(kSets * kAlternatives);
  const double before = peak_mb();
  const double csv = seconds([] {
    zyl::host::DataSet ds;
    zyl::host::DataSet::parse_csv(text(), "bench", ds);
  });
  const double after_csv = peak_mb();
  zyl::ch_set_stage_hook(&stop_at_summary);
  const double step = seconds([] {
    zyl::host::state().log.clear();
    zyl::host::run_step(zyl_bench::linked_module(), "KESTRAN", statements());
  });
  zyl::ch_set_stage_hook(nullptr);
  const double after_step = peak_mb();
  std::printf("cores: %u; %lld choice sets of %d alternatives\n", std::thread::hardware_concurrency(),
              static_cast<long long>(kSets), kAlternatives);
  std::printf("plain CSV read: %.0f rows/s; step to ChoiceRows: %.0f rows/s; step / CSV time: %.2f\n", rows / csv,
              rows / step, step / csv);
  std::printf("peak resident MB: %.0f before, %.0f after the CSV reads, %.0f after the steps\n", before, after_csv,
              after_step);
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
  return 0;
}
