// RANUNI, RDRAND, XORGENS, Threefry, subtract-key, PCG and MH3.
#include <gtest/gtest.h>

#include "rng/cpu_rdrand.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/fmix.h"
#include "rng/rng_messages.h"
#include "rng/rng_stream.h"
#include "rng/threefry.h"
#include "test_util.h"

using namespace zyl;
using zyl::test::FakeHost;
using zyl::test::Gen;
using zyl::test::read_values;

namespace {

// Copies a T out of the raw state bytes with memcpy, so the offset needs no alignment. The offsets
// passed in spell out the state layout of a method, so a changed layout must change them too. The
// caller keeps offset plus size inside the state.
template <class T> T at(const Gen& g, size_t offset) {
  T v;
  std::memcpy(&v, g.state + offset, sizeof v);
  return v;
}

}  // namespace

// A draw multiplies the state by 397204094 modulo 2^31-1 and returns the new state. Seed 1
// therefore gives the multiplier itself first, and the second value is its square reduced by the
// same modulus.
TEST(Ranuni, Sequence) {
  FakeHost h;
  Gen g(rng_build_ranuni);
  EXPECT_EQ(g.m.slots.seed_u32(g.st(), 1), 2);
  EXPECT_EQ(g.next32(), 397204094u);
  EXPECT_EQ(g.next32(), 2083249653u);
  Gen u(rng_build_ranuni);
  u.m.slots.seed_u32(u.st(), 1);
  // uniform divides by the modulus 2^31-1, while u32_low below scales by 2^-31, so one and the
  // same state gives slightly different doubles through the two slots.
  EXPECT_EQ(u.m.slots.uniform(u.st()), 397204094 / 2147483647.0);
  EXPECT_EQ(u.m.slots.uniform, u.m.slots.uniform_native);
  EXPECT_EQ(u.m.slots.u32_low(u.st()), 2083249653 * 0x1p-31);
  Gen w(rng_build_ranuni);
  w.m.slots.seed_u32(w.st(), 1);
  // A 64-bit draw costs two steps of the generator, with the earlier one in the high half.
  EXPECT_EQ(w.next64(), (397204094ull << 32) | 2083249653ull);
  // A seed above 2^31-1 gives the same sequence as its reduction.
  Gen a(rng_build_ranuni), b(rng_build_ranuni);
  // 3000000000 - 2147483647 is 852516353, so both seeds fall in the same residue class modulo
  // 2^31-1 and must run in step from the first draw.
  a.m.slots.seed_u32(a.st(), 3000000000u);
  b.m.slots.seed_u32(b.st(), 3000000000u - 2147483647u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.next32(), b.next32());
}

// The 31-bit state scaled by 2^-31: each conversion covers (0, 1) within its own end-point rules,
// with the mean of a uniform.
TEST(Ranuni, ConversionsCoverTheUnitInterval) {
  FakeHost h;
  struct Case {
    const char* name;
    // A pointer to a member of RngSlots that is itself a function pointer. It names the slot
    // without an object, and the loop applies it to the slots of a freshly built method.
    double (*RngSlots::*slot)(void*);
    double first;  // from seed 1, whose first state is 397204094
  };
  const Case cases[] = {
      {"u32_open", &RngSlots::u32_open, 397204094 * 0x1p-31},
      {"u32_mid", &RngSlots::u32_mid, (397204094 + 0.5) * 0x1p-31},
      {"u32_high", &RngSlots::u32_high, (397204094 + 1.0) * 0x1p-31},
      {"u32_low", &RngSlots::u32_low, 397204094 * 0x1p-31},
      {"u32_closed", &RngSlots::u32_closed, 397204094 * 0x1p-31},
      {"uniform_low", &RngSlots::uniform_low, 397204094 * 0x1p-31},
  };
  for (const Case& c : cases) {
    Gen g(rng_build_ranuni);
    g.m.slots.seed_u32(g.st(), 1);
    auto draw = g.m.slots.*c.slot;
    // Exact comparison is sound here: the state has 31 bits, and adding 0.5 or 1 and scaling by a
    // power of two lose nothing in a double.
    EXPECT_EQ(draw(g.st()), c.first) << c.name;
    constexpr int n = 200000;
    // The start values are the opposite ends of the interval, so the first draw replaces both of
    // them.
    double low = 1, high = 0, sum = 0;
    int upper_half = 0;
    for (int i = 0; i < n; ++i) {
      const double u = draw(g.st());
      low = std::min(low, u);
      high = std::max(high, u);
      sum += u;
      upper_half += u >= 0.5;
    }
    EXPECT_GT(low, 0.0) << c.name;
    EXPECT_LT(high, 1.0) << c.name;
    // About 20 of the 200000 draws are expected below 1e-4 and as many above 1 - 1e-4, so reaching
    // both ends is no matter of luck. The fixed seed also makes each run see the same draws.
    EXPECT_LT(low, 1e-4) << c.name;
    EXPECT_GT(high, 1 - 1e-4) << c.name;
    // Mean 1/2 with standard error 0.00065; half of the draws in the upper half (sd 0.0011 n).
    EXPECT_NEAR(sum / n, 0.5, 0.004) << c.name;
    EXPECT_NEAR(static_cast<double>(upper_half) / n, 0.5, 0.006) << c.name;
  }
}

// Zero and the multiples of 2^31-1 reduce to state 0, which multiplication can never leave.
// Seeding has to put the default seed there instead, and the setting makes that default the
// recognisable value 4242.
TEST(Ranuni, FixedPointSeedsAreReplaced) {
  FakeHost h;
  h.set_double("vxbug.RNGSEED", 4242);
  // The second value is 2 * 2147483647, the largest multiple of the modulus that fits in 32 bits.
  for (uint32_t bad : {2147483647u, 4294967294u}) {
    Gen g(rng_build_ranuni);
    g.m.slots.seed_u32(g.st(), bad);
    EXPECT_EQ(at<uint32_t>(g, 0), 4242u) << bad;
    for (int i = 0; i < 10; ++i) ASSERT_NE(g.next32(), 0u);
  }
  Gen d(rng_build_ranuni);
  d.m.slots.seed_u64(d.st(), 0x7FFFFFFF7FFFFFFFull);  // the halves XOR to 0
  EXPECT_EQ(at<uint32_t>(d, 0), 4242u);
  d.m.slots.seed_u64(d.st(), 0x000000017FFFFFFEull);  // XOR to 2^31-1
  EXPECT_EQ(at<uint32_t>(d, 0), 4242u);
  // An empty byte seed is accepted as nothing to do and gives 0, even with a null pointer, while
  // real bytes are refused with -1.
  EXPECT_EQ(d.m.slots.seed_bytes(d.st(), nullptr, 0, 0), 0);
  const uint8_t b[1] = {1};
  EXPECT_EQ(d.m.slots.seed_bytes(d.st(), b, 1, 0), -1);
}

TEST(Ranuni, StreamInitAcceptsLargeSeedsUnchanged) {
  FakeHost h;
  // All messages are switched on, so the empty report at the end shows that no seed change was
  // noted and not that the note was filtered out.
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  RngStream s;
  std::memset(&s, 0, sizeof s);
  s.requested_name = "RANUNI";
  s.requested_seed = 3000000000.0;
  EXPECT_EQ(rng_stream_init(&s), 0u);
  // The stream keeps the seed as it was asked for. The reduction modulo 2^31-1 belongs to the
  // generator and does not show in this field.
  EXPECT_EQ(s.seed, 3000000000u);
  EXPECT_TRUE(h.reports(kRngMsgSeedChanged).empty());
}

TEST(Rdrand, Method) {
  FakeHost h;
  Gen g(rng_build_rdrand);
  EXPECT_EQ(g.m.slots.seed_u64(g.st(), 5), 0);
  // The method has no state to seed, so seeding returns 0 and the bytes stay zero.
  uint8_t before[16] = {};
  EXPECT_EQ(std::memcmp(g.state, before, 16), 0);
  h.set_rdrand(false);  // without the instruction every raw value is 0
  EXPECT_EQ(g.next64(), 0u);
  // With a raw value of 0 the result is the bare end-point rule: mid adds a half, giving 0.5 /
  // 2^32 = 2^-33, high adds one, giving 2^-53 or 2^-64, and closed returns 0 itself.
  EXPECT_EQ(g.m.slots.u32_mid(g.st()), 0x1p-33);
  EXPECT_EQ(g.m.slots.u53_high(g.st()), 0x1p-53);
  EXPECT_EQ(g.m.slots.u64_high(g.st()), 0x1p-64);
  EXPECT_EQ(g.m.slots.u32_closed(g.st()), 0.0);
  EXPECT_EQ(g.m.slots.uniform(g.st()), 0.0) << "bounded: a stuck source cannot hold the caller";
  // The skip comes after the checks on the disabled instruction, because those run on any
  // processor, and it ends the test before a real draw is needed.
  if (!cpu_has_rdrand()) GTEST_SKIP() << "processor without RDRAND";
  h.set_rdrand(true);
  std::set<uint64_t> seen;
  for (int i = 0; i < 10; ++i) seen.insert(g.next64());
  // Two equal values among ten random 64-bit words have a chance of about 45 / 2^64, so a repeat
  // points to a stuck source.
  EXPECT_EQ(seen.size(), 10u);
  double u = g.m.slots.uniform(g.st());
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

TEST(Xorgens, PublishedGenerator) {
  FakeHost h;
  for (uint64_t seed : {1ull, 12345ull, 0xDEADBEEFCAFEF00Dull}) {
    auto ref = read_values("xorgens_" + std::to_string(seed) + ".txt");
    // An empty list would let the loop below pass without comparing anything, so the length is
    // pinned first.
    ASSERT_EQ(ref.size(), 200u);
    Gen g(rng_build_xorgens);
    EXPECT_EQ(g.m.slots.seed_u64(g.st(), seed), 2);
    // The state is 64 words of 8 bytes, then a word at offset 512 that moves on by a constant,
    // then the index at 520. Seeding leaves the index on the last word, 63.
    EXPECT_EQ(at<uint32_t>(g, 520), 63u);
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(g.next64(), ref[i]) << seed << " draw " << i;
  }
}

TEST(Xorgens, SlotsAroundTheGenerator) {
  FakeHost h;
  h.set_double("vxbug.RNGSEED", 12345);
  auto ref = read_values("xorgens_12345.txt");
  Gen g(rng_build_xorgens);
  // A missing value and, further down, a seed of 0 both fall back to the default seed from the
  // setting. That is why both must start the reference sequence for 12345.
  g.m.slots.seed_double(g.st(), missing_value());
  EXPECT_EQ(g.next64(), ref[0]);
  g.m.slots.seed_u64(g.st(), 0);
  // Read before the draw, so that the next lines can show that a 32-bit draw is a whole step: it
  // returns the top half of the 64-bit value and advances this word by its constant once.
  uint64_t w = at<uint64_t>(g, 512);
  EXPECT_EQ(g.next32(), ref[0] >> 32);
  EXPECT_EQ(at<uint64_t>(g, 512), w + 0x61C8864680B583EBull);
  // A snapshot of all 528 bytes. The three calls that follow refuse or ignore their input, and
  // none of them may leave a trace in the state.
  std::vector<uint8_t> copy(g.state, g.state + 528);
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), b, 4, 0), -1);
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), b, 0, 0), 0);
  EXPECT_EQ(g.m.slots.stream_u64(g.st(), 7), 0);
  EXPECT_EQ(std::vector<uint8_t>(g.state, g.state + 528), copy);
  // The 32-bit draw above was the first step, so 63 more make 64, and the index returns to where
  // seeding left it.
  for (int i = 0; i < 63; ++i) g.next64();
  EXPECT_EQ(at<uint32_t>(g, 520), 63u) << "64 steps bring the index round";
}

TEST(Threefry, BlockKnownAnswers) {
  const uint64_t z64[4] = {0, 0, 0, 0};
  uint64_t o2[2], o4[4];
  threefry2x64_20(z64, z64, o2);
  EXPECT_EQ(o2[0], 0xc2b6e3a8c2c69865ull);
  EXPECT_EQ(o2[1], 0x6f81ed42f350084dull);
  const uint32_t z32[2] = {0, 0};
  uint32_t o32[2];
  threefry2x32_20(z32, z32, o32);
  EXPECT_EQ(o32[0], 0x6b200159u);
  EXPECT_EQ(o32[1], 0x99ba4efeu);
  threefry4x64_20(z64, z64, o4);
  EXPECT_EQ(o4[0], 0x09218ebde6c85537ull);
  EXPECT_EQ(o4[1], 0x55941f5266d86105ull);
  EXPECT_EQ(o4[2], 0x4bd25e16282434dcull);
  EXPECT_EQ(o4[3], 0xee29ec846bd2e40bull);
  // Further published vectors, when the data file is there.
  auto kat = read_values("threefry_kat.txt");
  // The values form a flat list of records: the kind, then the counter, the key and the expected
  // output. Kind 4 has four words in each part, 13 values in all, and the others have two, 7 in
  // all. The index moves on inside the body, so the records must be complete. An empty list skips
  // the loop.
  for (size_t i = 0; i + 1 < kat.size();) {
    const uint64_t kind = kat[i++];
    const int n = kind == 4 ? 4 : 2;
    if (kind == 32) {
      uint32_t c[2], k[2], out[2];
      for (int j = 0; j < 2; ++j) c[j] = static_cast<uint32_t>(kat[i++]);
      for (int j = 0; j < 2; ++j) k[j] = static_cast<uint32_t>(kat[i++]);
      threefry2x32_20(c, k, out);
      for (int j = 0; j < 2; ++j) EXPECT_EQ(out[j], kat[i++]);
    } else {
      uint64_t c[4], k[4], out[4];
      for (int j = 0; j < n; ++j) c[j] = kat[i++];
      for (int j = 0; j < n; ++j) k[j] = kat[i++];
      if (n == 4) threefry4x64_20(c, k, out);
      else threefry2x64_20(c, k, out);
      for (int j = 0; j < n; ++j) EXPECT_EQ(out[j], kat[i++]) << "kind " << kind;
    }
  }
}

TEST(Threefry, DrawsSeedsAndSeek) {
  FakeHost h;
  // No seeding here, so the block function starts from the counter the method was built with. Two
  // draws use up one block, after which the counter stands at 1 and the word at offset 48 is back
  // at 0.
  Gen z(rng_build_fry2x64);
  EXPECT_EQ(z.next64(), 0xc2b6e3a8c2c69865ull);  // counter (0,0) under the zero key
  EXPECT_EQ(z.next64(), 0x6f81ed42f350084dull);
  EXPECT_EQ(at<uint64_t>(z, 0), 1u);
  EXPECT_EQ(at<uint64_t>(z, 48), 0u);

  Gen g(rng_build_fry2x64);
  EXPECT_EQ(g.m.slots.seed_u64(g.st(), 1), 2);
  // Seed 1 fills the key as 1 and fmix64(2), and the counter then starts at 1, not 0. The first
  // two draws are block 1 and the third begins block 2.
  const uint64_t key[2] = {1, fmix64(2)};
  uint64_t c1[2] = {1, 0}, c2[2] = {2, 0}, b1[2], b2[2];
  threefry2x64_20(c1, key, b1);
  threefry2x64_20(c2, key, b2);
  // A braced list is evaluated from left to right, so the three draws land in the order they were
  // made.
  std::vector<uint64_t> first = {g.next64(), g.next64(), g.next64()};
  EXPECT_EQ(first, (std::vector<uint64_t>{b1[0], b1[1], b2[0]}));
  // A position counts words from counter 0, which seeding passes over. Position 2 is thus block 2
  // / 2 = 1, word 0, the first draw after seeding, and position 3 is the second.
  g.m.slots.seek_u64(g.st(), 2);
  EXPECT_EQ(g.next64(), first[0]);
  g.m.slots.seek_u64(g.st(), 3);
  EXPECT_EQ(g.next64(), first[1]);
  EXPECT_EQ(g.next32(), first[2] >> 32) << "next_u32 takes the top of a whole draw";

  Gen f(rng_build_fry4x64);
  f.m.slots.seed_u64(f.st(), 1);
  std::vector<uint64_t> four;
  for (int i = 0; i < 6; ++i) four.push_back(f.next64());
  // With four words to a block, position 5 is block 1, word 1, so the second draw after seeding
  // comes back.
  f.m.slots.seek_u64(f.st(), 5);
  EXPECT_EQ(f.next64(), four[1]);

  Gen n(rng_build_fry2x32);
  EXPECT_EQ(n.m.slots.seed_u32(n.st(), 1), 2);
  std::vector<uint32_t> narrow = {n.next32(), n.next32(), n.next32()};
  Gen n2(rng_build_fry2x32);
  n2.m.slots.seed_u32(n2.st(), 1);
  EXPECT_EQ(n2.next64(), (uint64_t{narrow[0]} << 32) | narrow[1]);
  n2.m.slots.seek_u32(n2.st(), 3);
  EXPECT_EQ(n2.next32(), narrow[1]);
}

TEST(Threefry, StreamsSubstreamsAndCarry) {
  FakeHost h;
  for (RngBuilder build : {rng_build_fry2x64, rng_build_fry4x64, rng_build_fry2x32}) {
    // Builds and seeds a new generator on each call, so two sequences can differ by stream and
    // substream alone.
    auto seq = [&](uint32_t stream, uint32_t substream) {
      Gen g(build);
      g.m.slots.seed_u32(g.st(), 1);
      g.m.slots.substream_u32(g.st(), substream);
      g.m.slots.stream_u32(g.st(), stream);
      return std::vector<uint64_t>{g.next64(), g.next64()};
    };
    std::set<std::vector<uint64_t>> seen = {seq(0, 0), seq(1, 0), seq(0, 1), seq(1, 1), seq(2, 0)};
    EXPECT_EQ(seen.size(), 5u);
  }
  Gen g(rng_build_fry2x64);
  g.m.slots.seed_u64(g.st(), 9);
  // With the low counter word at its maximum, the next increment must wrap. The two draws use up
  // one block and so cause exactly one increment.
  uint64_t c0 = ~0ull;
  std::memcpy(g.state, &c0, 8);
  g.next64();
  g.next64();
  EXPECT_EQ(at<uint64_t>(g, 0), 0u);
  EXPECT_EQ(at<uint64_t>(g, 8), 1u) << "the carry runs into the next counter word";
}

// A draw subtracts the key from the state and returns the result. From 10 with key 3 come 7, 4 and
// 1, and the next wraps round to 2^32 - 2.
TEST(Subkey, EdgeCases) {
  FakeHost h;
  Gen g(rng_build_subkey32);
  g.m.slots.seed_u32(g.st(), 10);
  EXPECT_EQ(g.m.slots.stream_u32(g.st(), 3), 2);
  EXPECT_EQ(g.next32(), 7u);
  EXPECT_EQ(g.next32(), 4u);
  EXPECT_EQ(g.next32(), 1u);
  EXPECT_EQ(g.next32(), 4294967294u);
  Gen j(rng_build_subkey32);
  j.m.slots.seed_u32(j.st(), 10);
  j.m.slots.stream_u32(j.st(), 3);
  EXPECT_EQ(j.next64(), (7ull << 32) | 4u);
  EXPECT_EQ(at<uint32_t>(j, 0), 4u);
  const uint8_t two[2] = {0xAA, 0xBB};
  EXPECT_EQ(j.m.slots.seed_bytes(j.st(), two, 2, 0), 4);
  // The bytes fill the state from its low end and the rest becomes 0, so AA BB reads as 0xBBAA.
  EXPECT_EQ(at<uint32_t>(j, 0), 0xBBAAu);
  EXPECT_EQ(at<uint32_t>(j, 4), 3u) << "the key is kept";

  RngStream s;
  std::memset(&s, 0, sizeof s);
  s.requested_name = "SUBKEY64";
  s.requested_seed = 10;
  s.stream = 1;
  EXPECT_EQ(rng_stream_init(&s), 0u);
  // The stream number sits above 43 substream bits in the key, so stream 1 gives the key 2^43, and
  // 10 minus that wraps modulo 2^64.
  EXPECT_EQ(s.method->slots.next_u64(s.state), 10 - (1ull << 43));
}

// Without a stream or substream the key would be 0, and subtracting 0 would repeat one value for
// ever. A key made from the seed keeps the draws moving.
TEST(Subkey, ZeroKeyIsDerivedFromTheSeed) {
  FakeHost h;
  for (const char* name : {"SUBKEY32", "SUBKEY64"}) {
    RngStream s;
    std::memset(&s, 0, sizeof s);
    s.requested_name = name;
    s.requested_seed = 77;
    EXPECT_EQ(rng_stream_init(&s), 0u);
    std::set<double> u;
    for (int i = 0; i < 20; ++i) u.insert(s.uniform(s.state));
    EXPECT_EQ(u.size(), 20u) << name << ": draws move without a stream";
    std::vector<double> again;
    EXPECT_EQ(rng_stream_init(&s), 0u);
    for (int i = 0; i < 20; ++i) again.push_back(s.uniform(s.state));
    EXPECT_EQ(std::set<double>(again.begin(), again.end()), u) << "reproducible";
  }
  Gen g(rng_build_subkey64);
  g.m.slots.seed_u64(g.st(), 5);
  // The set low bit rules out a zero key, and an odd step visits all 2^64 states before it
  // repeats.
  EXPECT_EQ(at<uint64_t>(g, 8), fmix64(5) | 1);
  EXPECT_EQ(g.m.slots.stream_u64(g.st(), 1ull << 40), 2);
  EXPECT_EQ(at<uint64_t>(g, 8), 1ull << 40);
  Gen n(rng_build_subkey32);
  n.m.slots.seed_u32(n.st(), 5);
  // 2^32 cut to 32 bits would be a zero key. The return value is 1 instead of 2, and the key stays
  // nonzero.
  EXPECT_EQ(n.m.slots.stream_u64(n.st(), 1ull << 32), 1);  // low bits 0: no zero key
  EXPECT_NE(at<uint32_t>(n, 4), 0u);
}

TEST(Pcg, ReferenceCores) {
  FakeHost h;
  // The reference state is loaded by seeding, a stream and a whole-word byte seed.
  auto ref64 = read_values("pcg64_rxs_m_xs.txt");
  Gen g(rng_build_pcg64i);
  g.m.slots.seed_u64(g.st(), 1);
  g.m.slots.stream_u64(g.st(), 12345);
  const uint64_t s64 = 0x0123456789ABCDEFull;
  // Whole-word bytes go into the state as they are and leave the increment from the stream call
  // alone. They come last because a numeric seed is not stored raw.
  EXPECT_EQ(g.m.slots.seed_bytes(g.st(), reinterpret_cast<const uint8_t*>(&s64), 8, 0), 2);
  for (size_t i = 0; i < ref64.size(); ++i) ASSERT_EQ(g.next64(), ref64[i]) << i;
  auto ref32 = read_values("pcg32_rxs_m_xs.txt");
  Gen n(rng_build_pcg32i);
  n.m.slots.seed_u32(n.st(), 1);
  n.m.slots.stream_u32(n.st(), 777);
  const uint32_t s32 = 0x89ABCDEFu;
  EXPECT_EQ(n.m.slots.seed_bytes(n.st(), reinterpret_cast<const uint8_t*>(&s32), 4, 0), 2);
  for (size_t i = 0; i < ref32.size(); ++i) ASSERT_EQ(n.next32(), ref32[i]) << i;
}

TEST(Pcg, SeedingAndStreams) {
  FakeHost h;
  Gen n(rng_build_pcg32i);
  // Seeding stores the seed plus the increment, which is 1 without a stream, so the largest seed
  // wraps to state 0.
  n.m.slots.seed_u32(n.st(), 4294967295u);
  EXPECT_EQ(at<uint32_t>(n, 0), 0u);
  EXPECT_EQ(at<uint32_t>(n, 4), 1u);
  n.m.slots.seed_u32(n.st(), 1);
  // Seed 1 gives state 2, and the step comes before the output is formed. The shift below is 4
  // plus the top four bits of the stepped state 1495592811, which are 5, so it is 9.
  uint32_t s = 2 * 747796405u + 1;
  uint32_t t = s ^ (s >> ((s >> 28) + 4));
  t *= 277803737u;
  EXPECT_EQ(n.next32(), t ^ (t >> 22));
  RngStream st;
  std::memset(&st, 0, sizeof st);
  st.requested_name = "PCG64I";
  st.requested_seed = 1;
  st.stream = 1;
  EXPECT_EQ(rng_stream_init(&st), 0u);
  uint64_t inc;
  std::memcpy(&inc, st.generator_state + 8, 8);
  // Stream 1 becomes 2^43 once the substream bits are placed below it. The increment is twice that
  // plus one, because it has to be odd for a full period.
  EXPECT_EQ(inc, (1ull << 44) + 1);
  Gen j(rng_build_pcg32i);
  j.m.slots.seed_u32(j.st(), 3);
  uint64_t pair = j.next64();
  Gen k(rng_build_pcg32i);
  k.m.slots.seed_u32(k.st(), 3);
  EXPECT_EQ(pair, (uint64_t{k.next32()} << 32) | k.next32());
}

TEST(Mh3, Draws) {
  FakeHost h;
  Gen g(rng_build_mh3);
  g.m.slots.seed_u64(g.st(), 1);
  // The generator feeds its state through fmix64 and returns the new state, so the second draw is
  // the hash of the first.
  EXPECT_EQ(g.next64(), fmix64(1));
  EXPECT_EQ(g.next64(), fmix64(fmix64(1)));
  Gen w(rng_build_mh3);
  w.m.slots.seed_u32(w.st(), 1);
  EXPECT_EQ(w.next32(), fmix64(1) >> 32);
  h.set_double("vxbug.RNGSEED", 99);
  Gen d(rng_build_mh3);
  d.m.slots.seed_u64(d.st(), 0);
  EXPECT_EQ(at<uint64_t>(d, 0), 99u);
  const uint8_t zeros[8] = {};
  // fmix64(0) is 0, so a zero state would return 0 for ever. Seeding with zero bytes is checked
  // apart from the numeric zero seed above, as it takes another slot.
  d.m.slots.seed_bytes(d.st(), zeros, 8, 0);
  EXPECT_NE(at<uint64_t>(d, 0), 0u) << "a zero state is a fixed point and is replaced";
  double u = d.m.slots.uniform(d.st());
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}
