// Hands the group's ESTIMATE rows to a sampler's store step.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct RunContext;
struct StoreStep;

// Points the step's estimates at each row's parameter-order coefficients and its segments at the
// RANDOM statements' coefficient blocks. Arrays come from the pool. 0, or 1016 when memory ran out.
[[nodiscard]] int32_t smp_bind_estimates(const RunContext* ctx, MemoryPool* pool, StoreStep* step);

}  // namespace zyl
