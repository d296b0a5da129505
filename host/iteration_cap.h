// OSENV.ZYL_MAX_ITERATIONS=N caps every iteration count a step reads (burn-in, sampling, tuning
// draws and tuning phases, NUTS tuning) at N: the fuzz targets run whole steps with short chains
// whatever options an input gives. A step without it runs as written.
#pragma once
#include <cstdint>

namespace zyl {

// N, or 0 when the setting is not there (the host refuses a value it cannot read before any step).
int32_t iteration_cap();

// `count` at most `cap`; unchanged when cap is 0.
inline int32_t capped_count(int32_t count, int32_t cap) { return cap > 0 && count > cap ? cap : count; }

}  // namespace zyl
