// A MemoryPool over the C heap for tests of the design code, counting its live blocks.
#pragma once
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/abi/objects.h"

namespace zyl::test {

struct HeapPool : MemoryPool {
  std::set<void*> live;
  int fail_after = -1;  // allocations that succeed before every later one fails;
                        // -1: never fail

  HeapPool() {
    std::memset(static_cast<MemoryPool*>(this), 0, sizeof(MemoryPool));
    destroy = [](MemoryPool*) {};
    allocate = [](MemoryPool* p, size_t size, uint32_t) -> void* {
      auto* self = static_cast<HeapPool*>(p);
      if (self->fail_after == 0) return nullptr;
      if (self->fail_after > 0) --self->fail_after;
      void* b = std::calloc(1, size ? size : 1);
      self->live.insert(b);
      return b;
    };
    free = [](MemoryPool* p, void* b) {
      auto* self = static_cast<HeapPool*>(p);
      self->live.erase(b);
      std::free(b);
    };
  }
  ~HeapPool() {
    for (void* b : live) std::free(b);
  }
};

}  // namespace zyl::test
