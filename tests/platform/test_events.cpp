// Host events: the step's thread waits until workers have signalled.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/events.h"

namespace zyl::host {
namespace {

TEST(HostEvents, WaitAllReturnsOnlyAfterEverySignal) {
  std::vector<void*> events = {create_event(), create_event(), create_event()};
  std::vector<std::thread> workers;
  for (void* e : events) workers.emplace_back([e] { signal_event(e); });
  int32_t result = -1;
  EXPECT_EQ(wait_events(3, events.data(), &result, 1, -1), 0);
  for (auto& w : workers) w.join();
  for (void* e : events) release_event(e);
  EXPECT_EQ(live_event_count(), 0u);
}

TEST(HostEvents, WaitAnyTimeoutAndUnknownEvents) {
  void* a = create_event();
  void* b = create_event();
  void* both[2] = {a, b};
  int32_t result = -1;
  EXPECT_NE(wait_events(2, both, &result, 0, 10), 0);  // nothing signalled: times out
  signal_event(b);
  EXPECT_EQ(wait_events(2, both, &result, 0, -1), 0);
  EXPECT_EQ(result, 1);
  release_event(a);
  EXPECT_NE(wait_events(2, both, &result, 0, -1), 0);  // a released event is refused, not waited on
  release_event(b);
  EXPECT_NE(wait_events(0, nullptr, &result, 1, -1), 0);
}

}  // namespace
}  // namespace zyl::host
