// The normal mixed-model sampler in ZORVEL steps: a simulated model of 10^6 rows and 10^4 subjects
// with a random intercept and slope (TYPE=UN), time per iteration (the sampler's own timing of its
// loop) against one parallel pass that reads the same rows in the same run, on 1 and 8 threads; the
// same for 10^6 rows of 2 x 10^5 subjects with REPEATED TYPE=AR(1) and TYPE=UN over 5 levels; and
// the sleep-deprivation example's effective sample size per second of its slowest parameter
// (ESS = (sd / batch-means standard error)^2 from DEBUG=POST).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/pdata.h"
#include "platform/data_sets.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"
#include "linked_module.h"
#include "ratio_report.h"
#include "bench_check.h"

namespace {

constexpr int64_t kSubjects = 10000;
constexpr int64_t kRowsPerSubject = 100;
constexpr int kRowDoubles = 6;  // intercept, x, y, the two random-effect columns, the subject

std::filesystem::path work_dir() {
  static std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zyl-bench-mixed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    zyl::host::libraries().assign("WORK", d.string());
    return d;
  }();
  return dir;
}

double x_of(int64_t s, int64_t t) { return static_cast<double>(t % 10) + 0.01 * static_cast<double>(s % 7); }

void write_big_data() {
  static bool done = false;
  if (done) return;
  done = true;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> n01;
  std::ofstream out(work_dir() / "big.csv");
  out << "s,x,y\n";
  char line[96];
  for (int64_t s = 0; s < kSubjects; ++s) {
    const double u0 = 3.0 * n01(rng), u1 = 0.5 * n01(rng);
    for (int64_t t = 0; t < kRowsPerSubject; ++t) {
      const double x = x_of(s, t);
      const int n = std::snprintf(line, sizeof line, "%lld,%.4f,%.5f\n", static_cast<long long>(s), x,
                                  1.0 + 0.5 * x + u0 + u1 * x + n01(rng));
      out.write(line, n);
    }
  }
}

constexpr int64_t kRsideSubjects = 200000;
constexpr int64_t kRsideLevels = 5;

void write_rside_data() {
  static bool done = false;
  if (done) return;
  done = true;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n01;
  std::ofstream out(work_dir() / "rep.csv");
  out << "s,t,x,y\n";
  char line[96];
  for (int64_t s = 0; s < kRsideSubjects; ++s) {
    double e = n01(rng);
    for (int64_t t = 0; t < kRsideLevels; ++t) {
      const double x = x_of(s, t);
      e = 0.6 * e + 0.8 * n01(rng);
      const int n = std::snprintf(line, sizeof line, "%lld,%lld,%.4f,%.5f\n", static_cast<long long>(s),
                                  static_cast<long long>(t), x, 1.0 + 0.5 * x + e);
      out.write(line, n);
    }
  }
}

// Seconds per iteration of a chain, as the sampler times its own loop (DEBUG=POST), so the
// reading, set-up and table definition stay out.
double iteration_seconds(const std::vector<std::string>& statements) {
  zyl::host::state().log.clear();
  zyl::host::state().settings["OPTION.DEBUG"] = "POST";
  zyl::host::StepResult r = zyl::host::run_step(zyl_bench::linked_module(), "ZORVEL", statements);
  zyl::host::state().settings.erase("OPTION.DEBUG");
  // A short chain of a tightly determined model may end with a warning (parameters that did not
  // move); the timing still holds.
  if (r.code > 4) return -1.0;
  for (const std::string& l : zyl::host::state().log.lines()) {
    int iterations = 0;
    double seconds = 0;
    if (std::sscanf(l.c_str(), "POST: %d iterations in %lf seconds", &iterations, &seconds) == 2 && iterations > 0)
      return seconds / iterations;
  }
  return -1.0;
}

double big_iteration_seconds(int threads, int nmc) {
  return iteration_seconds(
      {"proc zorvel data=big seed=1 nbi=0 nmc=" + std::to_string(nmc) + " nthreads=" + std::to_string(threads),
       "class s", "model y = x", "random intercept x / subject=s type=un"});
}

// Arguments: TYPE= (0 AR(1), 1 UN), NTHREADS. Manual time: seconds per iteration.
void BM_RsideIteration(benchmark::State& state) {
  zyl_bench::linked_module();
  write_rside_data();
  const std::string type = state.range(0) == 0 ? "ar(1)" : "un";
  const std::string threads = std::to_string(state.range(1));
  for (auto _ : state) {
    const double t = iteration_seconds({"proc zorvel data=rep seed=1 nbi=10 nmc=10 nthreads=" + threads, "class s t",
                                        "model y = x", "repeated t / subject=s type=" + type});
    if (t < 0) {
      state.SkipWithError("the step failed");
      return;
    }
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_RsideIteration)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument: NTHREADS. Manual time: seconds per iteration.
void BM_MixedIteration(benchmark::State& state) {
  zyl_bench::linked_module();
  write_big_data();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double t = big_iteration_seconds(threads, 30);
    if (t < 0) {
      state.SkipWithError("the step failed");
      return;
    }
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_MixedIteration)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: one parallel pass that reads every double of rows shaped like the model's.
struct SumBlock {
  double acc[kRowDoubles];
};

void sum_worker(void* block, void*) {
  auto* b = static_cast<SumBlock*>(block);
  zyl::ParallelPassControl* c = zyl::pdata_thread_control(block);
  zyl::DataPartition* part = zyl::pdata_partition(*c->data, zyl::pdata_thread_partition(block));
  double a[kRowDoubles] = {};
  for (int64_t j = 0; j < part->row_count; ++j) {
    const double* r = zyl::part_row(part, j);
    for (int k = 0; k < kRowDoubles; ++k) a[k] += r[k];
  }
  for (int k = 0; k < kRowDoubles; ++k) b->acc[k] = a[k];
}

void sum_reduce(void* dst, void* src) {
  for (int k = 0; k < kRowDoubles; ++k) static_cast<SumBlock*>(dst)->acc[k] += static_cast<SumBlock*>(src)->acc[k];
}

void BM_ReadRows(benchmark::State& state) {
  zyl_bench::linked_module();
  zyl::ExtensionInstance* inst = zyl::host::load_extension("vxpdata");
  zyl::PartitionedData* d = zyl::pdata_create(inst, kRowDoubles * 8, 0, static_cast<int32_t>(state.range(0)));
  for (int64_t s = 0; s < kSubjects; ++s)
    for (int64_t t = 0; t < kRowsPerSubject; ++t) {
      double* row = d->row_buffer;
      const double x = x_of(s, t);
      row[0] = 1.0, row[1] = x, row[2] = 1.0 + 0.5 * x, row[3] = 1.0, row[4] = x, row[5] = static_cast<double>(s);
      ZYL_BENCH_CHECK(zyl::pdata_add_row(d, s));
    }
  ZYL_BENCH_CHECK(zyl::pdata_finish_loading(d));
  for (auto _ : state) {
    zyl::ParallelPassControl c;
    zyl::pdata_prepare_pass(&c, sizeof(SumBlock), nullptr, &d, &sum_worker);
    c.reduce = &sum_reduce;
    if (zyl::pdata_run_pass(&c) != 0) state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(static_cast<SumBlock*>(c.result_scratch)->acc[0]);
    zyl::pdata_end_pass(&c);
  }
  zyl::pdata_release(&d);
}
BENCHMARK(BM_ReadRows)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The sleep example on one thread: effective draws per second of its slowest parameter.
void BM_SleepEssPerSecond(benchmark::State& state) {
  zyl_bench::linked_module();
  std::ifstream in(std::string(ZYL_SOURCE_DIR) + "/examples/sleep.csv");
  std::stringstream text;
  text << in.rdbuf();
  std::ofstream(work_dir() / "sleep.csv") << text.str();
  for (auto _ : state) {
    zyl::host::state().log.clear();
    zyl::host::state().settings["OPTION.DEBUG"] = "POST";
    const auto t0 = std::chrono::steady_clock::now();
    zyl::host::StepResult r =
        zyl::host::run_step(zyl_bench::linked_module(), "ZORVEL",
                            {"proc zorvel data=sleep seed=1 nmc=20000 nthreads=1", "class subject",
                             "model reaction = days", "random intercept days / subject=subject type=un"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    zyl::host::state().settings.erase("OPTION.DEBUG");
    if (r.code != 0) {
      state.SkipWithError("the step failed");
      return;
    }
    double slowest = 1e300;
    std::string name;
    for (const std::string& l : zyl::host::state().log.lines()) {
      if (l.rfind("POST: ", 0) != 0 || l.find(", subject ") != std::string::npos) continue;
      const size_t m = l.find(" mean ");
      double mean = 0, sd = 0, mcse = 0;
      if (m == std::string::npos || std::sscanf(l.c_str() + m, " mean %lf sd %lf mcse %lf", &mean, &sd, &mcse) != 3 ||
          mcse <= 0)
        continue;
      const double ess = (sd / mcse) * (sd / mcse);
      if (ess < slowest) slowest = ess, name = l.substr(6, m - 6);
    }
    state.SetIterationTime(seconds);
    state.counters["slowest_ess"] = slowest;
    state.counters["ess_per_second"] = slowest / seconds;
    state.SetLabel(name);
  }
}
BENCHMARK(BM_SleepEssPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("Normal mixed model, 10^6 rows, 10^4 subjects, UN(2)",
                       {{"BM_MixedIteration/1/iterations:1/manual_time", {"BM_ReadRows/1/real_time"}},
                        {"BM_MixedIteration/8/iterations:1/manual_time",
                         {"BM_ReadRows/8/real_time", "BM_MixedIteration/1/iterations:1/manual_time"}}});
  reporter.print_table("REPEATED over 5 levels, 10^6 rows, 2 x 10^5 subjects",
                       {{"BM_RsideIteration/0/1/iterations:1/manual_time", {"BM_ReadRows/1/real_time"}},
                        {"BM_RsideIteration/0/8/iterations:1/manual_time",
                         {"BM_ReadRows/8/real_time", "BM_RsideIteration/0/1/iterations:1/manual_time"}},
                        {"BM_RsideIteration/1/1/iterations:1/manual_time", {"BM_ReadRows/1/real_time"}},
                        {"BM_RsideIteration/1/8/iterations:1/manual_time",
                         {"BM_ReadRows/8/real_time", "BM_RsideIteration/1/1/iterations:1/manual_time"}}});
  // The passes are bound by memory bandwidth: the 8-thread speed-up of an iteration as a share of the
  // 8-thread speed-up of a plain read measured in the same run.
  const double i1 = reporter.ns("BM_MixedIteration/1/iterations:1/manual_time"),
               i8 = reporter.ns("BM_MixedIteration/8/iterations:1/manual_time"),
               r1 = reporter.ns("BM_ReadRows/1/real_time"), r8 = reporter.ns("BM_ReadRows/8/real_time");
  if (i1 > 0 && i8 > 0 && r1 > 0 && r8 > 0)
    std::printf("\n8 threads over 1: iteration %.2fx, read bandwidth %.2fx, iteration's share of the bandwidth "
                "ratio %.2f\n",
                i1 / i8, r1 / r8, (i1 / i8) / (r1 / r8));
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
