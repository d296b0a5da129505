// A persistent pool of threads for the parallel passes of vxpdata.
//
// A run deals items 0..n-1 to lanes: item i is lane i mod L's, lane 0 the calling thread's and lane k
// the k-th pool thread's, so every thread that runs does its share however fast the others wake. A
// thread that has done its own items takes any item still unclaimed, of whatever lane: its lane's thread
// has not even begun, so it would end that item no sooner. Who ran an item never matters to the
// results: each item has its own scratch and the caller merges them in item order.
// Threads wait for the next run by spinning for a few microseconds (passes of one iteration follow each
// other closely), then sleep on a futex; nothing yields or spins for long, which a busy machine would
// punish.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zyl::host {

// True while the calling thread runs an item of a pool (or of a serial run).
[[nodiscard]] bool in_pass_worker();

class PassPool {
 public:
  using Job = void (*)(void* context, int32_t item);
  static constexpr int32_t kMaxLanes = 64;

  PassPool() = default;
  PassPool(const PassPool&) = delete;
  PassPool& operator=(const PassPool&) = delete;
  ~PassPool();

  // Runs job(context, i) for every item; the job must not throw. False when the threads could not be
  // started (nothing ran then). refuse_threads makes every thread start fail.
  [[nodiscard]] bool run(int32_t items, Job job, void* context, bool refuse_threads);
  // Runs every item in order on the calling thread.
  static void run_serial(int32_t items, Job job, void* context);

  // Held by the runner for the length of a pass; a pass that finds it taken runs serially.
  std::mutex busy;

  size_t thread_count() const { return threads_.size(); }

 private:
  [[nodiscard]] bool ensure_threads(int32_t count, bool refuse);
  void thread_loop(uint32_t seen, int32_t lane);

  // Claims and runs the items of `lane` in run `generation`; false when that run is over.
  bool run_lane(uint32_t generation, int32_t lane);
  // Runs the unclaimed items of every lane but `own`; false when the run is over.
  bool take_others(uint32_t generation, int32_t own);

  std::vector<std::thread> threads_;
  // Each lane's ticket: the run's generation (20 bits), the lane count less one (6 bits), the lane's
  // item count and its next unclaimed item (19 bits each). A claim is one compare-and-swap that also
  // proves the run is still the one the claimer saw.
  struct alignas(64) Lane {
    std::atomic<uint64_t> ticket{0};
  };
  Lane lanes_[kMaxLanes];
  alignas(64) std::atomic<uint32_t> generation_{0};  // futex word of the waiting threads
  std::atomic<uint32_t> sleepers_{0};
  alignas(64) std::atomic<uint32_t> done_{0};  // items finished in the current run; the caller's futex
  std::atomic<uint32_t> caller_sleeps_{0};
  alignas(64) std::atomic<bool> stop_{false};
  int32_t items_ = 0;  // the current run's
  Job job_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace zyl::host
