// Memory pools: made, used and destroyed on many threads at once, pools that outlive the thread
// that made them, blocks freed in any order in small and large pools, and blocks of another pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/abi/objects.h"
#include "platform/memory.h"

namespace zyl::host {
namespace {

TEST(MemoryPools, ManyThreadsMakeAndDestroyWorkPools) {
  const size_t before = live_pool_count();
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        MemoryPool* pool = create_pool(kPoolFlagsWork, "WORKPOOL");
        if (!pool) {
          ++failures[t];
          continue;
        }
        auto* a = static_cast<double*>(pool->allocate(pool, 24 * sizeof(double), kPoolZeroFill));
        auto* b = static_cast<double*>(pool->allocate(pool, 7 * sizeof(double), kPoolZeroFill));
        if (!a || !b || a[23] != 0.0 || b[6] != 0.0) ++failures[t];
        a[0] = b[0] = t;
        if (i % 3 == 0) pool->free(pool, a);
        pool->destroy(pool);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(live_pool_count(), before);
}

TEST(MemoryPools, APoolOutlivesItsThread) {
  const size_t before = live_pool_count();
  MemoryPool* kept = nullptr;
  MemoryPool* left = nullptr;
  std::thread([&] {
    kept = create_pool(kPoolFlagsWork, "WORKPOOL");
    left = create_pool(kPoolFlagsWork, "WORKPOOL");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(kept->allocate(kept, 64, kPoolZeroFill), nullptr);
    ASSERT_NE(left->allocate(left, 64, kPoolZeroFill), nullptr);
  }).join();
  EXPECT_EQ(live_pool_count(), before + 2);
  // Destroyed by another thread, and destroyed twice: the second time does nothing.
  kept->destroy(kept);
  kept->destroy(kept);
  EXPECT_EQ(live_pool_count(), before + 1);
  // A new thread takes over the ended thread's arena; the count still finds the pool.
  std::thread([] {
    MemoryPool* p = create_pool(kPoolFlagsWork, nullptr);
    p->destroy(p);
  }).join();
  EXPECT_EQ(live_pool_count(), before + 1);
  left->destroy(left);
  EXPECT_EQ(live_pool_count(), before);
}

TEST(MemoryPools, BlocksFreedInAnyOrder) {
  // Few blocks are looked up by a scan, many by an index; either way every block is freed once.
  for (int count : {5, 40, 300}) {
    MemoryPool* pool = create_pool(0, "POOL");
    std::vector<char*> blocks;
    for (int i = 0; i < count; ++i) {
      auto* b = static_cast<char*>(pool->allocate(pool, 16 + i, kPoolZeroFill));
      ASSERT_NE(b, nullptr);
      std::memset(b, i & 0xFF, 16 + i);
      blocks.push_back(b);
    }
    for (int i = 0; i < count; i += 2) pool->free(pool, blocks[i]);
    for (int i = 0; i < count; i += 2) pool->free(pool, blocks[i]);  // again: not its block now
    for (int i = 1; i < count; i += 2) EXPECT_EQ(blocks[i][15 + i], static_cast<char>(i & 0xFF));
    for (int i = count - 1; i > 0; i -= 4) pool->free(pool, blocks[i]);
    pool->destroy(pool);
  }
}

TEST(MemoryPools, ABlockOfAnotherPoolIsLeftAlone) {
  MemoryPool* one = create_pool(0, "ONE");
  MemoryPool* two = create_pool(0, "TWO");
  auto* b = static_cast<int64_t*>(one->allocate(one, sizeof(int64_t), kPoolZeroFill));
  *b = 42;
  two->free(two, b);
  EXPECT_EQ(*b, 42);
  two->destroy(two);
  EXPECT_EQ(*b, 42);
  one->destroy(one);
}

}  // namespace
}  // namespace zyl::host
