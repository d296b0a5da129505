// The choice procedure's own random stream: an RngStream of the generator library without its
// variate table. It publishes SYSRANDOM and SYSRANEND, seeds the samplers' streams and draws the
// gamma variates of the Wishart draw.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"
#include "rng/rng_stream.h"

namespace zyl {

// The stream shares the generator library's record up to and including the generator state; the
// variate table behind it is neither allocated nor touched, so every generator routine serves it.
using ChoiceRandomStream = RngStream;
inline constexpr size_t kChoiceStreamBytes = offsetof(RngStream, variates);

// A new stream (task allocator) seeded with `seed`, initialised, with SYSRANDOM and SYSRANEND
// published; NULL when no memory is left.
ChoiceRandomStream* ch_rng_create(int64_t seed);
// Initialises the stream from its fields; returns the first RNG status met.
[[nodiscard]] uint32_t ch_rng_init(ChoiceRandomStream* stream);
// One uniform draw in (0, 1); with a draw buffer, fills draws_per_call draws and returns 0.
double ch_rng_draw(ChoiceRandomStream* stream);
// A standard gamma variate of the shape (Cheng's GB above 1, a two-piece rejection below);
// MissingValue for a shape that is not a positive finite number.
double ch_rng_gamma(double shape, ChoiceRandomStream* stream);
// Sets up a sampler's stream (zeroed first) with the seed floor(u 2147483647) of the next uniform
// u of the choice stream; rv_stream_setup's status.
[[nodiscard]] int32_t ch_rng_seed_stream(RngStream* stream, ChoiceRandomStream* from);
// The streams of a sampler, in their seeding order: the choice stream (task allocator) from
// `seed`, then the main stream and one stream per thread (pool blocks), each seeded by
// ch_rng_seed_stream. 0, STEP_NO_MEMORY or STEP_SETUP_FAILED; the choice stream is set whenever it
// was made, for the caller to destroy.
struct SamplerStreams {
  ChoiceRandomStream* choice;
  RngStream* main;
  RngStream* per_thread;
  int32_t thread_count;
};
[[nodiscard]] int32_t ch_rng_open_sampler_streams(MemoryPool* pool, int64_t seed, int32_t threads, SamplerStreams* out);
// Gives a stream made by ch_rng_create back to the task allocator.
void ch_rng_destroy(ChoiceRandomStream* stream);

}  // namespace zyl
