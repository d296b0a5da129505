// Normal, gamma and Poisson draws per second from a stream's variate table, beside the standard
// library's distributions on std::mt19937_64 in the same run.
//   build/bench/zyl_bench_variates [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "bench_check.h"

namespace {

using zyl::RngStream;

// Each zyl_ function builds its own stream, then draws through that stream's variates table,
// passing the stream itself to each call. The std_ functions are the baselines, with the same
// numeric seed. Building comes before the state loop, so only the draws are timed, and the item
// counts turn the times into values per second, which puts the fill on the same scale as single
// draws.
constexpr double kSeed = 20240611;

std::unique_ptr<RngStream> make_stream(const char* method) {
  auto s = std::make_unique<RngStream>();
  // The clearing comes first because it would wipe the name and the seed, and both are set before
  // rv_stream_setup is called. The stream lives on the heap, so its address stays the same when
  // the pointer is returned.
  std::memset(s.get(), 0, sizeof(RngStream));
  s->requested_name = method;
  s->requested_seed = kSeed;
  ZYL_BENCH_CHECK(zyl::rv_stream_setup(s.get()));
  return s;
}

void zyl_normal(benchmark::State& state, const char* method) {
  auto s = make_stream(method);
  for (auto _ : state) benchmark::DoNotOptimize(s->variates.normal(s.get()));
  state.SetItemsProcessed(state.iterations());
}

void zyl_gamma(benchmark::State& state, const char* method, double shape) {
  auto s = make_stream(method);
  for (auto _ : state) benchmark::DoNotOptimize(s->variates.gamma(s.get(), shape));
  state.SetItemsProcessed(state.iterations());
}

void zyl_poisson(benchmark::State& state, const char* method, double mean) {
  auto s = make_stream(method);
  for (auto _ : state) benchmark::DoNotOptimize(s->variates.poisson(s.get(), mean));
  state.SetItemsProcessed(state.iterations());
}

// A fill of 1000 values, per value.
void zyl_normal_fill(benchmark::State& state, const char* method) {
  auto s = make_stream(method);
  double out[1000];
  // normal_fill is given its target and length through these two fields, not as arguments, so they
  // are set before the first call.
  s->fill_output = out;
  s->fill_count = 1000;
  for (auto _ : state) {
    s->variates.normal_fill(s.get());
    benchmark::DoNotOptimize(out[999]);
  }
  // One iteration yields 1000 values, so 2000 iterations count as 2,000,000 items.
  state.SetItemsProcessed(state.iterations() * 1000);
}

void std_normal(benchmark::State& state) {
  std::mt19937_64 engine(static_cast<uint64_t>(kSeed));
  std::normal_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
  state.SetItemsProcessed(state.iterations());
}

void std_gamma(benchmark::State& state, double shape) {
  std::mt19937_64 engine(static_cast<uint64_t>(kSeed));
  std::gamma_distribution<double> dist(shape, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
  state.SetItemsProcessed(state.iterations());
}

void std_poisson(benchmark::State& state, double mean) {
  std::mt19937_64 engine(static_cast<uint64_t>(kSeed));
  // The distribution is built from the mean once, outside the timing, while zyl_poisson passes the
  // mean with every draw.
  std::poisson_distribution<int> dist(mean);
  for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
  state.SetItemsProcessed(state.iterations());
}

// The second argument ends the benchmark's name: the filter finds this one as zyl_normal/MTHYBRID.
BENCHMARK_CAPTURE(zyl_normal, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(zyl_normal, MT64, "MT64");
BENCHMARK_CAPTURE(zyl_normal_fill, MT64, "MT64");
BENCHMARK(std_normal);

// Shape 0.5 lies below 1, where the gamma density is unbounded at 0; at 2.5 and 50 it has an
// interior peak.
BENCHMARK_CAPTURE(zyl_gamma, MT64_shape_0_5, "MT64", 0.5);
BENCHMARK_CAPTURE(std_gamma, shape_0_5, 0.5);
BENCHMARK_CAPTURE(zyl_gamma, MT64_shape_2_5, "MT64", 2.5);
BENCHMARK_CAPTURE(std_gamma, shape_2_5, 2.5);
BENCHMARK_CAPTURE(zyl_gamma, MT64_shape_50, "MT64", 50.0);
BENCHMARK_CAPTURE(std_gamma, shape_50, 50.0);
BENCHMARK_CAPTURE(zyl_gamma, MTHYBRID_shape_2_5, "MTHYBRID", 2.5);

BENCHMARK_CAPTURE(zyl_poisson, MT64_mean_3_5, "MT64", 3.5);
BENCHMARK_CAPTURE(std_poisson, mean_3_5, 3.5);
BENCHMARK_CAPTURE(zyl_poisson, MT64_mean_30, "MT64", 30.0);
BENCHMARK_CAPTURE(std_poisson, mean_30, 30.0);
BENCHMARK_CAPTURE(zyl_poisson, MT64_mean_500, "MT64", 500.0);
BENCHMARK_CAPTURE(std_poisson, mean_500, 500.0);
BENCHMARK_CAPTURE(zyl_poisson, MTHYBRID_mean_30, "MTHYBRID", 30.0);

}  // namespace

BENCHMARK_MAIN();
