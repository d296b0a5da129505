// The run's seed sequence, default seeds, RDRAND and the SYSRANDOM/SYSRANEND macro variables.
#pragma once
#include <cstdint>

#include "rng/fmix.h"

namespace zyl {

// One step of x <- 397204094 x mod (2^31 - 1); returns the new x / 2147483647.
double ranuni_step(int32_t* seed);

// Default seeds: vxbug.RNGSEED when set, else RDRAND, else the clock.
uint64_t seed_default64();       // at most 53 significant bits
[[nodiscard]] int32_t seed_default31();        // 31 bits; 0 is possible
[[nodiscard]] uint32_t seed_clock31();         // from the clock alone, 1..2^32-1

// Maps a requested seed into 1..largest (0 for no request: MissingValue or <= 0).
double seed_normalize(double requested, uint64_t largest);

// Whether the host reports RDRAND on this processor (asked afresh every time).
[[nodiscard]] int32_t rdrand_available();
// One RDRAND value; 0 when the instruction fails ten times running (callers then use the clock).
[[nodiscard]] uint32_t rdrand32();
uint64_t rdrand64();
inline constexpr int kRdrandTries = 10;

// The seed of one consumer's stream (a pass thread, a thread's work record, a covariance block
// sampler, ...), derived from the run's effective seed by a 64-bit mix of (base, kind, index): each
// consumer gets its own well-separated stream that a rerun with the same base repeats. The result lies
// in 1..2147483646, which every generator accepts unchanged.
inline constexpr uint64_t kSeedKindPassThread = 1;
inline constexpr uint64_t kSeedKindThreadWork = 2;
inline constexpr uint64_t kSeedKindCovBlock = 3;
int64_t seed_derive(int64_t base, uint64_t kind, uint64_t index);

// Mode 0 makes the run's seed usable (1..2^31-2), mode 1 also publishes SYSRANDOM, mode 2 publishes
// SYSRANEND with the seed as it stands.
void sysrandom_publish(int32_t* seed, int32_t mode);
// The host's macro-variable handle of the current session (NULL without a task).
void* session_macro_handle();

}  // namespace zyl
