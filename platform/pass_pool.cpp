#include "platform/pass_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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

// Long enough to catch the next pass of the same iteration, short enough that a busy machine loses
// little to it.
constexpr int64_t kSpinNs = 20000;

constexpr uint64_t kFieldMask = (uint64_t{1} << 20) - 1;
constexpr uint32_t kGenerationMask = (uint32_t{1} << 24) - 1;

uint64_t pack(uint32_t generation, uint32_t items, uint32_t next) {
  return (static_cast<uint64_t>(generation & kGenerationMask) << 40) | (static_cast<uint64_t>(items) << 20) | next;
}
uint32_t generation_of(uint64_t t) { return static_cast<uint32_t>(t >> 40); }
uint32_t items_of(uint64_t t) { return static_cast<uint32_t>((t >> 20) & kFieldMask); }
uint32_t next_of(uint64_t t) { return static_cast<uint32_t>(t & kFieldMask); }

void futex_wait(std::atomic<uint32_t>& word, uint32_t old) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Spins until ready() or kSpinNs passed; true when ready.
template <typename F>
bool spin_briefly(F ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNs);
  for (;;) {
    for (int s = 0; s < 64; ++s) {
      if (ready()) return true;
      ZYL_CPU_RELAX();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

struct WorkerMark {
  WorkerMark() { ++t_in_worker; }
  ~WorkerMark() { --t_in_worker; }
};

}  // namespace

bool in_pass_worker() { return t_in_worker > 0; }

PassPool::~PassPool() {
  stop_.store(true, std::memory_order_seq_cst);
  generation_.fetch_add(1, std::memory_order_seq_cst);
  futex_wake(generation_, INT_MAX);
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
      threads_.emplace_back(&PassPool::thread_loop, this, seen);
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

void PassPool::help(uint32_t generation) {
  const uint32_t tag = generation & kGenerationMask;
  uint64_t t = ticket_.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(t) != tag) return;
    const uint32_t items = items_of(t), k = next_of(t);
    if (k >= items) return;
    // The claim holds the run open until this item is done, so its fields stay as read below.
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire))
      continue;
    {
      WorkerMark mark;
      job_(context_, static_cast<int32_t>(k));
    }
    if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == items &&
        caller_sleeps_.load(std::memory_order_seq_cst) != 0)
      futex_wake(done_, 1);
    t = ticket_.load(std::memory_order_acquire);
  }
}

void PassPool::thread_loop(uint32_t seen) {
  for (;;) {
    uint32_t g = generation_.load(std::memory_order_acquire);
    if (g == seen && spin_briefly([&] { return generation_.load(std::memory_order_acquire) != seen; }))
      g = generation_.load(std::memory_order_acquire);
    while (g == seen) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (generation_.load(std::memory_order_seq_cst) == seen) futex_wait(generation_, seen);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      g = generation_.load(std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    seen = g;
    help(g);
  }
}

bool PassPool::run(int32_t items, Job job, void* context, bool refuse_threads) {
  if (items <= 0) return true;
  const int32_t lanes = items < kMaxLanes ? items : kMaxLanes;
  if (lanes == 1 || items > static_cast<int32_t>(kFieldMask)) {
    run_serial(items, job, context);
    return true;
  }
  if (!ensure_threads(lanes - 1, refuse_threads)) return false;
  job_ = job;
  context_ = context;
  done_.store(0, std::memory_order_relaxed);
  const uint32_t g = generation_.load(std::memory_order_relaxed) + 1;
  ticket_.store(pack(g, static_cast<uint32_t>(items), 0), std::memory_order_release);
  generation_.store(g, std::memory_order_seq_cst);
  // Sleeping threads cost a system call to wake; as many as there are items besides the caller's.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) futex_wake(generation_, lanes - 1);
  help(g);
  const auto finished = [&] { return done_.load(std::memory_order_acquire) == static_cast<uint32_t>(items); };
  if (!finished() && !spin_briefly(finished)) {
    for (uint32_t d = done_.load(std::memory_order_acquire); d != static_cast<uint32_t>(items);
         d = done_.load(std::memory_order_acquire)) {
      caller_sleeps_.store(1, std::memory_order_seq_cst);
      if (done_.load(std::memory_order_seq_cst) == d) futex_wait(done_, d);
      caller_sleeps_.store(0, std::memory_order_seq_cst);
    }
  }
  return true;
}

}  // namespace zyl::host
