// Raw generator output against its conversions to doubles, per draw, through the method's slots as
// the library calls them; the branching unsigned conversion the 64-bit family used before is timed
// beside them.
//   build/bench/zyl_bench_conversions [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ratio_report.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "bench_check.h"

namespace {

using zyl::RngSlots;
using zyl::RngStream;

// The caller owns the stream and must hold it for the whole timing loop, since each draw goes
// through its state. A set-up that reports failure aborts the program.
std::unique_ptr<RngStream> make_stream(const char* method) {
  auto s = std::make_unique<RngStream>();
  // Clearing comes before the two requests, which it would otherwise wipe out.
  std::memset(s.get(), 0, sizeof(RngStream));
  s->requested_name = method;
  s->requested_seed = 20240611;
  ZYL_BENCH_CHECK(zyl::rv_stream_setup(s.get()));
  return s;
}

// The slot is looked up once, ahead of the loop, so an iteration costs one call through a pointer;
// DoNotOptimize keeps the unused result from being dropped.
void raw64(benchmark::State& state, const char* method) {
  auto s = make_stream(method);
  const auto next = s->method->slots.next_u64;
  for (auto _ : state) benchmark::DoNotOptimize(next(s->state));
  state.SetItemsProcessed(state.iterations());
}

void raw32(benchmark::State& state, const char* method) {
  auto s = make_stream(method);
  const auto next = s->method->slots.next_u32;
  for (auto _ : state) benchmark::DoNotOptimize(next(s->state));
  state.SetItemsProcessed(state.iterations());
}

// The conversion the compiler makes of a plain unsigned cast: a branch on the top bit.
void branching_default(benchmark::State& state, const char* method) {
  auto s = make_stream(method);
  const auto next = s->method->slots.next_u64;
  // Scaling by 2^-64 maps a raw 2^63 to 0.5; 2^64 - 1 has no exact double, rounds up to 2^64 and
  // gives exactly 1.
  for (auto _ : state) benchmark::DoNotOptimize(static_cast<double>(next(s->state)) * 0x1p-64);
  state.SetItemsProcessed(state.iterations());
}

// The member pointer picks the conversion, so this one body times every slot that takes the state
// and returns a double.
void slot(benchmark::State& state, const char* method, double (*RngSlots::*which)(void*)) {
  auto s = make_stream(method);
  const auto draw = s->method->slots.*which;
  for (auto _ : state) benchmark::DoNotOptimize(draw(s->state));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each entry pairs a conversion with the baselines it is compared to, by the names registered
  // below.
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const char* method : {"MT64", "XOR128", "PCG64I"}) {
    const std::string m = method;
    // Registered benchmarks run only after these loops end, so they get the literal itself, which
    // lasts as long as the program; a pointer into m would dangle.
    benchmark::RegisterBenchmark((m + "/raw").c_str(), raw64, method);
    benchmark::RegisterBenchmark((m + "/branching_default").c_str(), branching_default, method);
    const std::pair<const char*, double (*RngSlots::*)(void*)> slots[] = {
        {"uniform_default", &RngSlots::uniform_default}, {"u64_open", &RngSlots::u64_open},
        {"u64_low", &RngSlots::u64_low},                 {"u64_high", &RngSlots::u64_high},
        {"u64_odd", &RngSlots::u64_odd},                 {"u53_open", &RngSlots::u53_open},
        {"uniform_full", &RngSlots::uniform_full}};
    for (const auto& [name, which] : slots) {
      benchmark::RegisterBenchmark((m + "/" + name).c_str(), slot, method, which);
      table.push_back({m + "/" + name, {m + "/raw", m + "/branching_default"}});
    }
  }
  // These methods are timed through next_u32, so raw output is their only baseline: the branching
  // conversion draws from next_u64.
  for (const char* method : {"MTHYBRID", "RANUNI"}) {
    const std::string m = method;
    benchmark::RegisterBenchmark((m + "/raw").c_str(), raw32, method);
    benchmark::RegisterBenchmark((m + "/u32_open").c_str(), slot, method, &RngSlots::u32_open);
    benchmark::RegisterBenchmark((m + "/u32_closed").c_str(), slot, method, &RngSlots::u32_closed);
    table.push_back({m + "/u32_open", {m + "/raw"}});
    table.push_back({m + "/u32_closed", {m + "/raw"}});
  }
  // The same reporter serves the run and then the table, so it must outlive both calls.
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("Conversions of raw output to doubles", table);
  benchmark::Shutdown();
  return 0;
}
