// What the variate sources share: the uniform draw, the rejection bound and the gamma core.
#pragma once
#include <cstdint>

#include "rng/rng_stream.h"

namespace zyl::rv {

// One uniform of the stream, in (0, 1) while the generator works.
inline double uniform(RngStream* s) { return s->uniform(s->state); }

// Rejection and counting loops give up after this many rounds and answer MissingValue, so that a
// stuck generator cannot hang its caller; a working one never gets near it.
inline constexpr int32_t kTryLimit = 1 << 20;

// A standard gamma draw for a shape already known to be finite and >= 0 (MissingValue only when
// the rejection bound is hit). Shares the stream's gamma cache.
double gamma_draw(RngStream* s, double shape);

}  // namespace zyl::rv
