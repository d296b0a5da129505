/*
 * Pins the seed functions of the random number library to figures that can be worked out by hand.
 * A FakeHost, alive for the length of a test, supplies the settings, the scripted clock, the
 * RDRAND flag and the macro table that those functions consult. A usable RNGSEED setting decides
 * the default seeds; the tests that reach the clock through the defaults also switch RDRAND off.
 * Published seeds are read back from the host's macro table, and the last test makes such calls
 * with no FakeHost at all.
 */
#include <gtest/gtest.h>

#include "rng/cpu_rdrand.h"

#include <cmath>
#include <cstring>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/rng_messages.h"
#include "rng/seeds.h"

using namespace zyl;
using zyl::test::FakeHost;

TEST(Seeds, RanuniStep) {
  int32_t x = 1;
  // From state 1 the first product is the multiplier itself, already below 2^31-1, so it is also
  // the first expected state. Each later value depends on the one before, so a single wrong step
  // spoils the rest.
  const int32_t expected[] = {397204094, 2083249653, 858616159, 557054349, 1979126465};
  EXPECT_EQ(ranuni_step(&x), 397204094 / 2147483647.0);
  EXPECT_EQ(x, expected[0]);
  for (int i = 1; i < 5; ++i) {
    ranuni_step(&x);
    EXPECT_EQ(x, expected[i]);
  }
  // Zero is a fixed point of the multiplication: a stream that starts there returns 0.0 for good.
  int32_t zero = 0;
  EXPECT_EQ(ranuni_step(&zero), 0.0);
  EXPECT_EQ(zero, 0);
  // The folded reduction equals the product modulo 2^31-1 over the whole range.
  for (int64_t v : {2147483646ll, 1234567890ll, 2ll, 1073741824ll}) {
    int32_t s = static_cast<int32_t>(v);
    ranuni_step(&s);
    EXPECT_EQ(s, static_cast<int32_t>((v * 397204094ll) % 2147483647ll)) << v;
  }
}

TEST(Seeds, SettingReplacesDefaults) {
  FakeHost h;
  h.set_double("vxbug.RNGSEED", 12345);
  EXPECT_EQ(seed_default64(), 12345u);
  EXPECT_EQ(seed_default31(), 12345);
  // A value of 2^63 and more loses its top bit.
  h.set_double("vxbug.RNGSEED", 9223372036854775808.0 + 4096.0);
  // Doubles just above 2^63 are 2048 apart, so the 4096 is held exactly and is what remains once
  // the top bit goes.
  EXPECT_EQ(seed_default64(), 4096u);
}

TEST(Seeds, UnusableSettingsFallThrough) {
  for (double bad : {0.0, -5.0, std::nan(""), 1e30, 0.25}) {
    FakeHost h;
    h.set_rdrand(false);
    h.clock_script = {5.0, 5.0, 6.0};
    h.set_double("vxbug.RNGSEED", bad);
    EXPECT_EQ(seed_default31(), 6) << bad;  // the clock seed
  }
}

TEST(Seeds, ClockDefault64) {
  FakeHost h;
  h.set_rdrand(false);
  h.clock_script = {5.0, 5.0, 6.0};
  // The changed reading of 6.0 enters as 6000000000, mixed with two words of the host. The shift
  // by 11 leaves 53 bits, which a double holds exactly.
  uint64_t x = fmix64(6000000000ull + h.value8_word + 2 * h.thread_word + 1);
  EXPECT_EQ(seed_default64(), x >> 11);
  EXPECT_EQ(h.clock_reads, 3u);
}

TEST(Seeds, Clock31) {
  FakeHost h;
  h.clock_script = {5.0, 5.0, 6.0};
  EXPECT_EQ(seed_clock31(), 6u);  // 1.0000000000000009 * 6 / (6 - 5), truncated
  // The count runs on from the call before, so it must be cleared for the exact figure asserted
  // below.
  h.clock_reads = 0;
  h.clock_script = {3.0};  // a clock that never moves is read a bounded number of times
  EXPECT_EQ(seed_clock31(), 3u);
  EXPECT_EQ(h.clock_reads, 10000001u);
  h.clock_reads = 0;
  h.clock_script = {4294967296.0 * 3};  // reduced modulo 2^32 to 0, which becomes 1
  EXPECT_EQ(seed_clock31(), 1u);
}

TEST(Seeds, Normalize) {
  FakeHost h;
  const double two32m1 = 4294967295.0;
  EXPECT_EQ(seed_normalize(12345, 4294967295u), 12345);
  EXPECT_EQ(seed_normalize(two32m1, 4294967295u), two32m1);
  // 2^32 is one past the limit, so its mantissa is spread over the range instead: 2 * (0.5 - 0.5)
  // * (limit - 2) + 1 = 1.
  EXPECT_EQ(seed_normalize(4294967296.0, 4294967295u), 1);
  EXPECT_EQ(seed_normalize(0.75 * std::ldexp(1.0, 40), 4294967295u), std::floor(0.5 * (two32m1 - 2) + 1));
  EXPECT_EQ(seed_normalize(-3, 100), 0);
  EXPECT_EQ(seed_normalize(0, 100), 0);
  EXPECT_EQ(seed_normalize(missing_value(), 100), 0);
  EXPECT_EQ(seed_normalize(std::nan(""), 100), 0);
  // A fraction is spread even when it is within the limit. 12.5 is 0.78125 * 2^4, which gives
  // 2415919103.
  EXPECT_EQ(seed_normalize(12.5, 4294967295u), std::floor(2 * (0.78125 - 0.5) * (two32m1 - 2) + 1));
  // Above 2^53 the spread is over 2^53.
  const double two53 = 9007199254740992.0;
  EXPECT_EQ(seed_normalize(0.75 * std::ldexp(1.0, 70), ~0ull), std::floor(0.5 * (two53 - 2) + 1));
  // The exponent drops out: this is 0.75 * 2^65 and lands on the same seed as 0.75 * 2^70.
  EXPECT_EQ(seed_normalize(std::ldexp(1.0, 64) * 1.5, ~0ull), std::floor(0.5 * (two53 - 2) + 1));
  EXPECT_TRUE(h.reports(kRngMsgSeedOutOfRange).empty());
}

TEST(Seeds, NormalizeWarnsOutsideRange) {
  FakeHost h;
  // 2.5 is 0.625 * 2^2, and 2 * 0.125 * (1 - 2) + 1 = 0.75, whose floor is 0.
  EXPECT_EQ(seed_normalize(2.5, 1), 0);  // mantissa 0.625 over a range of 1 gives 0
  auto r = h.reports(kRngMsgSeedOutOfRange);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].level, 4);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"2.5", "1", "0"}));
}

TEST(Seeds, RdrandFollowsTheHost) {
  FakeHost h;
  // The flag changes under one living host, so an answer remembered from the first call would fail
  // the second check.
  h.set_rdrand(false);
  EXPECT_EQ(rdrand_available(), 0);
  h.set_rdrand(true);
  EXPECT_EQ(rdrand_available(), 1);
  h.cpu_data_[0] = 1;  // identification data the host marks as not usable
  EXPECT_EQ(rdrand_available(), 0);
}

TEST(Seeds, RdrandValuesVary) {
  // This asks the real processor, because executing RDRAND where it is not supported faults.
  if (!cpu_has_rdrand()) GTEST_SKIP() << "processor without RDRAND";
  uint64_t a = rdrand64(), b = rdrand64();
  EXPECT_NE(a, b);
  EXPECT_NE(rdrand32(), rdrand32());
}

TEST(Seeds, PublishEndSeedUnchanged) {
  FakeHost h;
  int32_t seed = 0;
  // Mode 2 publishes under another name and leaves the zero alone, where modes 0 and 1 would draw
  // a new seed.
  sysrandom_publish(&seed, 2);
  EXPECT_EQ(seed, 0);
  EXPECT_EQ(h.macros.at("SYSRANEND"), 0.0);
  EXPECT_EQ(h.macro_handle_seen, static_cast<void*>(&h.macros)) << "session handle from the chain's +0x110";
}

TEST(Seeds, PublishDrawsUnusableSeedsFromTheClock) {
  FakeHost h;
  h.clock_ms = 5500.0;  // half a second past the second
  struct Case { int32_t seed; int32_t mode; int32_t expected; };
  // Half a second becomes 0.5 * 10^9 + 1 = 500000001. 2147483647 is replaced because it is 0
  // modulo 2^31-1, while 2147483646 is the largest seed kept.
  for (Case c : {Case{0, 1, 500000001}, Case{-4, 0, 500000001}, Case{2147483647, 1, 500000001},
                 Case{12345, 1, 12345}, Case{2147483646, 0, 2147483646}}) {
    h.macros.clear();
    int32_t s = c.seed;
    sysrandom_publish(&s, c.mode);
    EXPECT_EQ(s, c.expected) << c.seed;
    if (c.mode == 1) EXPECT_EQ(h.macros.at("SYSRANDOM"), c.expected);
    else EXPECT_TRUE(h.macros.empty());
  }
}

TEST(Seeds, PublishFollowsTheAlternativeChain) {
  FakeHost h;
  alignas(8) uint8_t target[0x118] = {};
  void* handle = &h.macros;
  std::memcpy(target + 0x110, &handle, sizeof handle);
  alignas(8) uint8_t alt[0x118] = {};
  void* p = target;
  std::memcpy(alt, &p, sizeof p);  // the first word points at the record
  h.task.alt_session_chain = alt;
  int32_t seed = 7;
  sysrandom_publish(&seed, 1);
  EXPECT_EQ(h.macro_handle_seen, static_cast<void*>(&h.macros));
  EXPECT_EQ(h.macros.at("SYSRANDOM"), 7.0);
}

TEST(Seeds, WithoutHostNothingBreaks) {
  int32_t seed = 0;
  sysrandom_publish(&seed, 1);
  // The clock is not scripted here, so only the range can be checked: a fraction of a second times
  // 10^9, plus 1.
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 1000000000);
  EXPECT_EQ(rdrand_available(), 0);
  EXPECT_NE(seed_clock31(), 0u);
}
