// The scrambled xorshift generators xorshift64*, xorshift128+, xorshift1024* and xorshift4096*.
#include <cstring>

#include "rng/fmix.h"
#include "rng/rng_method.h"

namespace zyl {

namespace {

// Replaces a seeding whose words all came out zero: such a state is a fixed point of every step.
constexpr uint64_t kRepairSeed = 0x9E3779B97F4A7C15ull;

template <int Words>
struct WordsState {
  uint64_t s[Words];
  uint32_t p;       // index, for the generators with a word array
  uint32_t upper;   // never written
};

template <int Words>
void fill_words(WordsState<Words>* st, uint64_t v) {
  st->s[0] = v;
  for (int i = 1; i < Words; ++i) st->s[i] = fmix64(v + static_cast<uint64_t>(i));
}

template <int Words>
void repair(WordsState<Words>* st) {
  for (uint64_t w : st->s)
    if (w) return;
  fill_words(st, kRepairSeed);
}

// The generators with a word array step through it as a ring: the word at the index and the
// next one are mixed into the next one, which becomes the index and, multiplied, the output.
template <int Words, uint64_t Multiplier, uint64_t (*Mix)(uint64_t a, uint64_t b)>
uint64_t ring_next(void* state) {
  auto* st = static_cast<WordsState<Words>*>(state);
  uint32_t p = st->p & (Words - 1);
  const uint64_t a = st->s[p];
  p = (p + 1) & (Words - 1);
  st->s[p] = Mix(a, st->s[p]);
  st->p = p;
  return st->s[p] * Multiplier;
}

uint64_t mix1024(uint64_t a, uint64_t b) {
  b ^= b << 31;
  return b ^ (b >> 11) ^ a ^ (a >> 30);
}
uint64_t mix4096(uint64_t a, uint64_t b) {
  b ^= b << 25;
  b ^= b >> 3;
  a ^= a >> 49;
  return a ^ b;
}

uint64_t next_xor64(void* state) {
  auto* st = static_cast<WordsState<1>*>(state);
  uint64_t s = st->s[0];
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  st->s[0] = s;
  return s * 0x2545F4914F6CDD1Dull;
}

uint64_t next_xor128(void* state) {
  auto* st = static_cast<WordsState<2>*>(state);
  uint64_t t = st->s[0];
  const uint64_t u = st->s[1];
  st->s[0] = u;
  t ^= t << 23;
  st->s[1] = t ^ u ^ (t >> 17) ^ (u >> 26);
  return st->s[1] + u;
}

// A generator: its words, state size and step; each method adds its name and description.
template <int Words, int64_t StateSize, uint64_t (*Next)(void*)>
struct Xor {
  static constexpr int kWords = Words;
  static constexpr int64_t kStateSize = StateSize;
  static uint64_t next64(void* state) { return Next(state); }
};
struct Xor64 : Xor<1, 8, &next_xor64> {
  static constexpr const char* kName = "XOR64";
  static constexpr const char* kDescription = "64-bit XORSHIFT64*";
};
struct Xor128 : Xor<2, 16, &next_xor128> {
  static constexpr const char* kName = "XOR128";
  static constexpr const char* kDescription = "64-bit XORSHIFT128+";
};
struct Xor1024 : Xor<16, 136, &ring_next<16, 0x106689D45497FDB5ull, &mix1024>> {
  static constexpr const char* kName = "XOR1024";
  static constexpr const char* kDescription = "64-bit XORSHIFT1024*";
};
struct Xor4096 : Xor<64, 520, &ring_next<64, 0x74321163EEC4A005ull, &mix4096>> {
  static constexpr const char* kName = "XOR4096";
  static constexpr const char* kDescription = "64-bit XORSHIFT4096*";
};

template <class X> void seed(void* state, uint64_t v) {
  auto* st = static_cast<WordsState<X::kWords>*>(state);
  fill_words(st, v);
  if (X::kWords > 2) st->p = 0;
  repair(st);
}
template <class X> int32_t seed_bytes(void* state, const uint8_t* bytes, int64_t length, uint32_t mode) {
  int32_t r = rng_words_seed_bytes(state, X::kWords, bytes, length, mode);
  repair(static_cast<WordsState<X::kWords>*>(state));
  return r;
}
template <class X> int64_t state_size() { return rng_note_state_size(X::kName, X::kStateSize); }
template <class X> void dump32(void* state, int64_t count) { rng_dump_words32(state, count, X::kStateSize / 4); }
template <class X> void dump64(void* state, int64_t count) { rng_dump_words64(state, count, X::kStateSize / 8); }
template <class X> uint64_t next_u64(void* state) { return X::next64(state); }
template <class X> uint32_t next_u32(void* state) { return static_cast<uint32_t>(X::next64(state) >> 32); }

template <class X> void build(RngMethod* m) {
  rng_build_begin(m, X::kName, X::kDescription, 0x1017, 8 * X::kWords, 64, kRngMax64, 0);
  RngSlots& s = m->slots;
  s.state_size = &state_size<X>;
  s.dump_state32 = &dump32<X>;
  s.dump_state64 = &dump64<X>;
  s.seed_bytes = &seed_bytes<X>;
  using Seeds = RngSeed64<&seed<X>>;
  rng_fill_seed_slots<Seeds>(s);
  rng_slots_without_streams(s);
  s.next_u32 = &next_u32<X>;
  s.next_u64 = &next_u64<X>;
  rngconv::fill_u64<X>(s);
  s.uniform = s.u64_open;
  s.uniform_low = s.uniform_default;
}

}  // namespace

void rng_build_xor64(RngMethod* m, uint64_t) { build<Xor64>(m); }
void rng_build_xor128(RngMethod* m, uint64_t) { build<Xor128>(m); }
void rng_build_xor1024(RngMethod* m, uint64_t) { build<Xor1024>(m); }
void rng_build_xor4096(RngMethod* m, uint64_t) { build<Xor4096>(m); }

}  // namespace zyl
