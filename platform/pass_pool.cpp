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

// About 10-50 microseconds of spinning before a lane or the caller goes to
// sleep.
constexpr int kSpin = 4000;

struct WorkerMark {
  WorkerMark() { ++t_in_worker; }
  ~WorkerMark() { --t_in_worker; }
};

} // namespace

bool in_pass_worker() { return t_in_worker > 0; }

PassPool::~PassPool() {
  stop_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (std::thread &t : threads_)
    t.join();
}

void PassPool::run_serial(int32_t items, Job job, void *context) {
  WorkerMark mark;
  for (int32_t i = 0; i < items; ++i)
    job(context, i);
}

bool PassPool::ensure_threads(int32_t count, bool refuse) {
  const uint32_t seen = generation_.load(std::memory_order_relaxed);
  while (static_cast<int32_t>(threads_.size()) < count) {
    if (refuse)
      return false;
    try {
      const int32_t lane = static_cast<int32_t>(threads_.size()) + 1;
      threads_.emplace_back(&PassPool::lane_loop, this, lane, seen);
    } catch (const std::system_error &) {
      return false;
    }
  }
  return true;
}

void PassPool::run_lane(int32_t lane) {
  WorkerMark mark;
  for (int32_t i = lane; i < items_; i += lanes_)
    job_(context_, i);
}

void PassPool::lane_loop(int32_t lane, uint32_t seen) {
  for (;;) {
    uint32_t now = generation_.load(std::memory_order_acquire);
    for (int s = 0; now == seen && s < kSpin; ++s) {
      ZYL_CPU_RELAX();
      now = generation_.load(std::memory_order_acquire);
    }
    while (now == seen) {
      generation_.wait(seen, std::memory_order_acquire);
      now = generation_.load(std::memory_order_acquire);
    }
    seen = now;
    if (stop_.load(std::memory_order_relaxed))
      return;
    // Every thread reports back, busy or not, so none can still be reading this
    // run's fields when the caller starts the next one.
    if (lane < lanes_)
      run_lane(lane);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      pending_.notify_one();
  }
}

bool PassPool::run(int32_t items, Job job, void *context, bool refuse_threads) {
  if (items <= 0)
    return true;
  const int32_t lanes = items < kMaxLanes ? items : kMaxLanes;
  if (lanes == 1) {
    run_serial(items, job, context);
    return true;
  }
  if (!ensure_threads(lanes - 1, refuse_threads))
    return false;
  job_ = job;
  context_ = context;
  items_ = items;
  lanes_ = lanes;
  pending_.store(static_cast<int32_t>(threads_.size()),
                 std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  run_lane(0);
  int32_t left = pending_.load(std::memory_order_acquire);
  for (int s = 0; left != 0 && s < kSpin; ++s) {
    ZYL_CPU_RELAX();
    left = pending_.load(std::memory_order_acquire);
  }
  while (left != 0) {
    pending_.wait(left, std::memory_order_acquire);
    left = pending_.load(std::memory_order_acquire);
  }
  return true;
}

} // namespace zyl::host
