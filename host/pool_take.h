// Zero-filled arrays from a host memory pool, the form every stage asks in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

// n elements of T (at least one, so that an empty array is still a valid pointer), zero-filled;
// null when the pool has no memory.
template <typename T>
T* pool_take(MemoryPool* pool, int64_t n) {
  return static_cast<T*>(
      pool->allocate(pool, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1), kPoolZeroFill));
}

}  // namespace zyl
