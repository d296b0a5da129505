// Sweeping every pivot of an order-450 matrix through a sweep context: on the calling thread and
// with worker teams of 1 and 4 threads, in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "host/binding.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "bench_check.h"

namespace {

constexpr int kOrder = 450;

// The static initialiser binds the module once, however often the library calls the benchmark
// function.
void bind_host() {
  static bool done = [] {
    zyl::host::state().log.set_echo(false);
    zyl::bind_module(zyl::host::new_test_task(), nullptr);
    return true;
  }();
  (void)done;
}

std::vector<double> spd_matrix(int n) {
  std::mt19937_64 rng(450);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(zyl::pk_length(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) A[zyl::pk_offset(i, j)] = u(rng);
    // The diagonal lies between 0.5n and 2.5n, so at least 225 for n = 450, while the other
    // entries stay within 1 in size. That weight keeps the pivots well away from zero.
    A[zyl::pk_offset(i, i)] = n * (1.5 + u(rng));
  }
  return A;
}

// Argument: worker count (0 sweeps on the calling thread).
void BM_SweepAllPivots450(benchmark::State& state) {
  bind_host();
  const std::vector<double> A0 = spd_matrix(kOrder);
  zyl::SweepRequest r{};
  r.order = kOrder;
  r.thread_count = static_cast<int32_t>(state.range(0));
  r.use_thread_count = 1;
  r.matrix = const_cast<double*>(A0.data());
  // Asks for a private copy, since A0 must stay unswept to refill the context in each iteration.
  r.copy_matrix = 1;
  zyl::SweepHandle* h = zyl::sweep_context_create(&r, nullptr);
  if (!h) {
    state.SkipWithError("no sweep context");
    return;
  }
  zyl::SweepContext* ctx = h->context;
  for (auto _ : state) {
    // Sweeping overwrites the matrix, so it and the mask are reset off the clock. The mask is
    // filled with the character '0', not zero bytes.
    state.PauseTiming();
    std::memcpy(ctx->matrix, A0.data(), A0.size() * sizeof(double));
    std::memset(ctx->mask, '0', kOrder);
    state.ResumeTiming();
    for (int k = 0; k < kOrder; ++k) ZYL_BENCH_CHECK(zyl::sweep_context_pivot(h, k));
    benchmark::DoNotOptimize(ctx->matrix[0]);
  }
  state.counters["workers"] = static_cast<double>(ctx->worker_count);
  // The rate multiplies by the iterations and divides by time: 450 pivots in 9 ms show as 50,000 a
  // second.
  state.counters["pivots"] = benchmark::Counter(kOrder, benchmark::Counter::kIsIterationInvariantRate);
  zyl::sweep_context_release(h);
}
// Wall time is used because the calling thread's CPU time would miss work done by the team.
BENCHMARK(BM_SweepAllPivots450)->Arg(0)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
