// XORGENS: Brent's 64-bit xorgens xor4096i, a 64-word xorshift array combined with a Weyl sequence.
#include "rng/rng_method.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

// Being odd, this step takes w through all 2^64 values before one repeats.
constexpr uint64_t kWeyl = 0x61C8864680B583EBull;

// i is the slot written last, 0 to 63. The layout takes 512 + 8 + 4 + 4 = 528 bytes, which
// state_size and both dump counts (132 and 66 words) must match.
struct XorgensState {
  uint64_t x[64];
  uint64_t w;
  uint32_t i;
  uint32_t upper;  // never written
};

// Each shift step is invertible, so only zero maps to zero.
inline uint64_t scramble(uint64_t v) {
  v ^= v << 10;
  v ^= v >> 15;
  v ^= v << 4;
  v ^= v >> 13;
  return v;
}

// Steps 1 to 3 of a draw: the new array word.
inline uint64_t update(XorgensState* st) {
  uint32_t i = (st->i + 1) & 63;
  st->i = i;
  uint64_t t = st->x[i];
  t ^= t << 33;
  t ^= t >> 26;
  // Slot i holds the word from 64 updates ago, this one the word from 53 ago; the mask wraps i =
  // 60 to slot 7.
  uint64_t u = st->x[(i + 11) & 63];
  u ^= u << 27;
  u ^= u >> 29;
  return st->x[i] = t ^ u;
}

struct Xorgens {
  static uint64_t next64(void* state) {
    auto* st = static_cast<XorgensState*>(state);
    uint64_t v = update(st);
    st->w += kWeyl;
    return v + (st->w ^ (st->w >> 27));
  }
};

// Adding w keeps a zero seed from giving an all-zero array: x[0] is then kWeyl and x[1] twice
// that.
void seed(void* state, uint64_t v) {
  auto* st = static_cast<XorgensState*>(state);
  for (int k = 0; k < 64; ++k) v = scramble(v);
  uint64_t w = v;
  for (int k = 0; k < 64; ++k) {
    v = scramble(v);
    w += kWeyl;
    st->x[k] = v + w;
  }
  st->i = 63;
  // Four full passes, which bring i back to 63.
  for (int k = 0; k < 256; ++k) update(st);
  st->w = w;
}

uint32_t next_u32(void* s) { return static_cast<uint32_t>(Xorgens::next64(s) >> 32); }
uint64_t next_u64(void* s) { return Xorgens::next64(s); }
double rng_xorgens_uniform(void* s) { return rngconv::u64_open<Xorgens>(s); }
int64_t state_size() { return rng_note_state_size("XORGENS", 528); }
void dump32(void* s, int64_t count) { rng_dump_words32(s, count, 132); }
void dump64(void* s, int64_t count) { rng_dump_words64(s, count, 66); }

}  // namespace

void rng_build_xorgens(RngMethod* m, uint64_t) {
  rng_build_begin(m, "XORGENS", "64-bit XORGENS*", 0x1013, 520, 64, kRngMax64, 0);
  RngSlots& s = m->slots;
  using Seeds = RngSeed64<seed>;
  rng_fill_seeded_slots(s, {&state_size, &dump32, &dump64, &rng_seed_bytes_refused, &Seeds::u32, &Seeds::u64,
                            &Seeds::from_double, &next_u32, &next_u64});
  rngconv::fill_u64<Xorgens>(s);
  s.uniform = &rng_xorgens_uniform;
  s.u64_open = &rng_xorgens_uniform;
  s.uniform_low = s.uniform_default;
}

}  // namespace zyl
