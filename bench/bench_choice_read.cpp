// Reading choice data into ChoiceRows: a KESTRAN step over choice sets of 5 alternatives with 10
// attributes, whose per-group stages after the choice-set reader do nothing, against the plain CSV
// read of the same text in the same run. The summary reads 2 x 10^5 sets (10^6 rows) both ways,
// each in a child process of its own, and prints rows per second, their ratio and each reading's
// growth of the peak resident memory over what the process held when it began; and the host's own
// read of the file, so that what the step adds to it shows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "resident_memory.h"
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

using zyl_bench::resident_mb;

struct Measured {
  double seconds = 0;
  double peak_growth_mb = 0;
  bool ok = false;
};

// Runs f in a child process: its time, and how far its peak resident memory rose above the
// parent's resident memory at the fork (the child starts with those pages).
Measured in_child(bool (*f)()) {
  Measured m;
  const double base = resident_mb();
  int fds[2];
  if (pipe(fds) != 0) return m;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    double result[2] = {0, f() ? 1.0 : 0.0};
    result[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const ssize_t written = write(fds[1], result, sizeof result);
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(fds[1]);
  double result[2] = {0, 0};
  const bool got = read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !got) return m;
  m.seconds = result[0];
  m.ok = result[1] != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.peak_growth_mb = static_cast<double>(u.ru_maxrss) / 1024.0 - base;
  return m;
}

bool csv_read() {
  zyl::host::DataSet ds;
  return zyl::host::DataSet::parse_csv(text(), "bench", ds).ok();
}

// The host's read of the file the step reads, which spools the numbers of a file this large.
bool host_read() {
  zyl::host::DataSet ds;
  return zyl::host::read_data_set(zyl::host::libraries(), "WORK", "C", ds).ok();
}

// The step reads the same text from its file.
bool step_read() {
  zyl::host::state().log.set_echo(false);
  zyl::ch_set_stage_hook(&stop_at_summary);
  zyl::host::StepResult r = zyl::host::run_step(zyl_bench::linked_module(), "KESTRAN", statements());
  zyl::ch_set_stage_hook(nullptr);
  return r.code <= 4;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The summary first, while the process has no threads that a child would lack.
  kSets = kFullSets;
  folder();
  const double rows = static_cast<double>(kSets * kAlternatives);
  const Measured csv = in_child(&csv_read);
  const Measured host = in_child(&host_read);
  const Measured step = in_child(&step_read);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("cores: %u; %lld choice sets of %d alternatives, %d attributes (%.0f rows)\n",
              std::thread::hardware_concurrency(), static_cast<long long>(kFullSets), kAlternatives, kAttributes,
              rows);
  if (!csv.ok || !host.ok || !step.ok)
    std::printf("a reading failed (CSV %d, host %d, step %d)\n", csv.ok, host.ok, step.ok);
  std::printf("plain CSV read: %.0f rows/s; step to ChoiceRows: %.0f rows/s; step / CSV time: %.2f\n",
              rows / csv.seconds, rows / step.seconds, step.seconds / csv.seconds);
  std::printf("peak resident growth MB: CSV read %.0f, step %.0f; step / CSV: %.2f\n", csv.peak_growth_mb,
              step.peak_growth_mb, step.peak_growth_mb / csv.peak_growth_mb);
  // What the step adds to the host's own read of its file: its walks over the rows and ChoiceRows.
  std::printf("host read of the file: %.0f rows/s, %.0f MB (time / CSV: %.2f); step after it: %.2f of the CSV read\n",
              rows / host.seconds, host.peak_growth_mb, host.seconds / csv.seconds,
              (step.seconds - host.seconds) / csv.seconds);
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
  return 0;
}
