// The logit sampler's fixed-block iteration on a simulated multinomial logit of 10^5 choice sets
// of 5 alternatives and 10 attributes: the Gamerman and random-walk updates against one parallel
// read of the same partitioned rows (the baseline, measured in the same step), with 1 and 8
// threads. The summary prints time per iteration / time per read and the 8-thread speed-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "records/kestran_run_context.h"
#include "choice/stages.h"
#include "host/abi/objects.h"
#include "host/pdata.h"
#include "platform/data_sets.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"
#include "linked_module.h"
#include "bench_check.h"
#include "sum_block.h"

namespace {

// Times single updates of the fixed-effect block inside a running step, so that the sampler works
// on the context the step itself has built. The benchmark writes the simulated data once, installs
// a stage hook and starts the step. At the sampling stage the hook sets up the sampler, measures a
// plain read of the rows, runs the timed updates, releases the sampler and tells the step to skip
// its own sampling. File-wide variables carry the benchmark state and the chosen algorithm into
// the hook, and the figures out to the summary in main.
constexpr int64_t kSets = 100000;
constexpr int kAlternatives = 5;
constexpr int kAttributes = 10;

// Each alternative's utility is its attributes times beta plus a Gumbel error, and the largest is
// chosen; choices made this way follow a multinomial logit model.
void write_data(const std::filesystem::path& file) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::extreme_value_distribution<double> gumbel(0.0, 1.0);
  const double beta[kAttributes] = {1.0, -0.5, 0.8, -1.2, 0.3, 0.0, 0.6, -0.7, 0.4, -0.2};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "set,choice";
  for (int a = 1; a <= kAttributes; ++a) out << ",x" << a;
  out << "\n";
  char cell[32];
  for (int64_t s = 1; s <= kSets; ++s) {
    double x[kAlternatives][kAttributes];
    int best = 0;
    double best_u = -1e300;
    for (int j = 0; j < kAlternatives; ++j) {
      double v = gumbel(rng);
      for (int a = 0; a < kAttributes; ++a) {
        std::snprintf(cell, sizeof cell, "%.4g", u(rng));
        // The value is read back from its four-digit text, so the utility uses the number that the
        // file will hold: 0.123456 becomes 0.1235 in both places.
        x[j][a] = std::stod(cell);
        v += beta[a] * x[j][a];
      }
      // The strict comparison keeps the first of equal utilities, so exactly one alternative per
      // set is marked as chosen.
      if (v > best_u) best_u = v, best = j;
    }
    for (int j = 0; j < kAlternatives; ++j) {
      out << s << (j == best ? ",1" : ",0");
      for (int a = 0; a < kAttributes; ++a) out << "," << x[j][a];
      out << "\n";
    }
  }
}

// The data is written once per process and reused by later benchmarks. The process number in the
// folder name keeps simultaneous runs apart.
void prepare_folder() {
  static bool done = false;
  if (done) return;
  auto dir = std::filesystem::temp_directory_path() / ("zyl-bench-logit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  zyl::host::libraries().assign("WORK", dir.string());
  write_data(dir / "c.csv");
  done = true;
}

// One read of every row of the first partition: the sum of each row's values.
struct ReadRecord {
  double sum;
};
// The partition number comes from the thread's own block, so each worker reads its own share and
// writes its own sum without locking.
void read_worker(void* block, void* context) {
  auto* ctx = static_cast<zyl::ChoiceRunContext*>(context);
  auto* r = static_cast<ReadRecord*>(block);
  r->sum = 0;
  const int32_t k = zyl::pdata_thread_partition(block);
  const zyl::DataPartition* part = zyl::pdata_partition(ctx->choice_partition, k);
  const int64_t rows = zyl::part_row_count(part);
  // The partition is summed as one continuous block of rows times stride values; an empty one
  // gives 0 without asking for its first row.
  r->sum = rows > 0 ? zyl_bench::sum_block(zyl::part_row(part, 0), rows * part->row_stride) : 0.0;
}
void read_reduce(void* d, void* s) { static_cast<ReadRecord*>(d)->sum += static_cast<ReadRecord*>(s)->sum; }

// Returns the least of five timings, since interruptions can only lengthen a read.
double read_seconds(zyl::ChoiceRunContext* ctx) {
  auto** holder = reinterpret_cast<zyl::PartitionedData**>(&ctx->choice_partition);
  double best = 1e300;
  for (int k = 0; k < 5; ++k) {
    zyl::ParallelPassControl control;
    zyl::pdata_prepare_pass(&control, sizeof(ReadRecord), ctx, holder, read_worker);
    // The reduction must be in place before the pass runs, as it adds the workers' sums together.
    control.reduce = read_reduce;
    const auto t0 = std::chrono::steady_clock::now();
    ZYL_BENCH_CHECK(zyl::pdata_run_pass(&control));
    benchmark::DoNotOptimize(static_cast<ReadRecord*>(control.result_scratch)->sum);
    zyl::pdata_end_pass(&control);
    // The time includes ending the pass but not preparing it.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Both are in seconds. An iteration time of 0 means the case was not measured, which main tests
// for.
struct Figures {
  double read = 0, iteration = 0;
};
std::map<std::string, Figures> g_figures;
benchmark::State* g_state = nullptr;
int g_algorithm = 1;
std::string g_key;

// Other stages, and calls with no benchmark active, return 0 at once. At the sampling stage both
// the failed set-up and the finished measurement return the skip code.
int32_t hook(const char* stage, zyl::ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) != "smp_run_logit" || !g_state) return 0;
  if (zyl::ch_smp_logit_setup(ctx) != 0) {
    g_state->SkipWithError("set-up failed");
    return zyl::kChoiceStageSkip;
  }
  auto* spec = ctx->model_spec;
  // The work area is read after the set-up has succeeded, and its total gives the number of
  // parameters to save.
  auto* w = static_cast<zyl::LogitSamplerWork*>(ctx->sampler_work);
  double* current = spec->current_parameters;
  std::vector<double> save(current, current + w->total + 1);
  Figures& f = g_figures[g_key];
  // Measured in the same context, so the read uses the same partitions and threads as the updates
  // it is compared with.
  f.read = read_seconds(ctx);
  double t = 1;
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : *g_state) {
    // Refreshed before each update, so the saved copy holds the parameters as they stood before
    // it. The copy counts in the timing.
    std::copy(current, current + w->total, save.begin());
    const int32_t r = g_algorithm == 2 ? zyl::ch_smp_fixed_random_walk(ctx, current, save.data(), t)
                                       : zyl::ch_smp_fixed_gamerman(ctx, current, save.data(), t);
    if (r != 0) g_state->SkipWithError("update failed");
    t += 1;
    ++n;
  }
  // The clock is read outside the loop, so this is the mean over all iterations, not the least as
  // for the read.
  f.iteration = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(n);
  g_state->counters["iteration_per_read"] = f.iteration / f.read;
  zyl::ch_smp_logit_release(ctx);
  return zyl::kChoiceStageSkip;
}

void BM_LogitIteration(benchmark::State& state) {
  prepare_folder();
  const int threads = static_cast<int>(state.range(0));
  g_algorithm = static_cast<int>(state.range(1));
  // Gives keys such as "random walk 8". The summary in main builds the same text, so the two must
  // change together.
  g_key = std::string(g_algorithm == 2 ? "random walk" : "Gamerman") + " " + std::to_string(threads);
  std::string model = "model choice =";
  for (int a = 1; a <= kAttributes; ++a) model += " x" + std::to_string(a);
  g_state = &state;
  zyl::ch_set_stage_hook(&hook);
  zyl::host::state().log.clear();
  // The step asks for a single draw because the benchmark loop in the hook, not the step, decides
  // how many updates run.
  zyl::host::StepResult r = zyl::host::run_step(zyl_bench::linked_module(), "KESTRAN",
                                                {"proc kestran data=c seed=1 nmc=1 nthreads=" + std::to_string(threads),
                                                 "class set", model + " / choiceset=(set)"});
  // Hook and state are cleared together; the state belongs to this call and must not be reached by
  // a later step.
  zyl::ch_set_stage_hook(nullptr);
  g_state = nullptr;
  // Return codes up to 4 are accepted; a higher one marks the benchmark as failed.
  if (r.code > 4) state.SkipWithError("the step failed");
}
// Thread counts 1 and 8 are crossed with algorithms 1 and 2, giving four cases of 30 updates.
BENCHMARK(BM_LogitIteration)
    ->ArgsProduct({{1, 8}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nLogit sampler, %lld sets x %d alternatives x %d attributes, %u cores\n", static_cast<long long>(kSets),
              kAlternatives, kAttributes, std::thread::hardware_concurrency());
  for (const char* a : {"Gamerman", "random walk"}) {
    // Looking up a missing key adds zero figures, so a case left out by a filter is skipped by the
    // next test.
    const Figures one = g_figures[std::string(a) + " 1"], eight = g_figures[std::string(a) + " 8"];
    if (one.iteration <= 0 || eight.iteration <= 0) continue;
    // An iteration of 12 ms against a read of 1.5 ms prints as 8.00 reads; 40 ms on one thread
    // against 8 ms on eight is a speed-up of 5.00x.
    std::printf("%-12s 1 thread: %.2f ms/iteration = %.2f reads; 8 threads: %.2f ms = %.2f reads; speed-up %.2fx\n", a,
                1e3 * one.iteration, one.iteration / one.read, 1e3 * eight.iteration, eight.iteration / eight.read,
                one.iteration / eight.iteration);
  }
  benchmark::Shutdown();
  return 0;
}
