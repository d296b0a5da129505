// A persistent pool of threads for the parallel passes of vxpdata.
//
// A run offers items 0..n-1 to whichever thread claims them first: the calling thread claims too, so a
// run never waits for a thread the scheduler has not woken yet, only for items already under way.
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
  void thread_loop(uint32_t seen);
  // Claims and runs items of run `generation` until none is left; false when that run is over.
  void help(uint32_t generation);

  std::vector<std::thread> threads_;
  // The run's generation (upper 24 bits), item count and next unclaimed item (20 bits each): a claim
  // is one compare-and-swap that also proves the run is still the one the claimer saw.
  std::atomic<uint64_t> ticket_{0};
  alignas(64) std::atomic<uint32_t> generation_{0};  // futex word of the waiting threads
  std::atomic<uint32_t> sleepers_{0};
  alignas(64) std::atomic<uint32_t> done_{0};  // items finished in the current run; the caller's futex
  std::atomic<uint32_t> caller_sleeps_{0};
  alignas(64) std::atomic<bool> stop_{false};
  Job job_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace zyl::host
