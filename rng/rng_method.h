// The generator method descriptor, its 36 operation slots and the shared raw-output conversions.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rng/seeds.h"

namespace zyl {

using RngStateSizeFn = int64_t (*)();
using RngDumpFn = void (*)(void* state, int64_t count);
using RngSeedBytesFn = int32_t (*)(void* state, const uint8_t* bytes, int64_t length, uint32_t mode);
using RngValueU32Fn = int32_t (*)(void* state, uint32_t value);
using RngValueU64Fn = int32_t (*)(void* state, uint64_t value);
using RngValueDoubleFn = int32_t (*)(void* state, double value);
using RngSeekU32Fn = void (*)(void* state, uint32_t position);
using RngSeekU64Fn = void (*)(void* state, uint64_t position);
using RngNextU32Fn = uint32_t (*)(void* state);
using RngNextU64Fn = uint64_t (*)(void* state);
using RngUniformFn = double (*)(void* state);

struct RngSlots {
  RngStateSizeFn state_size;      // 0
  RngDumpFn dump_state32;         // 1
  RngDumpFn dump_state64;         // 2
  RngSeedBytesFn seed_bytes;      // 3
  RngValueU32Fn seed_u32;         // 4
  RngValueU64Fn seed_u64;         // 5
  RngValueDoubleFn seed_double;   // 6
  RngValueU32Fn stream_u32;       // 7
  RngValueU64Fn stream_u64;       // 8
  RngValueDoubleFn stream_double; // 9
  RngValueU32Fn substream_u32;    // 10
  RngValueU64Fn substream_u64;    // 11
  RngSeekU32Fn seek_u32;          // 12
  RngSeekU64Fn seek_u64;          // 13
  RngNextU32Fn next_u32;          // 14
  RngNextU64Fn next_u64;          // 15
  RngUniformFn uniform;           // 16
  RngUniformFn uniform_native;    // 17
  RngUniformFn uniform_low;       // 18
  void* slot19;                   // 19, never filled
  RngUniformFn u32_open;          // 20
  RngUniformFn u32_mid;           // 21
  RngUniformFn u32_high;          // 22
  RngUniformFn u32_low;           // 23
  RngUniformFn u32_closed;        // 24
  RngUniformFn u53_open;          // 25
  RngUniformFn u53_odd;           // 26
  RngUniformFn u53_high;          // 27
  RngUniformFn u53_low;           // 28
  RngUniformFn u53_closed;        // 29
  RngUniformFn u64_open;          // 30
  RngUniformFn u64_odd;           // 31
  RngUniformFn u64_high;          // 32
  RngUniformFn u64_low;           // 33
  RngUniformFn uniform_default;   // 34
  RngUniformFn uniform_full;      // 35
};
static_assert(sizeof(RngSlots) == 36 * sizeof(void*));
static_assert(offsetof(RngSlots, uniform) == 16 * sizeof(void*));
static_assert(offsetof(RngSlots, uniform_full) == 35 * sizeof(void*));

struct RngMethod {
  int32_t name_capacity;         // 16
  int32_t description_capacity;  // 64
  char name[16];
  char description[64];
  char16_t wide_name[16];
  uint64_t state_bytes;
  int32_t state_bits;
  int32_t output_bits;
  uint32_t flags;
  uint64_t largest_seed;
  uint64_t largest_stream;
  RngSlots slots;
};

// Descriptor flags.
inline constexpr uint32_t kRngHasDescription = 0x1;
inline constexpr uint32_t kRngHasState = 0x2;
inline constexpr uint32_t kRngSeedsFromBytes = 0x4;
inline constexpr uint32_t kRngSeed32 = 0x8;
inline constexpr uint32_t kRngSeed64 = 0x10;
inline constexpr uint32_t kRngStream32 = 0x20;
inline constexpr uint32_t kRngStream64 = 0x40;
inline constexpr uint32_t kRngSubstream32 = 0x80;
inline constexpr uint32_t kRngSubstream64 = 0x100;
inline constexpr uint32_t kRngSeek32 = 0x200;
inline constexpr uint32_t kRngSeek64 = 0x400;
inline constexpr uint32_t kRngNative32 = 0x800;
inline constexpr uint32_t kRngNative64 = 0x1000;
inline constexpr uint32_t kRngFlag2000 = 0x2000;

inline constexpr uint64_t kRngMax32 = 0xFFFFFFFFull;
inline constexpr uint64_t kRngMax64 = ~0ull;

// Builders: each clears the descriptor and fills it for its method; the flag word is not used.
using RngBuilder = void (*)(RngMethod* method, uint64_t flags);
void rng_build_xor64(RngMethod* m, uint64_t flags);
void rng_build_xor128(RngMethod* m, uint64_t flags);
void rng_build_xor1024(RngMethod* m, uint64_t flags);
void rng_build_xor4096(RngMethod* m, uint64_t flags);
void rng_build_xorgens(RngMethod* m, uint64_t flags);
void rng_build_fry2x64(RngMethod* m, uint64_t flags);
void rng_build_fry2x32(RngMethod* m, uint64_t flags);
void rng_build_fry4x64(RngMethod* m, uint64_t flags);
void rng_build_rdrand(RngMethod* m, uint64_t flags);
void rng_build_subkey32(RngMethod* m, uint64_t flags);
void rng_build_subkey64(RngMethod* m, uint64_t flags);
void rng_build_ranuni(RngMethod* m, uint64_t flags);
void rng_build_pcg64i(RngMethod* m, uint64_t flags);
void rng_build_pcg32i(RngMethod* m, uint64_t flags);
void rng_build_mh3(RngMethod* m, uint64_t flags);
void rng_build_mt64(RngMethod* m, uint64_t flags);
void rng_build_mt1998(RngMethod* m, uint64_t flags);
void rng_build_mt32(RngMethod* m, uint64_t flags);
void rng_build_mthybrid(RngMethod* m, uint64_t flags);

// The builder steps every method shares: clear, header, names, description note, sizes.
void rng_build_begin(RngMethod* m, const char* name, const char* description, uint32_t flags,
                     uint64_t state_bytes, int32_t output_bits, uint64_t largest_seed, uint64_t largest_stream);
// The state-size note every method's state_size slot issues.
int64_t rng_note_state_size(const char* name, int64_t bytes);

// Operations of methods without the slot's service.
[[nodiscard]] int32_t rng_return_zero(void* state, uint32_t value);
[[nodiscard]] int32_t rng_return_zero(void* state, uint64_t value);
[[nodiscard]] int32_t rng_return_zero(void* state, double value);
// Methods without streams and substreams accept any request and ignore it.
void rng_slots_without_streams(RngSlots& s);
// The own operations of a method seeded from one number, without streams or seeking.
struct RngSeededOps {
  RngStateSizeFn state_size;
  RngDumpFn dump_state32;
  RngDumpFn dump_state64;
  RngSeedBytesFn seed_bytes;
  RngValueU32Fn seed_u32;
  RngValueU64Fn seed_u64;
  RngValueDoubleFn seed_double;
  RngNextU32Fn next_u32;
  RngNextU64Fn next_u64;
};
// Fills slots 0-15 of such a method; the stream slots accept and ignore, the seek slots stay empty.
void rng_fill_seeded_slots(RngSlots& s, const RngSeededOps& ops);
void rng_dump_nothing(void* state, int64_t count);
[[nodiscard]] int32_t rng_seed_bytes_nothing(void* state, const uint8_t* bytes, int64_t length, uint32_t mode);
// seed_bytes of methods that cannot take a byte string: 0 for length <= 0, else -1.
[[nodiscard]] int32_t rng_seed_bytes_refused(void* state, const uint8_t* bytes, int64_t length, uint32_t mode);

// Prints the first min(count, limit) words of a state, four to a line, on the environment's log.
void rng_dump_words32(const void* state, int64_t count, int64_t limit);
void rng_dump_words64(const void* state, int64_t count, int64_t limit);

// The byte-seeding rule of states made of 64-bit words (words little-endian, W words); result 0..4.
[[nodiscard]] int32_t rng_words_seed_bytes(void* words, int64_t word_count, const uint8_t* bytes, int64_t length, uint32_t mode);
// The same rule for one 32-bit word.
[[nodiscard]] int32_t rng_word32_seed_bytes(void* word, const uint8_t* bytes, int64_t length, uint32_t mode);

// Seeds given as doubles: MissingValue or <= 0 gives a default seed, anything else is mapped into range.
uint64_t rng_seed64_from_double(double seed);
[[nodiscard]] uint32_t rng_seed32_from_double(double seed);
// Stream numbers given as doubles, reduced modulo 2^64 (2^32) to a two's-complement word.
uint64_t rng_stream64_from_double(double value);
[[nodiscard]] uint32_t rng_stream32_from_double(double value);
[[nodiscard]] bool rng_is_zero_or_missing(double value);

// Seed slots of a method seeded from one 64-bit word: 0 takes the default seed, doubles are mapped.
template <void (*Seed)(void*, uint64_t)> struct RngSeed64 {
  [[nodiscard]] static int32_t u32(void* state, uint32_t v) {
    Seed(state, v ? v : seed_default64());
    return 1;
  }
  [[nodiscard]] static int32_t u64(void* state, uint64_t v) {
    Seed(state, v ? v : seed_default64());
    return 2;
  }
  [[nodiscard]] static int32_t from_double(void* state, double d) {
    Seed(state, rng_seed64_from_double(d));
    return 1;
  }
};

// Seed slots of a method seeded from one 32-bit word: 0 takes the default seed, a 64-bit seed is
// folded to 32 bits, doubles are mapped.
template <void (*Seed)(void*, uint32_t)> struct RngSeed32 {
  [[nodiscard]] static int32_t u32(void* state, uint32_t v) {
    Seed(state, v ? v : static_cast<uint32_t>(seed_default31()));
    return 2;
  }
  [[nodiscard]] static int32_t u64(void* state, uint64_t v) {
    Seed(state, v ? static_cast<uint32_t>(v ^ (v >> 32)) : static_cast<uint32_t>(seed_default31()));
    return 1;
  }
  [[nodiscard]] static int32_t from_double(void* state, double d) {
    Seed(state, rng_seed32_from_double(d));
    return 1;
  }
};

// Stream and substream slots of a method whose stream number is one Word (32 or 64 bits), applied
// by Apply. A stream number of 0 (or a double that is 0 or missing) is refused with 0; a
// substream number of 0 changes nothing. A 32-bit method takes a 64-bit number's low word; when
// that word (or a double's) is 0 it changes nothing, unless ApplyZero: then Apply gets the 0.
// A number of the method's own width answers 2, the other 1.
template <class Word, void (*Apply)(void*, Word), bool ApplyZero = false> struct RngWordStreams {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
  static constexpr int32_t kFrom32 = sizeof(Word) == 4 ? 2 : 1;
  static constexpr int32_t kFrom64 = sizeof(Word) == 8 ? 2 : 1;
  [[nodiscard]] static int32_t u32(void* state, uint32_t v) {
    if (!v) return 0;
    Apply(state, static_cast<Word>(v));
    return kFrom32;
  }
  [[nodiscard]] static int32_t u64(void* state, uint64_t v) {
    if (!v) return 0;
    if (const Word k = static_cast<Word>(v); k || ApplyZero) Apply(state, k);
    return kFrom64;
  }
  [[nodiscard]] static int32_t from_double(void* state, double d) {
    if (rng_is_zero_or_missing(d)) return 0;
    Word k;
    if constexpr (sizeof(Word) == 4)
      k = rng_stream32_from_double(d);
    else
      k = rng_stream64_from_double(d);
    if (k || ApplyZero) Apply(state, k);
    return 1;
  }
  [[nodiscard]] static int32_t sub_u32(void* state, uint32_t v) {
    if (v) Apply(state, static_cast<Word>(v));
    return kFrom32;
  }
  [[nodiscard]] static int32_t sub_u64(void* state, uint64_t v) {
    if (const Word k = static_cast<Word>(v)) Apply(state, k);
    return kFrom64;
  }
};

// The seed slots from a seed form (RngSeed32, RngSeed64), the stream or substream slots from an
// RngWordStreams form.
template <class Seeds> void rng_fill_seed_slots(RngSlots& s) {
  s.seed_u32 = &Seeds::u32;
  s.seed_u64 = &Seeds::u64;
  s.seed_double = &Seeds::from_double;
}
template <class Streams> void rng_fill_stream_slots(RngSlots& s) {
  s.stream_u32 = &Streams::u32;
  s.stream_u64 = &Streams::u64;
  s.stream_double = &Streams::from_double;
}
template <class Substreams> void rng_fill_substream_slots(RngSlots& s) {
  s.substream_u32 = &Substreams::sub_u32;
  s.substream_u64 = &Substreams::sub_u64;
}

// The own operations of a method with streams, for rng_fill_word_slots.
struct RngWordOps {
  RngStateSizeFn state_size;
  RngDumpFn dump_state32;
  RngDumpFn dump_state64;
  RngSeedBytesFn seed_bytes;
  RngNextU32Fn next_u32;
  RngNextU64Fn next_u64;
};
// Fills slots 0-11, 14 and 15 of such a method from its operations and its seed, stream and
// substream forms; without a substream form (void) substreams are refused with 0.
template <class Seeds, class Streams, class Substreams = void>
void rng_fill_word_slots(RngSlots& s, const RngWordOps& ops) {
  s.state_size = ops.state_size;
  s.dump_state32 = ops.dump_state32;
  s.dump_state64 = ops.dump_state64;
  s.seed_bytes = ops.seed_bytes;
  rng_fill_seed_slots<Seeds>(s);
  rng_fill_stream_slots<Streams>(s);
  if constexpr (std::is_void_v<Substreams>) {
    s.substream_u32 = &rng_return_zero;
    s.substream_u64 = &rng_return_zero;
  } else {
    rng_fill_substream_slots<Substreams>(s);
  }
  s.next_u32 = ops.next_u32;
  s.next_u64 = ops.next_u64;
}

// Conversions of raw output to doubles. G supplies the method's step as static next32 or next64.
namespace rngconv {

inline constexpr double kP53 = 0x1p-53;
inline constexpr double kP64 = 0x1p-64;
inline constexpr int kOpenDraws = 99;
inline constexpr uint64_t kRoundsToOne = ~0ull - 1023;  // u64 values from here on round to 1.0

// The nearest double to x without the compiler's branch on the top bit: both halves convert
// exactly and the one addition rounds the sum as a direct conversion would.
inline double u64_to_double(uint64_t x) {
  const double high = static_cast<double>(static_cast<int64_t>(x >> 32)) * 0x1p32;
  return high + static_cast<double>(static_cast<int64_t>(x & 0xFFFFFFFFull));
}
// Values below 2^63 convert through the signed instruction.
inline double small_u64_to_double(uint64_t x) { return static_cast<double>(static_cast<int64_t>(x)); }

// The 32-bit family scales an output of Bits bits (32, or 31 for RANUNI's state) by 2^-Bits.
template <int Bits> inline constexpr double kScale = Bits == 32 ? 0x1p-32 : 0x1p-31;
inline constexpr double kP32 = kScale<32>;

template <class G, int Bits = 32> double u32_open(void* s) {
  for (int i = 0; i < kOpenDraws; ++i)
    if (uint32_t x = G::next32(s)) return x * kScale<Bits>;
  return 0.0;
}
template <class G, int Bits = 32> double u32_mid(void* s) { return (G::next32(s) + 0.5) * kScale<Bits>; }
template <class G, int Bits = 32> double u32_high(void* s) {
  return (static_cast<double>(G::next32(s)) + 1.0) * kScale<Bits>;
}
template <class G, int Bits = 32> double u32_low(void* s) { return G::next32(s) * kScale<Bits>; }
template <class G, int Bits = 32> double u32_closed(void* s) {
  uint32_t x = G::next32(s);
  return (static_cast<double>(x & ~1u) + 2.0 * (x & 1u)) * kScale<Bits>;
}

template <class G> double u53_open(void* s) {
  for (int i = 0; i < kOpenDraws; ++i)
    if (uint64_t a = G::next64(s) >> 11) return small_u64_to_double(a) * kP53;
  return 0.0;
}
template <class G> double u53_odd(void* s) { return small_u64_to_double((G::next64(s) >> 11) | 1) * kP53; }
template <class G> double u53_high(void* s) { return small_u64_to_double((G::next64(s) >> 11) + 1) * kP53; }
template <class G> double u53_low(void* s) { return small_u64_to_double(G::next64(s) >> 11) * kP53; }
template <class G> double u53_closed(void* s) {
  uint64_t a = G::next64(s) >> 11;
  return small_u64_to_double((a & ~1ull) + 2 * (a & 1)) * kP53;
}

// Open 64-bit form: zeros and values that round to 1.0 are drawn again. The redraws are bounded like
// those of the other open forms so that a stuck generator cannot hang its caller.
template <class G> double u64_open(void* s) {
  for (int i = 0; i < kOpenDraws; ++i) {
    uint64_t x = G::next64(s);
    if (x != 0 && x < kRoundsToOne) return u64_to_double(x) * kP64;
  }
  return 0.0;
}
template <class G> double u64_odd(void* s) {
  const uint64_t y = G::next64(s) | 1;
  return u64_to_double(y >= kRoundsToOne ? y << 54 : y) * kP64;
}
// x + 1 wraps to 0 only for 2^64 - 1, whose result is 1.0.
template <class G> double u64_high(void* s) {
  const uint64_t x = G::next64(s);
  return u64_to_double(x + 1) * kP64 + (x == ~0ull ? 1.0 : 0.0);
}
template <class G> double u64_low(void* s) {
  const uint64_t y = G::next64(s);
  return u64_to_double(y >= kRoundsToOne ? y << 54 : y) * kP64;
}
template <class G> double uniform_default(void* s) { return u64_to_double(G::next64(s)) * kP64; }
template <class G> double uniform_full(void* s) {
  int e = -64;
  uint64_t x = G::next64(s);
  while (x == 0) {
    e -= 64;
    if (e < -1074) return 0.0;
    x = G::next64(s);
  }
  int k = __builtin_clzll(x);
  if (k > 0) {
    uint64_t y = G::next64(s);
    x = (x << k) | (y >> (64 - k));
    e -= k;
  }
  // The sticky low bit makes the one rounding to 53 bits correct. While the result stays normal the
  // scaling is an exact product with 2^e, built from its exponent field; below, ldexp rounds it
  // onto the subnormal grid.
  const double v = u64_to_double(x | 1);
  if (e < -1022 - 63) return std::ldexp(v, e);
  return v * std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

// Fills the 32-bit conversion slots (20-24) from a generator with next32 of Bits bits.
template <class G, int Bits = 32> void fill_u32(RngSlots& s) {
  s.u32_open = &u32_open<G, Bits>;
  s.u32_mid = &u32_mid<G, Bits>;
  s.u32_high = &u32_high<G, Bits>;
  s.u32_low = &u32_low<G, Bits>;
  s.u32_closed = &u32_closed<G, Bits>;
}
// Fills the 53-bit and 64-bit conversion slots (25-35) from a generator with next64.
template <class G> void fill_u64(RngSlots& s) {
  s.u53_open = &u53_open<G>;
  s.u53_odd = &u53_odd<G>;
  s.u53_high = &u53_high<G>;
  s.u53_low = &u53_low<G>;
  s.u53_closed = &u53_closed<G>;
  s.u64_open = &u64_open<G>;
  s.u64_odd = &u64_odd<G>;
  s.u64_high = &u64_high<G>;
  s.u64_low = &u64_low<G>;
  s.uniform_default = &uniform_default<G>;
  s.uniform_full = &uniform_full<G>;
}

}  // namespace rngconv

}  // namespace zyl
