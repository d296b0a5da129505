/*
 * Creates the choice stream, draws uniform and gamma variates from it and derives the seeds of the
 * sampler's other streams. ch_rng_create lays out and initialises the record, then publishes its
 * seed and hashed seed as macro values. ch_rng_open_sampler_streams then takes one uniform from it
 * for the main stream and one for each thread stream, in that order, so the order of the calls
 * decides every later draw. The gamma constants are cached in the stream and recomputed when the
 * shape changes.
 */
#include "choice/random_stream.h"

#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pool_take.h"
#include "host/host_api.h"
#include "numerics/variates.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

constexpr uint32_t kStreamAllocFlags = 0x2006;
constexpr int32_t kMacroTextWidth = 20;

// Gamma cache slots of the stream (the positions of the generator library's gamma cache).
enum GammaCache { kShape, kChengD, kChengB, kChengH, kFraction, kFractionLess1, kFractionInverse, kThreshold };

void publish(const char* name, int32_t name_length, long long value) {
  char text[kMacroTextWidth + 1];
  host_format(text, sizeof text, "%20lld", value);
  host_set_macro_text(session_macro_handle(), name, name_length, text, kMacroTextWidth, 70, 0);
}

}  // namespace

uint32_t ch_rng_init(ChoiceRandomStream* s) {
  if (!s) return kStatusNullPointer;
  uint32_t status = rng_stream_init(s);
  // Methods with a native-precision uniform draw through it.
  if (s->method && s->method->slots.uniform_native) s->uniform = s->method->slots.uniform_native;
  return status;
}

ChoiceRandomStream* ch_rng_create(int64_t seed) {
  HostHeap* allocator = current_task()->task_allocator;
  auto* s = static_cast<ChoiceRandomStream*>(allocator->allocate(allocator, kChoiceStreamBytes, kStreamAllocFlags));
  if (!s) return nullptr;
  // Just kChoiceStreamBytes were allocated, so clearing sizeof *s would write past the block.
  std::memset(static_cast<void*>(s), 0, kChoiceStreamBytes);
  // These pointers lead into the record itself, so a bytewise copy of the stream would still use
  // the original's descriptor and state.
  s->method = &s->descriptor;
  s->state = s->generator_state;
  s->state_copies[0] = s->state_copies[1] = s->state;
  s->draws_per_call = 1;
  s->draw_buffer = nullptr;
  s->seed = static_cast<uint64_t>(seed);
  s->stream = 0;
  // A stream that could not be initialised is no stream: the caller fails as without memory.
  if (ch_rng_init(s) != 0 && !s->initialised) {
    ch_rng_destroy(s);
    return nullptr;
  }
  publish("SYSRANDOM", 9, static_cast<long long>(s->seed));
  // The hash is shown as the unsigned 32-bit value it is.
  publish("SYSRANEND", 9, static_cast<long long>(s->hashed_seed));
  return s;
}

void ch_rng_destroy(ChoiceRandomStream* s) {
  if (!s) return;
  HostHeap* allocator = current_task()->task_allocator;
  allocator->free(allocator, s, 0, 4);
}

double ch_rng_draw(ChoiceRandomStream* s) {
  if (!s->draw_buffer) return s->uniform(s->state);
  for (uint64_t i = 0; i < s->draws_per_call; ++i) s->draw_buffer[i] = s->uniform(s->state);
  return 0.0;
}

double ch_rng_gamma(double a, ChoiceRandomStream* s) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(a > 0.0) || !std::isfinite(a)) return missing_value();
  double* c = s->gamma_cache;
  auto u = [s] { return s->uniform(s->state); };
  // A freshly cleared cache holds shape 0, which no valid shape equals, so the first call computes
  // the constants.
  if (!(a == c[kShape])) {
    c[kShape] = a;
    if (a > 1.0) {
      // For a = 2.5 these become d = 0.5, b = 1.114 and h = 4.5.
      c[kChengD] = 1.0 / std::sqrt(2.0 * a - 1.0);
      c[kChengB] = a - 1.3862943611198906;
      c[kChengH] = 1.0 / c[kChengD] + a;
    } else {
      // Only shapes up to 1 use the integer part, so it always fits.
      s->gamma_count = static_cast<int32_t>(std::floor(a));
      double f = a - s->gamma_count;
      c[kFraction] = f;
      if (f != 0.0) {
        c[kFractionInverse] = 1.0 / f;
        c[kFractionLess1] = f - 1.0;
        c[kThreshold] = 0.5 / (0.606530659712633 * f + 0.5);
      }
    }
  }

  if (a > 1.0) {
    const double d = c[kChengD], b = c[kChengB], h = c[kChengH];
    for (;;) {
      double u1 = u(), u2 = u();
      double v = d * std::log(u1 / (1.0 - u1));
      double x = a * std::exp(v);
      if (std::log(u2 * u1 * u1) <= b - x + h * v) return x;
    }
  }

  double g = 0.0;
  const double f = c[kFraction];
  if (f != 0.0) {
    for (;;) {
      double u1 = u(), u2 = u(), u3 = u();
      if (u1 > c[kThreshold]) {
        g = 0.5 - std::log(u2);
        if (std::pow(2.0 * g, c[kFractionLess1]) >= u3) break;
      } else {
        g = 0.5 * std::pow(u2, c[kFractionInverse]);
        if (std::exp(-g) >= u3) break;
      }
    }
  }
  // The logarithm of a product of uniforms gives the sum of the exponentials; with a count of 0
  // the product stays 1 and adds nothing.
  double p = 1.0;
  for (int32_t i = 0; i < s->gamma_count; ++i) p *= u();
  return g - std::log(p);
}

int32_t ch_rng_seed_stream(RngStream* stream, ChoiceRandomStream* from) {
  std::memset(static_cast<void*>(stream), 0, sizeof *stream);
  // As u lies strictly between 0 and 1, the seed is a whole number from 0 to 2147483646.
  stream->requested_seed = std::floor(ch_rng_draw(from) * 2147483647.0);
  return rv_stream_setup(stream);
}

int32_t ch_rng_open_sampler_streams(MemoryPool* pool, int64_t seed, int32_t threads, SamplerStreams* out) {
  *out = SamplerStreams{};
  out->choice = ch_rng_create(seed);
  if (!out->choice) return STEP_NO_MEMORY;
  out->thread_count = threads > 0 ? threads : 1;
  out->main = pool_take<RngStream>(pool, 1);
  out->per_thread = pool_take<RngStream>(pool, out->thread_count);
  if (!out->main || !out->per_thread) return STEP_NO_MEMORY;
  // Main comes before the threads, so its seed and those of the first threads do not depend on how
  // many threads follow.
  if (ch_rng_seed_stream(out->main, out->choice) != 0) return STEP_SETUP_FAILED;
  for (int32_t i = 0; i < out->thread_count; ++i)
    if (ch_rng_seed_stream(&out->per_thread[i], out->choice) != 0) return STEP_SETUP_FAILED;
  return 0;
}

}  // namespace zyl
