// When work is too small for threads: one rule for the stand-in's parallel passes (timed on the
// caller's thread) and its statistics (known by their number of values). Results never depend on
// the answer; only where the work runs does.
#pragma once
#include <cstdint>

namespace zyl::host {

// Below this a pass runs on the caller's thread: waking the threads costs about as much.
inline constexpr double kDefaultThreadThresholdNs = 25000.0;

// The clock the passes are timed with, in nanoseconds (steady).
[[nodiscard]] double pass_clock_ns();
// The CPU time of the calling thread, in nanoseconds: what the items of a pass on the threads cost,
// without the time their threads waited for a core.
[[nodiscard]] double item_clock_ns();

// True when work that takes `serial_ns` on the caller's thread is not worth the threads; true
// also for an unknown cost (negative), which runs on the caller's thread until it is measured.
[[nodiscard]] bool too_small_for_threads(double serial_ns);
// The same rule for work known by its number of values: 2^16 values stand for the threshold.
[[nodiscard]] bool too_few_values_for_threads(int64_t values);

// For tests: a threshold in nanoseconds (negative: the default) and clocks (null: the steady clock,
// the thread's CPU clock), so that the decisions do not hang on how fast a loaded or instrumented machine runs.
void set_thread_threshold_ns(double ns);
void set_pass_clock(double (*clock)());
void set_item_clock(double (*clock)());

}  // namespace zyl::host
