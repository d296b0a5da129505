// FRY2X64, FRY2X32 and FRY4X64: counter-based generators over the Threefry block functions.
#include "rng/threefry.h"

#include "rng/fmix.h"
#include "rng/rng_method.h"

namespace zyl {

namespace {

// r must lie in 1..width - 1, as the table entries do, because shifting by the full width is
// undefined.
template <class W> inline W rotl(W x, int r) { return static_cast<W>((x << r) | (x >> (8 * sizeof(W) - r))); }

// Twenty rounds of add, rotate and XOR, with key words added before the first and after each
// fourth round. The inputs are copied to locals and out is written last, so out may be the same
// array as c or k.
template <class W, const int* R, W Parity>
void block2(const W c[2], const W k[2], W out[2]) {
  const W ks[3] = {k[0], k[1], static_cast<W>(Parity ^ k[0] ^ k[1])};
  W x0 = c[0] + ks[0], x1 = c[1] + ks[1];
  for (int r = 0; r < 20; ++r) {
    x0 += x1;
    x1 = rotl<W>(x1, R[r % 8]);
    x1 ^= x0;
    if (r % 4 == 3) {
      // s runs from 1 to 5 and shifts which key words are added: at r = 3 it is 1 and takes ks[1]
      // and ks[2], at r = 19 it is 5 and takes ks[2] and ks[0]. Adding s itself makes the
      // injections differ.
      const int s = r / 4 + 1;
      x0 += ks[s % 3];
      x1 += ks[(s + 1) % 3];
      x1 += static_cast<W>(s);
    }
  }
  out[0] = x0;
  out[1] = x1;
}

constexpr int kRot2x64[8] = {16, 42, 12, 31, 16, 32, 24, 21};
constexpr int kRot2x32[8] = {13, 15, 26, 6, 17, 29, 16, 24};
// Each row holds the two rotations of one round, one for each pair mixed in it. Like the tables
// above, the values belong to the Threefry definition, and changing one changes the output.
constexpr int kRot4x64[8][2] = {{14, 16}, {52, 57}, {23, 40}, {5, 37}, {25, 33}, {46, 12}, {58, 22}, {32, 32}};

}  // namespace

void threefry2x64_20(const uint64_t c[2], const uint64_t k[2], uint64_t out[2]) {
  block2<uint64_t, kRot2x64, 0x1BD11BDAA9FC1A22ull>(c, k, out);
}
void threefry2x32_20(const uint32_t c[2], const uint32_t k[2], uint32_t out[2]) {
  block2<uint32_t, kRot2x32, 0x1BD11BDAu>(c, k, out);
}
void threefry4x64_20(const uint64_t c[4], const uint64_t k[4], uint64_t out[4]) {
  uint64_t ks[5] = {k[0], k[1], k[2], k[3], 0x1BD11BDAA9FC1A22ull ^ k[0] ^ k[1] ^ k[2] ^ k[3]};
  uint64_t x[4] = {c[0] + ks[0], c[1] + ks[1], c[2] + ks[2], c[3] + ks[3]};
  for (int r = 0; r < 20; ++r) {
    const int* rot = kRot4x64[r % 8];
    // Even rounds mix words 0 with 1 and 2 with 3, odd rounds 0 with 3 and 2 with 1, so that a
    // change spreads to all four.
    if (r % 2 == 0) {
      x[0] += x[1]; x[1] = rotl<uint64_t>(x[1], rot[0]); x[1] ^= x[0];
      x[2] += x[3]; x[3] = rotl<uint64_t>(x[3], rot[1]); x[3] ^= x[2];
    } else {
      x[0] += x[3]; x[3] = rotl<uint64_t>(x[3], rot[0]); x[3] ^= x[0];
      x[2] += x[1]; x[1] = rotl<uint64_t>(x[1], rot[1]); x[1] ^= x[2];
    }
    if (r % 4 == 3) {
      const int s = r / 4 + 1;
      for (int i = 0; i < 4; ++i) x[i] += ks[(s + i) % 5];
      x[3] += static_cast<uint64_t>(s);
    }
  }
  for (int i = 0; i < 4; ++i) out[i] = x[i];
}

namespace {

// Counter, key, block and the index of the next block word; 0 also means "block not computed".
template <class W, int N>
struct FryState {
  W c[N];
  W k[N];
  W b[N];
  W idx;
};

template <class W, int N> void compute(FryState<W, N>* st) {
  if constexpr (N == 4) threefry4x64_20(st->c, st->k, st->b);
  else if constexpr (sizeof(W) == 8) threefry2x64_20(st->c, st->k, st->b);
  else threefry2x32_20(st->c, st->k, st->b);
}

template <class W, int N> W draw(void* state) {
  auto* st = static_cast<FryState<W, N>*>(state);
  if (st->idx >= N) st->idx = 0;
  // A block is computed only when its first word is wanted. After seeding with N = 2, two draws
  // return b[0] and b[1] for counter 1; then the counter becomes 2 and idx 0.
  if (st->idx == 0) compute(st);
  W r = st->b[st->idx++];
  if (st->idx == N) {
    st->idx = 0;
    // The carry moves to the next counter word only while the one just raised wrapped to 0.
    for (int i = 0; i < N && ++st->c[i] == 0; ++i) {
    }
  }
  return r;
}

template <class W, int N> struct Fry {
  static uint64_t next64(void* s) { return draw<W, N>(s); }
  static uint32_t next32(void* s) { return draw<W, N>(s); }
};
using Fry2x64 = Fry<uint64_t, 2>;
using Fry4x64 = Fry<uint64_t, 4>;
using Fry2x32 = Fry<uint32_t, 2>;

template <class W> inline W mix(W v) {
  if constexpr (sizeof(W) == 8) return fmix64(v);
  else return fmix32(v);
}

template <class W, int N> void seed(void* state, W v) {
  auto* st = static_cast<FryState<W, N>*>(state);
  // The seed fills the whole key: N = 4 and v = 7 give 7, mix(8), mix(9) and mix(10). Counter,
  // block and idx are reset too, which wipes out an earlier stream or substream.
  st->k[0] = v;
  for (int i = 1; i < N; ++i) st->k[i] = mix<W>(static_cast<W>(v + i));
  for (int i = 0; i < N; ++i) {
    st->c[i] = i == 0 ? 1 : 0;
    st->b[i] = 0;
  }
  st->idx = 0;
}
// The number is XORed into the key, so applying it twice cancels out and a new stream needs a
// fresh seeding first. idx is left alone, so a block already begun would be used up under the old
// key.
template <class W, int N> void stream(void* state, W v) { static_cast<FryState<W, N>*>(state)->k[1] ^= mix<W>(v); }
template <class W, int N> void substream(void* state, W v) {
  auto* st = static_cast<FryState<W, N>*>(state);
  // With four key words the substream goes into one of its own; with two it is stored in the upper
  // counter word, where a second call replaces the first.
  if constexpr (N == 4) st->k[2] ^= mix<W>(v);
  else st->c[1] = mix<W>(v);
}
template <class W, int N> void seek(void* state, W n) {
  auto* st = static_cast<FryState<W, N>*>(state);
  st->c[0] = n / N;
  st->idx = n % N;
  // draw computes a block only at idx 0, so landing inside one needs it now: n = 5 with N = 2
  // gives counter 2 and idx 1.
  if (st->idx != 0) compute(st);
}

// ---- 64-bit methods (N = 2 or 4) ----
template <int N> using WideSeeds = RngSeed64<&seed<uint64_t, N>>;
template <int N> using WideStreams = RngWordStreams<uint64_t, &stream<uint64_t, N>>;
template <int N> using WideSubstreams = RngWordStreams<uint64_t, &substream<uint64_t, N>>;
template <int N> void w_seek(void* s, uint64_t n) { seek<uint64_t, N>(s, n); }
template <int N> int32_t w_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  return rng_words_seed_bytes(s, N, bytes, length, mode);
}
template <int N> uint32_t w_next_u32(void* s) { return static_cast<uint32_t>(draw<uint64_t, N>(s) >> 32); }
template <int N> uint64_t w_next_u64(void* s) { return draw<uint64_t, N>(s); }

// The byte counts must match FryState: seven 8-byte words here, thirteen for N = 4. The dump
// widths in build_wide follow from them.
int64_t size_2x64() { return rng_note_state_size("FRY2X64", 56); }
int64_t size_4x64() { return rng_note_state_size("FRY4X64", 104); }
template <int W32> void dump32(void* s, int64_t count) { rng_dump_words32(s, count, W32); }
template <int W64> void dump64(void* s, int64_t count) { rng_dump_words64(s, count, W64); }

template <int N>
void build_wide(RngMethod* m, const char* name, const char* description, RngStateSizeFn size, RngUniformFn uniform) {
  rng_build_begin(m, name, description, 0x1557, 8 * N, 64, kRngMax64, kRngMax64);
  RngSlots& s = m->slots;
  rng_fill_word_slots<WideSeeds<N>, WideStreams<N>, WideSubstreams<N>>(
      s, {size, N == 2 ? &dump32<14> : &dump32<26>, N == 2 ? &dump64<7> : &dump64<13>,
          &w_seed_bytes<N>, &w_next_u32<N>, &w_next_u64<N>});
  s.seek_u64 = &w_seek<N>;
  rngconv::fill_u64<Fry<uint64_t, N>>(s);
  s.uniform = uniform;
  s.u64_open = uniform;
  s.uniform_low = s.uniform_default;
}

// ---- FRY2X32 ----
using NarrowSeeds = RngSeed32<&seed<uint32_t, 2>>;
using NarrowStreams = RngWordStreams<uint32_t, &stream<uint32_t, 2>>;
using NarrowSubstreams = RngWordStreams<uint32_t, &substream<uint32_t, 2>>;
void n_seek(void* s, uint32_t n) { seek<uint32_t, 2>(s, n); }
int32_t n_seed_bytes(void* s, const uint8_t* bytes, int64_t length, uint32_t mode) {
  return rng_words_seed_bytes(s, 1, bytes, length, mode);
}
uint32_t n_next_u32(void* s) { return draw<uint32_t, 2>(s); }
uint64_t n_next_u64(void* s) {
  uint64_t hi = draw<uint32_t, 2>(s);
  return (hi << 32) | draw<uint32_t, 2>(s);
}
double rng_fry2x64_uniform(void* s) { return rngconv::u64_open<Fry2x64>(s); }
double rng_fry4x64_uniform(void* s) { return rngconv::u64_open<Fry4x64>(s); }
double rng_fry2x32_uniform(void* s) { return rngconv::u32_open<Fry2x32>(s); }
int64_t size_2x32() { return rng_note_state_size("FRY2X32", 28); }

}  // namespace

void rng_build_fry2x64(RngMethod* m, uint64_t) {
  build_wide<2>(m, "FRY2X64", "64-bit Random123 2x64-bit Threefry", &size_2x64, &rng_fry2x64_uniform);
}
void rng_build_fry4x64(RngMethod* m, uint64_t) {
  build_wide<4>(m, "FRY4X64", "64-bit Random123 4x64-bit Threefry", &size_4x64, &rng_fry4x64_uniform);
}

void rng_build_fry2x32(RngMethod* m, uint64_t) {
  rng_build_begin(m, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 0xAAF, 8, 32, kRngMax32, kRngMax32);
  RngSlots& s = m->slots;
  // The state of 28 bytes is seven 32-bit words but only three whole 64-bit ones, hence dump64<3>.
  rng_fill_word_slots<NarrowSeeds, NarrowStreams, NarrowSubstreams>(
      s, {&size_2x32, &dump32<7>, &dump64<3>, &n_seed_bytes, &n_next_u32, &n_next_u64});
  s.seek_u32 = &n_seek;
  rngconv::fill_u32<Fry2x32>(s);
  s.uniform = &rng_fry2x32_uniform;
  s.u32_open = &rng_fry2x32_uniform;
  s.uniform_low = s.u32_low;
}

}  // namespace zyl
