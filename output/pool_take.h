// Zero-filled blocks of count elements from a MemoryPool (at least one element), NULL when refused.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

template <typename T>
T* pool_take(MemoryPool* pool, int64_t n) {
  return static_cast<T*>(pool->allocate(pool, sizeof(T) * static_cast<size_t>(std::max<int64_t>(n, 1)), kPoolZeroFill));
}

}  // namespace zyl
