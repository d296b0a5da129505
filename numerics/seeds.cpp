/*
 * Advances the caller's seed in place, using integer arithmetic until the final scaling.
 */
#include "numerics/seeds.h"

namespace zyl {

double ranuni_step(int32_t* seed) {
  constexpr uint64_t kModulus = 0x7FFFFFFFu;
  uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(*seed)) * 397204094u;
  // 2^31 leaves remainder 1, so the high bits add onto the low.
  uint64_t r = (p & kModulus) + (p >> 31);
  if (r >= kModulus) r -= kModulus;
  *seed = static_cast<int32_t>(r);
  return static_cast<double>(r) / 2147483647.0;
}

}  // namespace zyl
