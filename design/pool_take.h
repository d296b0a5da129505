// Zero-filled arrays from a MemoryPool, for the set-up code of a BY group.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

// n elements of T (at least one, so an empty array is still a valid block), or null.
template <typename T>
T* pool_take(MemoryPool* pool, int64_t n) {
  const auto bytes = static_cast<size_t>(std::max<int64_t>(n, 1)) * sizeof(T);
  return static_cast<T*>(pool->allocate(pool, bytes, kPoolZeroFill));
}

}  // namespace zyl
