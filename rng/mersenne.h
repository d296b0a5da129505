// Mersenne Twister states and the MurmurHash3 forms their streams are hashed with.
#pragma once
#include <cstdint>

namespace zyl {

struct Mt32State {
  uint32_t w[624];
  int32_t position;  // next word to temper; above 623: regenerate first
};
static_assert(sizeof(Mt32State) == 2500);

struct Mt64State {
  uint64_t w[312];
  int32_t position;
  int32_t unused;
};
static_assert(sizeof(Mt64State) == 2504);

// MurmurHash3_x86_32.
uint32_t rng_murmur3_32(const void* key, int64_t length, uint32_t seed);
// MurmurHash3_x64_128 over 64-bit words taken as its blocks (an odd count padded with fmix64(seed)),
// folded to h1 XOR h2.
uint64_t rng_murmur3_x64_words(const uint64_t* words, int64_t count, uint64_t seed);

[[nodiscard]] int32_t rng_mt_seed_bytes(void* state, const uint8_t* bytes, int64_t length, uint32_t mode);

}  // namespace zyl
