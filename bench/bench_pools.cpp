// Work pools as the modules use them on worker threads: make a "WORKPOOL", take two zero-filled
// blocks, destroy it. Against calloc/free of the same blocks and against a pool registry behind
// one lock with a hashed block set (the layout the per-thread arenas replaced), on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/abi/objects.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "ratio_report.h"

namespace {

constexpr size_t kFirst = 24 * sizeof(double);
constexpr size_t kSecond = 7 * sizeof(double);

void work_pool(benchmark::State& state) {
  for (auto _ : state) {
    zyl::MemoryPool* pool = zyl::host::create_pool(zyl::kPoolFlagsWork, "WORKPOOL");
    benchmark::DoNotOptimize(pool->allocate(pool, kFirst, zyl::kPoolZeroFill));
    benchmark::DoNotOptimize(pool->allocate(pool, kSecond, zyl::kPoolZeroFill));
    pool->destroy(pool);
  }
  state.SetItemsProcessed(state.iterations());
}

void calloc_free(benchmark::State& state) {
  for (auto _ : state) {
    void* a = std::calloc(1, kFirst);
    void* b = std::calloc(1, kSecond);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    std::free(a);
    std::free(b);
  }
  state.SetItemsProcessed(state.iterations());
}

// One registry lock, a set of pools and a hashed set of blocks per pool.
struct LockedPool {
  std::mutex mu;
  std::string name;
  std::unordered_set<void*> blocks;
};
std::mutex g_locked_mu;
std::set<LockedPool*> g_locked;

void locked_registry(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = new LockedPool();
    p->name = "WORKPOOL";
    {
      std::lock_guard<std::mutex> lock(g_locked_mu);
      g_locked.insert(p);
    }
    for (size_t size : {kFirst, kSecond}) {
      void* b = std::calloc(1, size);
      std::lock_guard<std::mutex> lock(p->mu);
      p->blocks.insert(b);
    }
    {
      std::lock_guard<std::mutex> lock(g_locked_mu);
      g_locked.erase(p);
    }
    for (void* b : p->blocks) std::free(b);
    delete p;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zyl::host::environment_init();
  zyl::host::state().log.set_echo(false);
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (int threads : {1, 8}) {
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark("work_pool", work_pool)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("calloc_free", calloc_free)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("locked_registry", locked_registry)
        ->Threads(threads)
        ->UseRealTime();
    table.push_back({"work_pool" + suffix, {"calloc_free" + suffix, "locked_registry" + suffix}});
  }
  zyl_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table("Work pools (ns per pool over all threads)", table);
  benchmark::Shutdown();
  return 0;
}
