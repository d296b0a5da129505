// An independent source of random numbers: method selection, seeding and stream set-up.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "rng/rng_method.h"
#include "rng/variate_table.h"

namespace zyl {

inline constexpr uint64_t kRngHeadMark = 123456789;
inline constexpr uint64_t kRngTailMark = 987654321;
inline constexpr int kRngStateAreaBytes = 2512;

// Stream flags.
inline constexpr uint64_t kRngNameWide = 0x1;        // the requested name is UTF-16
inline constexpr uint64_t kRngUsingNoted = 0x2;      // the note on the method in use was issued
inline constexpr uint64_t kRngNameRequested = 0x4;   // a method was requested by name

struct RngStream {
  uint64_t head_mark;
  char16_t wide_method_name[16];
  uint64_t seed;
  uint64_t stream;
  uint64_t substream;
  uint64_t flags;
  uint64_t draws_per_call;
  double* draw_buffer;
  int64_t fill_count;
  double* fill_output;
  uint32_t status;
  uint8_t initialised;
  int64_t state_bytes;
  void* state;
  void* state_copies[2];
  RngUniformFn uniform;
  RngMethod* method;
  HostLog* log;
  double beta_cache[10];
  double gamma_cache[8];
  int32_t gamma_count;
  double binomial_cache[6];
  int32_t binomial_trials;
  uint8_t binomial_flag;
  double poisson_cache[8];
  uint8_t normal_pair_flag;
  double normal_pair_value;
  uint64_t seed_used;
  uint32_t hashed_seed;
  uint64_t tail_mark;
  const void* requested_name;
  double requested_seed;
  double requested_stream;
  RngMethod descriptor;
  alignas(16) uint8_t generator_state[kRngStateAreaBytes];
  RandomVariateTable variates;
};

// Builds the named method into the descriptor (8-bit name, or UTF-16 when bit 0 of flags is set;
// a negative length means NUL-terminated). Unknown or unavailable methods give MTHYBRID and a status.
[[nodiscard]] uint32_t rng_select_method(const void* name, int64_t length, RngMethod* method, uint64_t flags);
// (Re)initialises a stream from its requests; returns its status.
[[nodiscard]] uint32_t rng_stream_init(RngStream* stream);
// Applies seed, substream and stream to the generator state and empties the variate caches.
uint32_t rng_apply_seed(RngStream* stream);
// 8-bit text to UTF-16 through the host's transcoding; returns the units written.
int64_t rng_name_to_utf16(const char* text, char16_t* destination, int64_t count);

// The host's transcoding slot (environment first, like every slot).
using EnvTranscodeFn = int32_t (*)(HostEnvironment* env, const char* source, int64_t count, char16_t* destination,
                                   int64_t capacity_bytes, int64_t* written_bytes);

}  // namespace zyl
