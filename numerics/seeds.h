// The run's seed sequence, default seeds and the SYSRANDOM/SYSRANEND macro variables.
#pragma once
#include <cstdint>

namespace zyl {

// One step of x <- 397204094 x mod (2^31 - 1); returns the new x / 2147483647.
double ranuni_step(int32_t* seed);

}  // namespace zyl
