#include "platform/pass_pool.h"

#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZYL_CPU_RELAX() _mm_pause()
#else
#define ZYL_CPU_RELAX() ((void)0)
#endif

namespace zyl::host {

namespace {

thread_local int t_in_worker = 0;

// A waiter first spins briefly, then yields its core for a while (on a busy machine the thread it waits
// for may need that core), and only then sleeps.
constexpr int kSpin = 256;
constexpr int kYields = 2000;

template <typename T>
T wait_change(const std::atomic<T>& a, T old) {
  T now = a.load(std::memory_order_acquire);
  for (int s = 0; now == old && s < kSpin; ++s) {
    ZYL_CPU_RELAX();
    now = a.load(std::memory_order_acquire);
  }
  for (int s = 0; now == old && s < kYields; ++s) {
    std::this_thread::yield();
    now = a.load(std::memory_order_acquire);
  }
  while (now == old) {
    a.wait(old, std::memory_order_acquire);
    now = a.load(std::memory_order_acquire);
  }
  return now;
}

struct WorkerMark {
  WorkerMark() { ++t_in_worker; }
  ~WorkerMark() { --t_in_worker; }
};

}  // namespace

bool in_pass_worker() { return t_in_worker > 0; }

PassPool::~PassPool() {
  stop_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PassPool::run_serial(int32_t items, Job job, void* context) {
  WorkerMark mark;
  for (int32_t i = 0; i < items; ++i) job(context, i);
}

bool PassPool::ensure_threads(int32_t count, bool refuse) {
  const uint32_t seen = generation_.load(std::memory_order_relaxed);
  while (static_cast<int32_t>(threads_.size()) < count) {
    if (refuse) return false;
    try {
      const int32_t lane = static_cast<int32_t>(threads_.size()) + 1;
      threads_.emplace_back(&PassPool::lane_loop, this, lane, seen);
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

void PassPool::run_lane(int32_t lane) {
  WorkerMark mark;
  for (int32_t i = lane; i < items_; i += lanes_) job_(context_, i);
}

void PassPool::lane_loop(int32_t lane, uint32_t seen) {
  for (;;) {
    seen = wait_change(generation_, seen);
    if (stop_.load(std::memory_order_relaxed)) return;
    // Every thread reports back, busy or not, so none can still be reading this run's fields when the
    // caller starts the next one.
    if (lane < lanes_) run_lane(lane);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
  }
}

bool PassPool::run(int32_t items, Job job, void* context, bool refuse_threads) {
  if (items <= 0) return true;
  const int32_t lanes = items < kMaxLanes ? items : kMaxLanes;
  if (lanes == 1) {
    run_serial(items, job, context);
    return true;
  }
  if (!ensure_threads(lanes - 1, refuse_threads)) return false;
  job_ = job;
  context_ = context;
  items_ = items;
  lanes_ = lanes;
  pending_.store(static_cast<int32_t>(threads_.size()), std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  run_lane(0);
  for (int32_t left = pending_.load(std::memory_order_acquire); left != 0;)
    left = wait_change(pending_, left);
  return true;
}

}  // namespace zyl::host
