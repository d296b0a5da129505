// A persistent pool of threads for the parallel passes of vxpdata.
//
// A run hands items 0..n-1 out to lanes: item i runs on lane i mod lanes, lane 0 being the calling
// thread, so which thread runs an item is fixed. Lanes wait for the next run by spinning briefly, then
// sleeping on the run counter, which keeps a pass in the microseconds when passes follow each other
// closely and costs nothing between steps.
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
  void lane_loop(int32_t lane, uint32_t seen);
  void run_lane(int32_t lane);

  std::vector<std::thread> threads_;  // lane k + 1
  std::atomic<uint32_t> generation_{0};
  std::atomic<int32_t> pending_{0};
  std::atomic<bool> stop_{false};
  Job job_ = nullptr;
  void* context_ = nullptr;
  int32_t items_ = 0;
  int32_t lanes_ = 0;
};

}  // namespace zyl::host
