#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/pass_pool.h"

namespace zyl::host {
namespace {

struct Record {
  std::vector<std::thread::id> ran_on;
  int32_t lanes = 1;
  std::atomic<int> begun{0};  // lanes whose first item has begun
  std::atomic<int> count{0};
};

// The caller's first item waits (up to 10 s) until every lane has begun, so no lane is one whose thread
// is not running; every item takes long enough that no thread finishes its share while another's
// first item runs.
void slow_item(void* context, int32_t item) {
  auto* r = static_cast<Record*>(context);
  if (item < r->lanes) r->begun.fetch_add(1);
  if (item == 0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r->begun.load() < r->lanes && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  r->ran_on[static_cast<size_t>(item)] = std::this_thread::get_id();
  r->count.fetch_add(1);
}

// Items are dealt to lanes, item i to lane i mod L (L the lesser of the items and kMaxLanes) with lane 0
// the caller's: every thread does its own share, and a thread's later items wait for it, not for
// whichever thread is free first.
TEST(PassPool, EveryThreadRunsItsLanesItems) {
  struct Case {
    int32_t items;
    int32_t lanes;  // min(items, kMaxLanes)
  };
  for (const Case c : {Case{2, 2}, Case{5, 5}, Case{2 * PassPool::kMaxLanes, PassPool::kMaxLanes}}) {
    SCOPED_TRACE(c.items);
    PassPool pool;
    Record warm;
    warm.ran_on.resize(static_cast<size_t>(c.lanes));
    warm.lanes = c.lanes;
    ASSERT_TRUE(pool.run(c.lanes, &slow_item, &warm, false));  // starts the threads
    Record r;
    r.ran_on.resize(static_cast<size_t>(c.items));
    r.lanes = c.lanes;
    ASSERT_TRUE(pool.run(c.items, &slow_item, &r, false));
    EXPECT_EQ(r.count.load(), c.items);
    for (int32_t i = 0; i < c.items; ++i) {
      if (i < c.lanes) {
        EXPECT_EQ(r.ran_on[static_cast<size_t>(i)] == std::this_thread::get_id(), i == 0) << i;
        for (int32_t j = 0; j < i; ++j) EXPECT_NE(r.ran_on[static_cast<size_t>(i)], r.ran_on[static_cast<size_t>(j)]);
      } else {
        EXPECT_EQ(r.ran_on[static_cast<size_t>(i)], r.ran_on[static_cast<size_t>(i % c.lanes)]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace zyl::host
