/*
 * Checks the four xorshift generators through the slots of their method descriptors, against
 * stored reference draws and against the seeding rules. Each Gen owns a zero-filled state area
 * that the tests also read and write directly, because much of what is checked is the exact bytes
 * a seeding call leaves behind. Seeding comes before drawing, and two Gens seeded alike serve as
 * each other's reference. Tests whose seeds may come from the host's defaults keep a FakeHost
 * alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/fmix.h"
#include "test_util.h"

using namespace zyl;
using zyl::test::FakeHost;
using zyl::test::Gen;
using zyl::test::read_values;

namespace {

// The state is this many 64-bit words. Where a generator has a position index, it is the 32-bit
// value right after them, at byte 8 * words, for example 128 for XOR1024.
struct XorCase {
  RngBuilder build;
  int words;
  const char* file;
};
const XorCase kCases[] = {
    {rng_build_xor64, 1, "xorshift64star.txt"},
    {rng_build_xor128, 2, "xorshift128plus.txt"},
    {rng_build_xor1024, 16, "xorshift1024star.txt"},
    {rng_build_xor4096, 64, "xorshift4096star.txt"},
};

// Copying the bytes avoids reading the byte array through a pointer of another type.
uint64_t word(const Gen& g, int i) {
  uint64_t w;
  std::memcpy(&w, g.state + 8 * i, 8);
  return w;
}
uint32_t index_of(const Gen& g, int words) {
  uint32_t p;
  std::memcpy(&p, g.state + 8 * words, 4);
  return p;
}

}  // namespace

TEST(Xorshift, PublishedGeneratorsFromAWholeState) {
  FakeHost h;
  auto state = read_values("xorshift_state.txt");
  ASSERT_EQ(state.size(), 64u);
  for (const XorCase& c : kCases) {
    Gen g(c.build);
    // The five spare bytes would fall where the index lies if they were copied, and the reference
    // draws need the index at the zero Gen gave it. The state file holds 64 words, and smaller
    // generators take its beginning.
    std::vector<uint8_t> bytes(8 * c.words + 5, 0x55);
    std::memcpy(bytes.data(), state.data(), 8 * c.words);
    EXPECT_EQ(g.m.slots.seed_bytes(g.st(), bytes.data(), static_cast<int64_t>(bytes.size()), 0), 2);
    auto ref = read_values(c.file);
    ASSERT_EQ(ref.size(), 200u);
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(g.next64(), ref[i]) << c.file << " draw " << i;
  }
}

TEST(Xorshift, SeedingRule) {
  FakeHost h;
  Gen g(rng_build_xor1024);
  EXPECT_EQ(g.m.slots.seed_u64(g.st(), 1), 2);
  // The seed itself is word 0, and word i is fmix64(seed + i), so word 15 is fmix64(16).
  EXPECT_EQ(word(g, 0), 1u);
  EXPECT_EQ(word(g, 1), fmix64(2));
  EXPECT_EQ(word(g, 15), fmix64(16));
  EXPECT_EQ(index_of(g, 16), 0u);
  // Sixteen draws take the index once round the sixteen words and back to 0.
  for (int i = 0; i < 16; ++i) g.next64();
  EXPECT_EQ(index_of(g, 16), 0u);
  // The other expectations call fmix64 themselves, so these literals are what fixes its actual
  // values.
  EXPECT_EQ(fmix64(1), 0xb456bcfc34c2cb2cull);
  EXPECT_EQ(fmix64(2), 0x3abf2a20650683e7ull);

  Gen x(rng_build_xor128);
  EXPECT_EQ(x.m.slots.seed_u32(x.st(), 7), 1);
  EXPECT_EQ(word(x, 1), fmix64(8));
  // Adding 1 to the all-ones seed wraps to 0. Word 0 is still all ones, so the state as a whole is
  // not zero.
  x.m.slots.seed_u64(x.st(), ~0ull);  // s1 = fmix64(0) = 0, still a working state
  EXPECT_EQ(word(x, 1), 0u);
  EXPECT_NE(x.next64(), x.next64());
}

TEST(Xorshift, DefaultsAndDoubles) {
  FakeHost h;
  h.set_double("vxbug.RNGSEED", 777);
  for (const XorCase& c : kCases) {
    Gen a(c.build), b(c.build);
    b.m.slots.seed_u64(b.st(), 777);
    // A zero, missing or negative seed must each give way to the setting, and so match an explicit
    // 777.
    for (int variant = 0; variant < 3; ++variant) {
      if (variant == 0) a.m.slots.seed_u64(a.st(), 0);
      if (variant == 1) a.m.slots.seed_double(a.st(), missing_value());
      if (variant == 2) a.m.slots.seed_double(a.st(), -3);
      EXPECT_EQ(std::memcmp(a.state, b.state, 8 * c.words), 0) << c.file << " " << variant;
    }
    EXPECT_EQ(a.m.slots.seed_double(a.st(), 12345.0), 1);
    b.m.slots.seed_u64(b.st(), 12345);
    EXPECT_EQ(std::memcmp(a.state, b.state, 8 * c.words), 0);
  }
}

TEST(Xorshift, NextU32IsTheTopHalf) {
  FakeHost h;
  for (const XorCase& c : kCases) {
    Gen a(c.build), b(c.build);
    a.m.slots.seed_u64(a.st(), 99);
    b.m.slots.seed_u64(b.st(), 99);
    // Both calls use up one 64-bit draw, so the two generators stay in step over the loop.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.next32(), b.next64() >> 32);
  }
}

TEST(Xorshift, SeedBytesRule) {
  Gen g(rng_build_xor128);
  const uint8_t b3[3] = {0x11, 0x22, 0x33};
  // The 0xFF filling shows up any byte that mode 0 fails to overwrite. Word 0 must come out as the
  // three bytes, lowest first, padded with zeros.
  std::memset(g.state, 0xFF, 16);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), b3, 3, 0), 4);
  EXPECT_EQ(word(g, 0), 0x332211u);
  EXPECT_EQ(word(g, 1), fmix64(0x332211u));
  std::memcpy(g.state, "ABCDEFGHIJKLMNOP", 16);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), b3, 0, 0), 0);
  EXPECT_EQ(std::memcmp(g.state, "ABCDEFGHIJKLMNOP", 16), 0);
  // Mode 1 overwrites only the bytes given and keeps the rest of the state, here from D onwards.
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), b3, 3, 1), 1);
  EXPECT_EQ(std::memcmp(g.state, "\x11\x22\x33" "DEFGHIJKLMNOP", 16), 0);

  Gen x(rng_build_xor64);
  EXPECT_EQ(x.m.slots.seed_bytes(x.st(), b3, 3, 2), 3);
  // Mode 2 repeats the bytes until the state is full: 11 22 33 11 22 33 11 22, read with the
  // lowest byte first.
  EXPECT_EQ(word(x, 0), 0x2211332211332211ull);
  EXPECT_EQ(x.m.slots.seed_bytes(x.st(), b3, 3, 3), 3);

  // Twenty bytes over XOR1024: two whole words, then each word is the finaliser of the one before.
  Gen y(rng_build_xor1024);
  uint8_t b20[20];
  for (int i = 0; i < 20; ++i) b20[i] = static_cast<uint8_t>(i + 1);
  uint32_t p_before = 9;
  std::memcpy(y.state + 128, &p_before, 4);
  EXPECT_EQ(y.m.slots.seed_bytes(y.st(), b20, 20, 0), 4);
  // The source lies as many words back as the bytes filled: two here, so word 15 comes from word
  // 13, and one in the three-byte case above. Bytes 17 to 20 do not fill a word and leave no trace
  // in word 2.
  EXPECT_EQ(word(y, 2), fmix64(word(y, 0)));
  EXPECT_EQ(word(y, 3), fmix64(word(y, 1)));
  EXPECT_EQ(word(y, 15), fmix64(word(y, 13)));
  EXPECT_EQ(index_of(y, 16), 9u) << "the index is not the bytes' business";
}

TEST(Xorshift, ZeroBytesAreRepaired) {
  const uint8_t zeros[512] = {};
  for (const XorCase& c : kCases) {
    Gen g(c.build);
    // An all-zero xorshift state yields zeros for ever, so the zeros cannot be kept as they are.
    // 512 bytes cover even the 64 words of XOR4096.
    g.m.slots.seed_bytes(g.st(), zeros, sizeof zeros, 0);
    uint64_t any = 0;
    for (int i = 0; i < 4; ++i) any |= g.next64();
    EXPECT_NE(any, 0u) << c.file;
    double u = g.m.slots.uniform(g.st());
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(Xorshift, NoStreams) {
  FakeHost h;
  for (const XorCase& c : kCases) {
    Gen g(c.build);
    g.m.slots.seed_u64(g.st(), 5);
    // The eight extra bytes take in the index, so a stream call that moved only the position would
    // be noticed too.
    std::vector<uint8_t> before(g.state, g.state + 8 * c.words + 8);
    EXPECT_EQ(g.m.slots.stream_u32(g.st(), 3), 0);
    EXPECT_EQ(g.m.slots.stream_u64(g.st(), 3), 0);
    EXPECT_EQ(g.m.slots.stream_double(g.st(), 3), 0);
    EXPECT_EQ(g.m.slots.substream_u32(g.st(), 3), 0);
    EXPECT_EQ(g.m.slots.substream_u64(g.st(), 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(g.state, g.state + 8 * c.words + 8), before);
  }
}
