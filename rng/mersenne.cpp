/*
 * Supplies four Mersenne Twister generators, three on 32-bit words that differ in their seeding
 * and one on 64-bit words, and puts their functions into an RngMethod's slots. A draw tempers the
 * word at position and moves on; past the last word, regenerate first rewrites the whole array.
 * The seeders leave position at the word count, so the first draw after them regenerates. Stream
 * and substream numbers are hashed into the words already there, so seeding comes first. Seeding
 * and hashing both end with a check for all-zero words, a state the recurrence cannot leave.
 */
#include "rng/mersenne.h"

#include <cstring>

#include "rng/fmix.h"
#include "rng/rng_method.h"

namespace zyl {

namespace {

constexpr int kN32 = 624, kM32 = 397;
constexpr int kN64 = 312, kM64 = 156;
constexpr uint32_t kStreamTag = 15, kSubstreamTag = 255;
// The reference generators' own default seed; it replaces a seeding that left every word zero.
constexpr uint32_t kRepairSeed = 5489;

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The regeneration of all N words, the same for both word sizes: each word's upper bits joined
// with the next word's lower bits, shifted, and the matrix added on an odd result.
template <class State, class Word, int N, int M, Word Upper, Word Lower, Word Matrix>
void regenerate(State* st) {
  static constexpr Word mag[2] = {0, Matrix};
  Word* mt = st->w;
  int k = 0;
  for (; k < N - M; ++k) {
    const Word y = (mt[k] & Upper) | (mt[k + 1] & Lower);
    mt[k] = mt[k + M] ^ (y >> 1) ^ mag[y & 1];
  }
  // From here k + M would pass the end, so the index wraps back to words this pass has already
  // rewritten: with N = 624 and M = 397, k = 227 reads mt[0]. The update depends on running in
  // place and in rising order.
  for (; k < N - 1; ++k) {
    const Word y = (mt[k] & Upper) | (mt[k + 1] & Lower);
    mt[k] = mt[k + (M - N)] ^ (y >> 1) ^ mag[y & 1];
  }
  const Word y = (mt[N - 1] & Upper) | (mt[0] & Lower);
  mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag[y & 1];
  st->position = 0;
}

// A stream or substream number hashed into every word with the word's index and the tag, both word
// sizes alike; a state hashed to all zeros is repaired.
template <class State, class Word, int N, Word (*Hash)(const Word* key, Word seed), void (*Repair)(State*), uint32_t Tag>
void hash_words(void* state, Word v) {
  // The old word is the hash seed, so the result depends on the earlier seeding as well as on v,
  // and the index k gives equal words different keys. position stays as it was unless Repair
  // reseeds the state.
  State* st = static_cast<State*>(state);
  for (Word k = 0; k < N; ++k) {
    const Word key[3] = {k, Tag, v};
    st->w[k] = Hash(key, st->w[k]);
  }
  Repair(st);
}

// ---- 32-bit generator ----

void seed_1998(Mt32State* st, uint32_t s) {
  // The multiplier is odd, so trailing zero bits of s carry into each word: s = 0x80000000 fills
  // the array with 0x80000000, and s = 0 leaves it all zero for repair32 to replace.
  st->w[0] = s;
  for (int k = 1; k < kN32; ++k) st->w[k] = 69069u * st->w[k - 1];
  st->position = kN32;
}

void seed_2002(Mt32State* st, uint32_t s) {
  st->w[0] = s;
  // Adding k breaks the run of zeros that a zero seed would give: w[0] = 0 leads to w[1] = 1.
  for (int k = 1; k < kN32; ++k) st->w[k] = 1812433253u * (st->w[k - 1] ^ (st->w[k - 1] >> 30)) + static_cast<uint32_t>(k);
  st->position = kN32;
}

bool all_zero32(const Mt32State* st) {
  for (uint32_t w : st->w)
    if (w) return false;
  return true;
}

// An all-zero state only ever tempers to 0; give it the reference generator's default state.
void repair32(Mt32State* st) {
  if (all_zero32(st)) seed_2002(st, kRepairSeed);
}

constexpr auto regenerate32 = &regenerate<Mt32State, uint32_t, kN32, kM32, 0x80000000u, 0x7FFFFFFFu, 0x9908B0DFu>;

struct Mt32 {
  static uint32_t next32(void* state) {
    Mt32State* st = static_cast<Mt32State*>(state);
    int regenerations = 0;
    for (;;) {
      if (static_cast<uint32_t>(st->position) > 623u) {
        // Two regenerations without a non-zero output only happen to an all-zero state.
        if (++regenerations > 2) repair32(st);
        regenerate32(st);
      }
      uint32_t y = st->w[st->position++];
      y ^= y >> 11;
      y ^= (y << 7) & 0x9D2C5680u;
      y ^= (y << 15) & 0xEFC60000u;
      y ^= y >> 18;
      // A zero output is skipped and the next word drawn, so callers get 1 to 2^32 - 1 and one
      // draw may use up several words.
      if (y) return y;
    }
  }
};

// ---- 64-bit generator ----

void seed_64(Mt64State* st, uint64_t v) {
  st->w[0] = v;
  for (int k = 1; k < kN64; ++k)
    st->w[k] = 6364136223846793005ull * (st->w[k - 1] ^ (st->w[k - 1] >> 62)) + static_cast<uint64_t>(k);
  st->position = kN64;
}

void repair64(Mt64State* st) {
  for (uint64_t w : st->w)
    if (w) return;
  seed_64(st, kRepairSeed);
}

constexpr auto regenerate64 =
    &regenerate<Mt64State, uint64_t, kN64, kM64, 0xFFFFFFFF80000000ull, 0x7FFFFFFFull, 0xB5026F5AA96619E9ull>;

struct Mt64 {
  // Unlike the 32-bit draw, zero is a valid result here and each call uses exactly one word.
  static uint64_t next64(void* state) {
    Mt64State* st = static_cast<Mt64State*>(state);
    if (static_cast<uint32_t>(st->position) > 311u) regenerate64(st);
    uint64_t x = st->w[st->position++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    x ^= x >> 43;
    return x;
  }
  static uint32_t next32(void* state) { return static_cast<uint32_t>(next64(state) >> 32); }
};

// ---- 32-bit methods: seeding ----

enum class Seeding { k1998, k2002, kHybrid };

template <Seeding S> void seed32(void* state, uint32_t s) {
  Mt32State* st = static_cast<Mt32State*>(state);
  // The hybrid sends a seed whose low 13 bits are zero to the 2002 rule, since the 1998
  // multiplication would keep those bits zero in each word: 8192 goes to seed_2002, 8193 to
  // seed_1998.
  if (S == Seeding::k1998 || (S == Seeding::kHybrid && (s & 0x1FFFu) != 0)) seed_1998(st, s);
  else seed_2002(st, s);
  repair32(st);
}

// ---- 32-bit methods: streams ----

uint32_t murmur32_key(const uint32_t* key, uint32_t seed) { return rng_murmur3_32(key, 12, seed); }
using Streams32 = RngWordStreams<uint32_t, &hash_words<Mt32State, uint32_t, kN32, &murmur32_key, &repair32, kStreamTag>>;
using Substreams32 =
    RngWordStreams<uint32_t, &hash_words<Mt32State, uint32_t, kN32, &murmur32_key, &repair32, kSubstreamTag>>;

// The first draw is stored before the second is made, which fixes it as the high half; in a single
// expression the order of the two calls would be open. Neither half is ever zero.
uint64_t mt32_next_u64(void* state) {
  uint64_t hi = Mt32::next32(state);
  return (hi << 32) | Mt32::next32(state);
}
uint32_t mt32_next_u32(void* state) { return Mt32::next32(state); }
double mt32_uniform_native(void* state) {
  constexpr uint64_t bits = 0x3DEFFFFFFFFFFFFFull;  // the largest double below 2^-32
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return Mt32::next32(state) * scale;
}
double rng_mt1998_uniform(void* state) { return Mt32::next32(state) * rngconv::kP32; }
double rng_mt32_uniform(void* state) { return Mt32::next32(state) * rngconv::kP32; }
double rng_mthybrid_uniform(void* state) { return Mt32::next32(state) * rngconv::kP32; }

// 625 words of 4 bytes match the 2,500-byte state with its position; the 64-bit form passes 312
// words, or 2,496 bytes, which leaves position out.
void dump32_32(void* state, int64_t count) { rng_dump_words32(state, count, 625); }
void dump32_64(void* state, int64_t count) { rng_dump_words64(state, count, 312); }

int64_t size_mt1998() { return rng_note_state_size("MT1998", 2500); }
int64_t size_mt32() { return rng_note_state_size("MT32", 2500); }
int64_t size_mthybrid() { return rng_note_state_size("MTHYBRID", 2500); }

template <Seeding S>
void build32(RngMethod* m, const char* name, const char* description, RngStateSizeFn size, RngUniformFn uniform) {
  rng_build_begin(m, name, description, 0x28AF, 2496, 32, kRngMax32, kRngMax32);
  RngSlots& s = m->slots;
  rng_fill_word_slots<RngSeed32<&seed32<S>>, Streams32, Substreams32>(
      s, {size, &dump32_32, &dump32_64, &rng_mt_seed_bytes, &mt32_next_u32, &mt32_next_u64});
  s.uniform = uniform;
  s.uniform_native = &mt32_uniform_native;
  rngconv::fill_u32<Mt32>(s);
  // These two lines follow the fill calls so that the method's own uniform stays in u32_open and
  // uniform_low copies the u32_low in place by then.
  s.u32_open = uniform;
  s.uniform_low = s.u32_low;
}

// ---- MT64 ----

uint64_t murmur64_key(const uint64_t* key, uint64_t seed) { return rng_murmur3_x64_words(key, 3, seed); }

void seed64(void* state, uint64_t v) {
  Mt64State* st = static_cast<Mt64State*>(state);
  seed_64(st, v);
  repair64(st);
}

using Seeds64 = RngSeed64<&seed64>;
using Streams64 = RngWordStreams<uint64_t, &hash_words<Mt64State, uint64_t, kN64, &murmur64_key, &repair64, kStreamTag>>;
using Substreams64 =
    RngWordStreams<uint64_t, &hash_words<Mt64State, uint64_t, kN64, &murmur64_key, &repair64, kSubstreamTag>>;
uint32_t mt64_next_u32(void* state) { return Mt64::next32(state); }
uint64_t rng_mt64_next_u64(void* state) { return Mt64::next64(state); }
void mt64_dump32(void* state, int64_t count) { rng_dump_words32(state, count, 626); }
void mt64_dump64(void* state, int64_t count) { rng_dump_words64(state, count, 313); }
int64_t size_mt64() { return rng_note_state_size("MT64", 2504); }

}  // namespace

uint32_t rng_murmur3_32(const void* key, int64_t length, uint32_t seed) {
  const uint8_t* data = static_cast<const uint8_t*>(key);
  const int64_t blocks = length / 4;
  constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  uint32_t h1 = seed;
  for (int64_t i = 0; i < blocks; ++i) {
    uint32_t k1;
    std::memcpy(&k1, data + 4 * i, 4);
    k1 *= c1;
    k1 = rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl32(h1, 13);
    h1 = h1 * 5 + 0xE6546B64u;
  }
  const uint8_t* tail = data + 4 * blocks;
  uint32_t k1 = 0;
  // Up to three bytes are left after the blocks: a length of 7 takes one block and then enters at
  // case 3 for bytes 6, 5 and 4. The 12-byte stream keys have no tail.
  switch (length & 3) {
    case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }
  h1 ^= static_cast<uint32_t>(length);
  return fmix32(h1);
}

uint64_t rng_murmur3_x64_words(const uint64_t* words, int64_t count, uint64_t seed) {
  constexpr uint64_t c1 = 0x87C37B91114253D5ull, c2 = 0x4CF5AD432745937Full;
  uint64_t h1 = seed, h2 = seed;
  const uint64_t pad = fmix64(seed);
  for (int64_t i = 0; i < count; i += 2) {
    uint64_t k1 = words[i];
    uint64_t k2 = i + 1 < count ? words[i + 1] : pad;
    k1 *= c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52DCE729;
    k2 *= c2;
    k2 = rotl64(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = rotl64(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495AB5;
  }
  // The padding word counts towards the length: the three-word stream keys give 8 * (3 + 1) = 32
  // bytes.
  const uint64_t length = 8 * static_cast<uint64_t>(count + (count & 1));
  h1 ^= length;
  h2 ^= length;
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  return h1 ^ h2;
}

int32_t rng_mt_seed_bytes(void* state, const uint8_t* bytes, int64_t length, uint32_t mode) {
  int32_t r = rng_words_seed_bytes(state, 312, bytes, length, mode);
  // The words of both state layouts cover the same 2,496 bytes; zero bytes would leave them stuck.
  bool zero = true;
  const uint8_t* b = static_cast<const uint8_t*>(state);
  // The scan stops short of position, so a non-zero position cannot hide words that are all zero.
  for (int i = 0; i < 2496 && zero; ++i) zero = b[i] == 0;
  if (zero) {
    // Both layouts repair to a non-zero first word, as the reference's array seeding does.
    uint32_t msb = 0x80000000u;
    // When regenerate starts, it takes only the top bit of a 32-bit w[0], so a value in the lower
    // 31 bits would be masked off. In the 64-bit layout on a little-endian machine the same bytes
    // set bit 31, the lowest bit of the upper mask.
    std::memcpy(static_cast<uint8_t*>(state), &msb, 4);
  }
  return r;
}

void rng_build_mt1998(RngMethod* m, uint64_t) {
  build32<Seeding::k1998>(m, "MT1998", "1998 32-bit Mersenne Twister", &size_mt1998, &rng_mt1998_uniform);
}
void rng_build_mt32(RngMethod* m, uint64_t) {
  build32<Seeding::k2002>(m, "MT32", "2002 32-bit Mersenne Twister", &size_mt32, &rng_mt32_uniform);
}
void rng_build_mthybrid(RngMethod* m, uint64_t) {
  build32<Seeding::kHybrid>(m, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", &size_mthybrid,
                            &rng_mthybrid_uniform);
}

void rng_build_mt64(RngMethod* m, uint64_t) {
  rng_build_begin(m, "MT64", "64-bit Mersenne Twister", 0x1157, 2496, 64, kRngMax64, kRngMax64);
  RngSlots& s = m->slots;
  rng_fill_word_slots<Seeds64, Streams64, Substreams64>(
      s, {&size_mt64, &mt64_dump32, &mt64_dump64, &rng_mt_seed_bytes, &mt64_next_u32, &rng_mt64_next_u64});
  rngconv::fill_u64<Mt64>(s);
  // Both lines copy slots, so they have to follow the calls that fill them.
  s.uniform = s.u64_open;
  s.uniform_low = s.uniform_default;
}

}  // namespace zyl
