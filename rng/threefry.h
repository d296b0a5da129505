// The Random123 Threefry block functions (20 rounds).
#pragma once
#include <cstdint>

namespace zyl {

void threefry2x64_20(const uint64_t counter[2], const uint64_t key[2], uint64_t out[2]);
void threefry2x32_20(const uint32_t counter[2], const uint32_t key[2], uint32_t out[2]);
void threefry4x64_20(const uint64_t counter[4], const uint64_t key[4], uint64_t out[4]);

}  // namespace zyl
