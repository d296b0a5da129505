/*
 * Decides whether work is too small for threads, from a measured time or from a count of values.
 * Both answers read one atomic threshold, so setting it moves both. The clocks go through
 * replaceable function pointers, where null selects the real clock.
 */
#include "platform/thread_threshold.h"

#include <time.h>

#include <atomic>
#include <chrono>

namespace zyl::host {

namespace {

std::atomic<double> g_threshold_ns{kDefaultThreadThresholdNs};
std::atomic<double (*)()> g_clock{nullptr};
std::atomic<double (*)()> g_item_clock{nullptr};

// A statistic over 2^16 values costs about what waking the threads does.
constexpr double kValuesAtThreshold = 65536.0;

}  // namespace

double pass_clock_ns() {
  if (double (*clock)() = g_clock.load(std::memory_order_relaxed)) return clock();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double item_clock_ns() {
  if (double (*clock)() = g_item_clock.load(std::memory_order_relaxed)) return clock();
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// Work that costs exactly the threshold goes to the threads.
bool too_small_for_threads(double serial_ns) { return serial_ns < g_threshold_ns.load(std::memory_order_relaxed); }

bool too_few_values_for_threads(int64_t values) {
  const double threshold = g_threshold_ns.load(std::memory_order_relaxed);
  // The count scales with the threshold: at 50000 ns the limit doubles to 131072 values, and at 0
  // no count is too few.
  return static_cast<double>(values) < kValuesAtThreshold * (threshold / kDefaultThreadThresholdNs);
}

void set_thread_threshold_ns(double ns) { g_threshold_ns = ns < 0 ? kDefaultThreadThresholdNs : ns; }

void set_pass_clock(double (*clock)()) { g_clock = clock; }

void set_item_clock(double (*clock)()) { g_item_clock = clock; }

}  // namespace zyl::host
