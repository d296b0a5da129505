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

constexpr uint64_t kFieldMask = (uint64_t{1} << 19) - 1;
constexpr uint32_t kGenerationMask = (uint32_t{1} << 20) - 1;

uint64_t pack(uint32_t generation, uint32_t lanes, uint32_t items, uint32_t next) {
  return (static_cast<uint64_t>(generation & kGenerationMask) << 44) | (static_cast<uint64_t>(lanes - 1) << 38) |
         (static_cast<uint64_t>(items) << 19) | next;
}
uint32_t generation_of(uint64_t t) { return static_cast<uint32_t>(t >> 44); }
uint32_t lanes_of(uint64_t t) { return static_cast<uint32_t>((t >> 38) & 63) + 1; }
uint32_t items_of(uint64_t t) { return static_cast<uint32_t>((t >> 19) & kFieldMask); }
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
      threads_.emplace_back(&PassPool::thread_loop, this, seen, static_cast<int32_t>(threads_.size()) + 1);
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
}

bool PassPool::run_lane(uint32_t generation, int32_t lane) {
  const uint32_t tag = generation & kGenerationMask;
  Lane& l = lanes_[lane];
  uint64_t t = l.ticket.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(t) != tag) return false;
    const uint32_t items = items_of(t), k = next_of(t);
    if (k >= items) return true;
    // The claim holds the run open until this item is done, so its fields stay as read below.
    if (!l.ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    const uint32_t lanes = lanes_of(t);
    {
      WorkerMark mark;
      job_(context_, static_cast<int32_t>(static_cast<uint32_t>(lane) + k * lanes));
    }
    // The run's item count: every lane's share added up.
    const uint32_t total = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (total == static_cast<uint32_t>(items_) && caller_sleeps_.load(std::memory_order_seq_cst) != 0)
      futex_wake(done_, 1);
    t = l.ticket.load(std::memory_order_acquire);
  }
}

bool PassPool::take_others(uint32_t generation, int32_t own) {
  const uint32_t tag = generation & kGenerationMask;
  const uint64_t first = lanes_[0].ticket.load(std::memory_order_acquire);
  if (generation_of(first) != tag) return false;
  const int32_t lanes = static_cast<int32_t>(lanes_of(first));
  for (int32_t m = 0; m < lanes; ++m) {
    if (m == own) continue;
    const uint64_t t = lanes_[m].ticket.load(std::memory_order_acquire);
    if (generation_of(t) != tag) return false;
    if (next_of(t) >= items_of(t)) continue;
    if (!run_lane(generation, m)) return false;
  }
  return true;
}

void PassPool::thread_loop(uint32_t seen, int32_t lane) {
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
    // Its own lane first (none when the run has fewer lanes), then whatever is left anywhere: this
    // thread is running, so nothing it takes waits for it.
    const uint64_t first = lanes_[0].ticket.load(std::memory_order_acquire);
    if (generation_of(first) != (g & kGenerationMask)) continue;
    if (lane < static_cast<int32_t>(lanes_of(first)) && !run_lane(g, lane)) continue;
    take_others(g, lane);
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
  items_ = items;
  done_.store(0, std::memory_order_relaxed);
  const uint32_t g = generation_.load(std::memory_order_relaxed) + 1;
  for (int32_t l = 0; l < lanes; ++l) {
    const auto share = static_cast<uint32_t>((items - l + lanes - 1) / lanes);
    lanes_[l].ticket.store(pack(g, static_cast<uint32_t>(lanes), share, 0), std::memory_order_release);
  }
  generation_.store(g, std::memory_order_seq_cst);
  // Sleeping threads cost a system call to wake; as many as there are lanes besides the caller's. When
  // the pool has more threads than that (an earlier run had more lanes), a woken thread without a lane
  // of its own takes the lanes whose threads still sleep.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) futex_wake(generation_, lanes - 1);
  run_lane(g, 0);
  const auto finished = [&] { return done_.load(std::memory_order_acquire) == static_cast<uint32_t>(items); };
  // Then every item not yet claimed, whether its lane has begun or not: a lane whose thread has not
  // begun by the time this thread's own items are done would end no sooner than it ends here (the
  // thread is not running, shares a core or woke late), so taking it never makes the pass longer.
  // After that every item is claimed, and what is left is to wait for the running ones.
  while (!finished()) {
    take_others(g, 0);
    if (finished() || spin_briefly(finished)) break;
    const uint32_t d = done_.load(std::memory_order_acquire);
    if (d == static_cast<uint32_t>(items)) break;
    caller_sleeps_.store(1, std::memory_order_seq_cst);
    if (done_.load(std::memory_order_seq_cst) == d) futex_wait(done_, d);
    caller_sleeps_.store(0, std::memory_order_seq_cst);
  }
  return true;
}

}  // namespace zyl::host
