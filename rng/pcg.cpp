// PCG64I and PCG32I: linear congruential states with the RXS-M-XS output permutation.
#include "rng/rng_method.h"

namespace zyl {

namespace {

// Laid over the caller's raw state, so the layout must agree with the sizes p64_size and p32_size
// report and with the word limits given to the dumps: 16 bytes are four 32-bit or two 64-bit
// words.
template <class Word>
struct PcgState {
  Word s;
  // Must stay odd: both multipliers are 1 modulo 4, and with an odd increment s then runs through
  // all its values before repeating.
  Word inc;
};

struct Pcg64 {
  static uint64_t next64(void* state) {
    auto* st = static_cast<PcgState<uint64_t>*>(state);
    st->s = st->s * 6364136223846793005ull + st->inc;
    uint64_t s = st->s;
    // The top five bits of s choose the shift, from 5 to 36; a top value of 3 shifts by 8.
    uint64_t t = s ^ (s >> ((s >> 59) + 5));
    t *= 12605985483714917081ull;
    return t ^ (t >> 43);
  }
};

struct Pcg32 {
  static uint32_t next32(void* state) {
    auto* st = static_cast<PcgState<uint32_t>*>(state);
    st->s = st->s * 747796405u + st->inc;
    uint32_t s = st->s;
    uint32_t t = s ^ (s >> ((s >> 28) + 4));
    t *= 277803737u;
    return t ^ (t >> 22);
  }
};

template <class Word> void seed(void* state, Word v) {
  auto* st = static_cast<PcgState<Word>*>(state);
  st->s = static_cast<Word>(v + 1);
  st->inc = 1;
}
template <class Word> void apply_stream(void* state, Word k) {
  auto* st = static_cast<PcgState<Word>*>(state);
  // Wraps at the word size, so the top bit of k is lost; the builders' largest streams, 2^63 - 1
  // and 2^31 - 1, keep to the range where each k has its own increment.
  st->inc = static_cast<Word>(2 * k + 1);
  // Keeps s equal to seed plus increment: seed 5 leaves s = 6 and inc = 1, then stream 3 gives inc
  // = 7 and s = 12. A second call would add to s again.
  st->s = static_cast<Word>(st->s + 2 * k);
}

// ---- PCG64I ----
using Seeds64 = RngSeed64<&seed<uint64_t>>;
using Streams64 = RngWordStreams<uint64_t, &apply_stream<uint64_t>>;
int32_t p64_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  return rng_words_seed_bytes(s, 1, bytes, length, mode);
}
uint32_t p64_next_u32(void* s) { return static_cast<uint32_t>(Pcg64::next64(s) >> 32); }
uint64_t p64_next_u64(void* s) { return Pcg64::next64(s); }
double rng_pcg64i_uniform(void* s) { return rngconv::u64_open<Pcg64>(s); }
int64_t p64_size() { return rng_note_state_size("PCG64I", 16); }
void p64_dump32(void* s, int64_t count) { rng_dump_words32(s, count, 4); }
void p64_dump64(void* s, int64_t count) { rng_dump_words64(s, count, 2); }

// ---- PCG32I ----
using Seeds32 = RngSeed32<&seed<uint32_t>>;
using Streams32 = RngWordStreams<uint32_t, &apply_stream<uint32_t>>;
int32_t p32_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  return rng_word32_seed_bytes(s, bytes, length, mode);
}
uint32_t p32_next_u32(void* s) { return Pcg32::next32(s); }
uint64_t p32_next_u64(void* s) {
  // Drawn in its own statement because the operands of | have no fixed order, and the first draw
  // has to be the high half.
  uint64_t hi = Pcg32::next32(s);
  return (hi << 32) | Pcg32::next32(s);
}
double rng_pcg32i_uniform(void* s) { return rngconv::u32_open<Pcg32>(s); }
int64_t p32_size() { return rng_note_state_size("PCG32I", 8); }
void p32_dump32(void* s, int64_t count) { rng_dump_words32(s, count, 2); }
void p32_dump64(void* s, int64_t count) { rng_dump_words64(s, count, 1); }

}  // namespace

void rng_build_pcg64i(RngMethod* m, uint64_t) {
  rng_build_begin(m, "PCG64I", "64-bit PCG64i", 0x1057, 8, 64, kRngMax64, 0x7FFFFFFFFFFFFFFFull);
  RngSlots& s = m->slots;
  rng_fill_word_slots<Seeds64, Streams64>(
      s, {&p64_size, &p64_dump32, &p64_dump64, &p64_seed_bytes, &p64_next_u32, &p64_next_u64});
  rngconv::fill_u64<Pcg64>(s);
  s.uniform = &rng_pcg64i_uniform;
  s.u64_open = &rng_pcg64i_uniform;
  // Copies a slot fill_u64 has just set; any earlier it would copy the null left by
  // rng_build_begin.
  s.uniform_low = s.uniform_default;
}

void rng_build_pcg32i(RngMethod* m, uint64_t) {
  rng_build_begin(m, "PCG32I", "32-bit PCG32i", 0x82F, 4, 32, kRngMax32, 0x7FFFFFFFull);
  RngSlots& s = m->slots;
  rng_fill_word_slots<Seeds32, Streams32>(
      s, {&p32_size, &p32_dump32, &p32_dump64, &p32_seed_bytes, &p32_next_u32, &p32_next_u64});
  rngconv::fill_u32<Pcg32>(s);
  s.uniform = &rng_pcg32i_uniform;
  s.u32_open = &rng_pcg32i_uniform;
  s.uniform_low = s.u32_low;
}

}  // namespace zyl
