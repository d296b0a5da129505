// SUBKEY32 and SUBKEY64: a value from which a fixed key is subtracted at every draw.
#include "rng/fmix.h"
#include "rng/rng_method.h"

namespace zyl {

namespace {

template <class Word>
struct SubkeyState {
  Word x;
  // The amount subtracted at each draw; ensure_key replaces a 0 here.
  Word key;
};

// With key 0 every draw returns the seed; a state without a key gets one derived from its value.
inline uint32_t derived_key(uint32_t x) { return fmix32(x) | 1u; }
// Setting the low bit makes the key non-zero and odd. An odd key shares no factor with 2^64, so
// the value visits all 2^64 words before it repeats.
inline uint64_t derived_key(uint64_t x) { return fmix64(x) | 1u; }

template <class Word> void ensure_key(SubkeyState<Word>* st) {
  if (st->key == 0) st->key = derived_key(st->x);
}

// A non-zero key survives reseeding, so the same seed repeats a sequence only together with the
// same key.
template <class Word> void seed(void* state, Word v) {
  auto* st = static_cast<SubkeyState<Word>*>(state);
  st->x = v;
  ensure_key(st);
}

// Key 0 is replaced by one derived from the current value, so the seed has to be in place first,
// as rng_apply_seed arranges.
template <class Word> void set_key(void* state, Word k) {
  auto* st = static_cast<SubkeyState<Word>*>(state);
  st->key = k;
  ensure_key(st);
}

struct Sub32 {
  static uint32_t next32(void* state) {
    auto* st = static_cast<SubkeyState<uint32_t>*>(state);
    // Unsigned subtraction wraps: value 5 with key 7 gives 4294967294, then 4294967287. The new
    // value is both the output and the next state.
    return st->x -= st->key;
  }
};
struct Sub64 {
  static uint64_t next64(void* state) {
    auto* st = static_cast<SubkeyState<uint64_t>*>(state);
    return st->x -= st->key;
  }
};

// ---- SUBKEY32 ----
using Seeds32 = RngSeed32<&seed<uint32_t>>;
// A stream number becomes the key, whatever its low word.
using Streams32 = RngWordStreams<uint32_t, &set_key<uint32_t>, true>;
// The key is checked after the bytes are in, so that a derived key comes from the new value.
int32_t s32_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  int32_t r = rng_word32_seed_bytes(s, bytes, length, mode);
  ensure_key(static_cast<SubkeyState<uint32_t>*>(s));
  return r;
}
uint32_t s32_next_u32(void* s) { return Sub32::next32(s); }
uint64_t s32_next_u64(void* s) {
  // The first draw is the high half. Its own statement fixes the order, which the operands of |
  // would leave open.
  uint64_t hi = Sub32::next32(s);
  return (hi << 32) | Sub32::next32(s);
}
double rng_subkey32_uniform(void* s) { return rngconv::u32_open<Sub32>(s); }
int64_t s32_size() { return rng_note_state_size("SUBKEY32", 8); }
void s32_dump32(void* s, int64_t count) { rng_dump_words32(s, count, 2); }
void s32_dump64(void* s, int64_t count) { rng_dump_words64(s, count, 1); }

// ---- SUBKEY64 ----
using Seeds64 = RngSeed64<&seed<uint64_t>>;
using Streams64 = RngWordStreams<uint64_t, &set_key<uint64_t>, true>;
int32_t s64_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  int32_t r = rng_words_seed_bytes(s, 1, bytes, length, mode);
  ensure_key(static_cast<SubkeyState<uint64_t>*>(s));
  return r;
}
// The high half is used because low bits repeat soon: with an odd key the lowest bit just
// alternates.
uint32_t s64_next_u32(void* s) { return static_cast<uint32_t>(Sub64::next64(s) >> 32); }
uint64_t s64_next_u64(void* s) { return Sub64::next64(s); }
double rng_subkey64_uniform(void* s) { return rngconv::u64_open<Sub64>(s); }
int64_t s64_size() { return rng_note_state_size("SUBKEY64", 16); }
void s64_dump32(void* s, int64_t count) { rng_dump_words32(s, count, 4); }
void s64_dump64(void* s, int64_t count) { rng_dump_words64(s, count, 2); }


}  // namespace

void rng_build_subkey32(RngMethod* m, uint64_t) {
  rng_build_begin(m, "SUBKEY32", "32-bit Subtract Key", 0x82F, 4, 32, kRngMax32, kRngMax32);
  RngSlots& s = m->slots;
  rng_fill_word_slots<Seeds32, Streams32>(
      s, {&s32_size, &s32_dump32, &s32_dump64, &s32_seed_bytes, &s32_next_u32, &s32_next_u64});
  rngconv::fill_u32<Sub32>(s);
  // These assignments follow the general fills so that they have the last word, and uniform_low
  // copies a slot that must be filled by then.
  s.uniform = &rng_subkey32_uniform;
  s.u32_open = &rng_subkey32_uniform;
  s.uniform_low = s.u32_low;
}

void rng_build_subkey64(RngMethod* m, uint64_t) {
  rng_build_begin(m, "SUBKEY64", "64-bit Subtract Key", 0x1057, 8, 64, kRngMax64, kRngMax64);
  RngSlots& s = m->slots;
  rng_fill_word_slots<Seeds64, Streams64>(
      s, {&s64_size, &s64_dump32, &s64_dump64, &s64_seed_bytes, &s64_next_u32, &s64_next_u64});
  rngconv::fill_u64<Sub64>(s);
  s.uniform = &rng_subkey64_uniform;
  s.u64_open = &rng_subkey64_uniform;
  s.uniform_low = s.uniform_default;
}

}  // namespace zyl
