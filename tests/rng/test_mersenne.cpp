/*
 * Checks the Mersenne Twister generators against reference outputs read from files, and the
 * library's Murmur3 hashes against verification values and a byte-wise implementation. A generator
 * test builds a Gen from a builder function, seeds it through the slots table, then compares its
 * draws with the file or with a second generator. Draws advance the state, so the order of calls
 * decides which reference value each check needs. Tests that rely on settings or the log create a
 * FakeHost before the Gen. Slot return codes are pinned along with the numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/fmix.h"
#include "rng/mersenne.h"
#include "rng/rng_method.h"
#include "test_util.h"

using namespace zyl;
using zyl::test::FakeHost;
using zyl::test::Gen;
using zyl::test::read_values;

namespace {

// Widens each draw to 64 bits so the result compares directly with what read_values returns.
std::vector<uint64_t> draws32(Gen& g, size_t n) {
  std::vector<uint64_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(g.next32());
  return v;
}

// Published MurmurHash3_x64_128 (byte keys, 32-bit seed), for checking the word form.
void murmur3_x64_128(const void* key, int len, uint32_t seed, uint64_t out[2]) {
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  const uint8_t* data = static_cast<const uint8_t*>(key);
  const int nblocks = len / 16;
  uint64_t h1 = seed, h2 = seed;
  const uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
  for (int i = 0; i < nblocks; i++) {
    uint64_t k1, k2;
    // memcpy allows unaligned keys; words are read in the machine's byte order, so the expected
    // values hold on little-endian machines.
    std::memcpy(&k1, data + 16 * i, 8);
    std::memcpy(&k2, data + 16 * i + 8, 8);
    k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
    h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
    k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
    h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
  }
  const uint8_t* tail = data + nblocks * 16;
  uint64_t k1 = 0, k2 = 0;
  // Cases fall through from the last tail byte to the first. A tail of 10 enters at case 10,
  // gathers bytes 9 and 8 into k2, mixes k2 once at case 9, then gathers k1 and mixes it at case
  // 1. A tail of 0 skips both.
  switch (len & 15) {
    case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
    case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
    case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
    case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
    case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
    case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
    case 9: k2 ^= uint64_t(tail[8]); k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2; [[fallthrough]];
    case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
    case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= uint64_t(tail[0]); k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
  }
  h1 ^= uint64_t(len); h2 ^= uint64_t(len);
  h1 += h2; h2 += h1;
  // Uses the library's own fmix64, so the verification value below covers that function too.
  h1 = fmix64(h1); h2 = fmix64(h2);
  h1 += h2; h2 += h1;
  out[0] = h1;
  out[1] = h2;
}

// SMHasher's verification: hash keys {0}, {0,1}, ... with seed 256 - n, then hash the hashes.
template <class Hash> uint32_t verification(Hash hash, int bytes) {
  uint8_t key[256];
  std::vector<uint8_t> hashes(256 * bytes);
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    // Key i has length i, so the first key is empty with seed 256, and the byte just stored is
    // first hashed in the next round.
    hash(key, i, 256 - i, &hashes[i * bytes]);
  }
  uint8_t final[16];
  hash(hashes.data(), 256 * bytes, 0, final);
  uint32_t v;
  // Only the first four bytes of the last hash form the verification value, whatever the hash
  // width.
  std::memcpy(&v, final, 4);
  return v;
}

}  // namespace

TEST(Mersenne, Murmur3Hashes) {
  EXPECT_EQ(verification([](const void* k, int n, uint32_t s, void* out) {
              uint32_t h = rng_murmur3_32(k, n, s);
              std::memcpy(out, &h, 4);
            }, 4),
            0xB0F57EE3u);
  // Establishes that the local byte form is right before it serves as the reference for the word
  // form.
  EXPECT_EQ(verification([](const void* k, int n, uint32_t s, void* out) {
              uint64_t h[2];
              murmur3_x64_128(k, n, s, h);
              std::memcpy(out, h, 16);
            }, 16),
            0x6384BA69u);
  // The word form equals the byte form over (words..., fmix64(seed)) for seeds below 2^32.
  for (uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
    for (int count : {2, 3, 4}) {
      uint64_t words[4] = {7, 15, 0x123456789ull, 99};
      uint64_t bytes[4] = {words[0], words[1], words[2], words[3]};
      // An odd count is padded to a whole 16-byte block: three words plus fmix64(seed) make 32
      // bytes. Even counts already fill blocks and get no extra word.
      if (count & 1) bytes[count] = fmix64(seed);
      uint64_t h[2];
      murmur3_x64_128(bytes, 8 * (count + (count & 1)), seed, h);
      // The word form returns 64 bits, the XOR of the two halves of the 128-bit hash.
      EXPECT_EQ(rng_murmur3_x64_words(words, count, seed), h[0] ^ h[1]) << seed << " " << count;
    }
  }
}

TEST(Mersenne, ReferenceSequences) {
  FakeHost h;
  struct Case { RngBuilder build; uint32_t seed; const char* file; };
  // The hybrid builder is checked against both seedings: 8192 is 2^13 and matches the 2002 file,
  // while 8193 and 4357 have nonzero low 13 bits and match the 1998 files.
  const Case cases[] = {
      {rng_build_mt32, 5489, "mt19937_genrand_5489.txt"},
      {rng_build_mt32, 8192, "mt19937_genrand_8192.txt"},
      {rng_build_mthybrid, 8192, "mt19937_genrand_8192.txt"},  // low 13 bits zero: 2002 seeding
      {rng_build_mt1998, 8193, "mt19937_1998_8193.txt"},
      {rng_build_mthybrid, 8193, "mt19937_1998_8193.txt"},
      {rng_build_mt1998, 4357, "mt19937_1998_4357.txt"},
      {rng_build_mthybrid, 4357, "mt19937_1998_4357.txt"},
  };
  for (const Case& c : cases) {
    Gen g(c.build);
    auto ref = read_values(c.file);
    // Without this check an empty file would compare equal to zero draws.
    ASSERT_EQ(ref.size(), 1000u) << c.file;
    EXPECT_EQ(g.m.slots.seed_u32(g.st(), c.seed), 2);
    EXPECT_EQ(draws32(g, ref.size()), ref) << g.m.name << " " << c.seed;
  }
}

TEST(Mersenne, Mt64ReferenceSequence) {
  FakeHost h;
  auto ref = read_values("mt19937_64_genrand_5489.txt");
  ASSERT_EQ(ref.size(), 1000u);
  Gen g(rng_build_mt64);
  EXPECT_EQ(g.m.slots.seed_u64(g.st(), 5489), 2);
  std::vector<uint64_t> got;
  for (size_t i = 0; i < ref.size(); ++i) got.push_back(g.next64());
  EXPECT_EQ(got, ref);
  Gen g32(rng_build_mt64);
  // A 32-bit seed returns 1 here instead of 2 but gives the same sequence as the 64-bit seed. Each
  // 32-bit draw uses up a whole 64-bit output and keeps its high half.
  EXPECT_EQ(g32.m.slots.seed_u32(g32.st(), 5489), 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g32.next32(), ref[i] >> 32);
}

TEST(Mersenne, SeedBytesFromTheReferenceArraySeeding) {
  FakeHost h;
  auto state = read_values("mt19937_by_array_state.txt");
  auto ref = read_values("mt19937_by_array.txt");
  ASSERT_EQ(state.size(), 624u);
  // The 624 words fill 2496 bytes; the last four stay 0xEE, so a copy running on into the position
  // would be noticed.
  std::vector<uint8_t> bytes(2500, 0xEE);
  for (int i = 0; i < 624; ++i) {
    uint32_t w = static_cast<uint32_t>(state[i]);
    std::memcpy(&bytes[4 * i], &w, 4);
  }
  Gen g(rng_build_mt32);
  // Seeding comes first because seed_bytes leaves the position alone; at 624 the next draw starts
  // a new block from the copied words.
  g.m.slots.seed_u32(g.st(), 1);  // position 624
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), bytes.data(), 2500, 0), 2);
  EXPECT_EQ(reinterpret_cast<Mt32State*>(g.st())->position, 624) << "the position is not touched";
  const uint64_t published[4] = {1067595299, 955945823, 477289528, 4107218783};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.next32(), published[i]);
  for (size_t i = 4; i < ref.size(); ++i) ASSERT_EQ(g.next32(), ref[i]) << i;
}

TEST(Mersenne, SeedBytesChaining) {
  Gen g(rng_build_mt32);
  const uint8_t three[3] = {1, 2, 3};
  // Fills the state with a marker so that bytes the seeding failed to write would show up.
  std::memset(g.state, 0xAB, sizeof g.state);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), three, 3, 0), 4);
  uint64_t u[312];
  std::memcpy(u, g.state, sizeof u);
  // The three key bytes form a little-endian word padded with zeros: 1, 2, 3 becomes 0x030201.
  EXPECT_EQ(u[0], 0x030201u);
  for (int j = 1; j < 312; ++j) ASSERT_EQ(u[j], fmix64(u[j - 1])) << j;
  // An empty key returns 0. The fourth argument selects how a short key fills the state: 0 chained
  // it above, and 3 repeats it.
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), three, 0, 0), 0);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), three, 3, 1), 1);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), three, 3, 3), 3);
  EXPECT_EQ(g.state[2495], 3 - 0) << "2496 = 3 * 832: the repeated copy ends on a whole one";
}

TEST(Mersenne, ZeroSeedDrawsADefault) {
  FakeHost h;
  // Fixes the default seed, so a zero, missing or negative seed must all lead to the first output
  // of the 5489 reference.
  h.set_double("vxbug.RNGSEED", 5489);
  auto ref32 = read_values("mt19937_genrand_5489.txt");
  auto ref64 = read_values("mt19937_64_genrand_5489.txt");
  Gen a(rng_build_mt32);
  a.m.slots.seed_u32(a.st(), 0);
  EXPECT_EQ(a.next32(), ref32[0]);
  Gen b(rng_build_mt32);
  b.m.slots.seed_double(b.st(), missing_value());
  EXPECT_EQ(b.next32(), ref32[0]);
  Gen c(rng_build_mt64);
  c.m.slots.seed_u64(c.st(), 0);
  EXPECT_EQ(c.next64(), ref64[0]);
  Gen d(rng_build_mt64);
  d.m.slots.seed_double(d.st(), -1.0);
  EXPECT_EQ(d.next64(), ref64[0]);
}

TEST(Mersenne, StuckStatesAreRepaired) {
  FakeHost h;
  // Equal halves fold to seed 0, and the 1998 seeding of 0 is all zeros.
  Gen a(rng_build_mt1998);
  a.m.slots.seed_u64(a.st(), 0x1234567812345678ull);
  // 2000 draws span more than three blocks of 624, so a state that decays to zero after a refill
  // is caught too.
  for (int i = 0; i < 2000; ++i) ASSERT_NE(a.next32(), 0u);
  // A state of zero bytes.
  Gen b(rng_build_mt32);
  uint8_t zeros[2496] = {};
  b.m.slots.seed_bytes(b.st(), zeros, sizeof zeros, 0);
  for (int i = 0; i < 2000; ++i) ASSERT_NE(b.next32(), 0u);
  // A state made all zero behind the generator's back still cannot hold a draw.
  std::memset(b.state, 0, 2500);
  // The 2500 cleared bytes include the position word after the 624 state words, so it is 0 as
  // well, not 624.
  EXPECT_NE(b.next32(), 0u);
  Gen c(rng_build_mt64);
  c.m.slots.seed_bytes(c.st(), zeros, sizeof zeros, 0);
  // ORing the draws tolerates single zeros and fails only if all 1000, over three blocks of 312,
  // are zero.
  uint64_t any = 0;
  for (int i = 0; i < 1000; ++i) any |= c.next64();
  EXPECT_NE(any, 0u);
}

TEST(Mersenne, StreamsAndSubstreams) {
  FakeHost h;
  for (RngBuilder build : {rng_build_mt32, rng_build_mt1998, rng_build_mthybrid, rng_build_mt64}) {
    auto first = [&](int stream, int substream) {
      // A fresh generator for each pair makes all of them start from the same seeded state.
      Gen g(build);
      g.m.slots.seed_u32(g.st(), 12345);
      g.m.slots.substream_u64(g.st(), substream);
      g.m.slots.stream_u64(g.st(), stream);
      std::vector<uint64_t> v;
      for (int i = 0; i < 8; ++i) v.push_back(g.next64());
      return v;
    };
    auto plain = first(0, 0);
    Gen g(build);
    g.m.slots.seed_u32(g.st(), 12345);
    std::vector<uint64_t> seeded;
    for (int i = 0; i < 8; ++i) seeded.push_back(g.next64());
    EXPECT_EQ(plain, seeded) << "stream 0 and substream 0 leave the state alone";
    std::set<std::vector<uint64_t>> seen = {plain, first(1, 0), first(2, 0), first(0, 1), first(5, 0), first(0, 5),
                                            first(1, 1)};
    // Equal sequences would collapse in the set, so a size of 7 proves that all pairs differ,
    // including (1, 1) from (1, 0) and (0, 1).
    EXPECT_EQ(seen.size(), 7u) << g.m.name;
  }
}

TEST(Mersenne, StreamSlotResults) {
  FakeHost h;
  Gen a(rng_build_mt32);
  a.m.slots.seed_u32(a.st(), 1);
  // Stream 0 and a missing stream return 0, a 32-bit stream 2, and the wider forms 1, even for
  // 2^32, which reduces to 0.
  EXPECT_EQ(a.m.slots.stream_u32(a.st(), 0), 0);
  EXPECT_EQ(a.m.slots.stream_u32(a.st(), 3), 2);
  EXPECT_EQ(a.m.slots.stream_u64(a.st(), 1ull << 32), 1);
  EXPECT_EQ(a.m.slots.stream_double(a.st(), 4294967296.0), 1);
  EXPECT_EQ(a.m.slots.stream_double(a.st(), missing_value()), 0);
  // Unlike stream 0, substream 0 does not return 0: the 32-bit form gives 2 and the 64-bit form 1.
  EXPECT_EQ(a.m.slots.substream_u32(a.st(), 0), 2);
  EXPECT_EQ(a.m.slots.substream_u64(a.st(), 0), 1);
  // stream_double reduces modulo 2^32: 2^32 + 7 is stream 7.
  Gen b(rng_build_mt32), c(rng_build_mt32);
  b.m.slots.seed_u32(b.st(), 9);
  c.m.slots.seed_u32(c.st(), 9);
  b.m.slots.stream_double(b.st(), 4294967303.0);
  c.m.slots.stream_u32(c.st(), 7);
  EXPECT_EQ(b.next32(), c.next32());
}

TEST(Mersenne, OutputForms) {
  FakeHost h;
  auto ref = read_values("mt19937_genrand_5489.txt");
  Gen g(rng_build_mt32);
  g.m.slots.seed_u32(g.st(), 5489);
  // A 64-bit draw takes two outputs, the first as the high half, so the next check starts at
  // ref[2].
  EXPECT_EQ(g.next64(), (ref[0] << 32) | ref[1]);
  EXPECT_EQ(g.m.slots.uniform(g.st()), ref[2] * 0x1p-32);
  // The factor is the double just below 2^-32, so even the largest output stays under 1.
  EXPECT_EQ(g.m.slots.uniform_native(g.st()), ref[3] * 0x1.fffffffffffffp-33);
  EXPECT_EQ(g.m.slots.u32_mid(g.st()), (ref[4] + 0.5) * 0x1p-32);
  EXPECT_EQ(g.m.slots.uniform_low(g.st()), ref[5] * 0x1p-32);
  // Odd outputs are rounded up to even: 3 gives 4 * 2^-32, and 0xFFFFFFFF gives exactly 1.0.
  EXPECT_EQ(g.m.slots.u32_closed(g.st()), (ref[6] + (ref[6] & 1)) * 0x1p-32);
  // A null slot means the generator does not offer that form, so callers must test before calling.
  EXPECT_EQ(g.m.slots.u53_open, nullptr);
  EXPECT_EQ(g.m.slots.seek_u32, nullptr);
  for (int i = 0; i < 20000; ++i) {
    double u = g.m.slots.uniform(g.st());
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  auto ref64 = read_values("mt19937_64_genrand_5489.txt");
  Gen m(rng_build_mt64);
  m.m.slots.seed_u64(m.st(), 5489);
  EXPECT_EQ(m.m.slots.uniform(m.st()), static_cast<double>(ref64[0]) * 0x1p-64);
  // The top 53 bits fit a double exactly, so nothing is rounded here.
  EXPECT_EQ(m.m.slots.u53_low(m.st()), static_cast<double>(ref64[1] >> 11) * 0x1p-53);
  EXPECT_EQ(m.m.slots.uniform_native, nullptr);
  EXPECT_EQ(m.m.slots.u32_open, nullptr);
}

TEST(Mersenne, Dumps) {
  FakeHost h;
  Gen g(rng_build_mt1998);
  g.m.slots.seed_u32(g.st(), 1);  // powers of 69069
  g.m.slots.dump_state32(g.st(), 6);
  auto p = h.prints();
  // Six words at four to a line take two lines, and the omission note is the third.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "     0:        1    1:    10dcd    2: 1c587629    3: a6ffb3d5");
  EXPECT_EQ(p[1], "     4: 6ab9d291    5: b90ffb1d");
  EXPECT_EQ(p[2], "        Further elements omitted.");
  h.clear_log();
  // The request is cut to the 625 words there are: 624 of state plus the position, so 156 full
  // lines and one more.
  g.m.slots.dump_state32(g.st(), 1000);
  p = h.prints();
  ASSERT_EQ(p.size(), 157u) << "625 words, no omission line";
  // The last word is the position, 0x270 = 624.
  EXPECT_EQ(p.back(), "   624:      270");
  h.clear_log();
  Gen m(rng_build_mt64);
  m.m.slots.seed_u64(m.st(), 1);
  m.m.slots.dump_state64(m.st(), 313);
  p = h.prints();
  ASSERT_EQ(p.size(), 79u);
  EXPECT_EQ(p.back(), "   312:              138");
}
