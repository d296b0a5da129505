// The shared raw-output conversions, driven by a scripted generator.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "rng/rng_method.h"

using namespace zyl;
using namespace zyl::rngconv;

namespace {

struct Script {
  std::deque<uint64_t> values;
  int draws = 0;
  uint64_t fill = 0;  // handed out once the script is used up
  uint64_t take() {
    ++draws;
    if (values.empty()) return fill;
    uint64_t v = values.front();
    values.pop_front();
    return v;
  }
};

struct S {
  static uint64_t next64(void* s) { return static_cast<Script*>(s)->take(); }
  static uint32_t next32(void* s) { return static_cast<uint32_t>(static_cast<Script*>(s)->take()); }
};

double run(double (*f)(void*), std::initializer_list<uint64_t> values, int* draws = nullptr, uint64_t fill = 0) {
  Script s{std::deque<uint64_t>(values), 0, fill};
  double r = f(&s);
  if (draws) *draws = s.draws;
  return r;
}

constexpr uint64_t kAll = ~0ull;

}  // namespace

TEST(Conversions, ThirtyTwoBit) {
  EXPECT_EQ(run(u32_closed<S>, {0}), 0.0);
  EXPECT_EQ(run(u32_closed<S>, {1}), std::ldexp(1.0, -31));
  EXPECT_EQ(run(u32_closed<S>, {2}), std::ldexp(1.0, -31));
  EXPECT_EQ(run(u32_closed<S>, {0xFFFFFFFF}), 1.0);
  EXPECT_EQ(run(u32_mid<S>, {0}), std::ldexp(1.0, -33));
  EXPECT_EQ(run(u32_high<S>, {0xFFFFFFFF}), 1.0);
  EXPECT_EQ(run(u32_high<S>, {0}), std::ldexp(1.0, -32));
  EXPECT_EQ(run(u32_low<S>, {0xFFFFFFFF}), 1.0 - std::ldexp(1.0, -32));
  int draws = 0;
  EXPECT_EQ(run(u32_open<S>, {0, 0, 3}, &draws), 3 * std::ldexp(1.0, -32));
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(run(u32_open<S>, {}, &draws), 0.0);
  EXPECT_EQ(draws, 99);
}

TEST(Conversions, FiftyThreeBit) {
  EXPECT_EQ(run(u53_high<S>, {kAll}), 1.0);
  EXPECT_EQ(run(u53_odd<S>, {0}), std::ldexp(1.0, -53));
  EXPECT_EQ(run(u53_low<S>, {kAll}), 1.0 - std::ldexp(1.0, -53));
  EXPECT_EQ(run(u53_closed<S>, {kAll}), 1.0);
  EXPECT_EQ(run(u53_closed<S>, {1ull << 11}), std::ldexp(1.0, -52));
  int draws = 0;
  EXPECT_EQ(run(u53_open<S>, {0x7FF, 0x7FF, 1ull << 11}, &draws), std::ldexp(1.0, -53));
  EXPECT_EQ(draws, 3) << "values with zero top 53 bits are drawn again";
  EXPECT_EQ(run(u53_open<S>, {}, &draws, 0x7FF), 0.0);
  EXPECT_EQ(draws, 99);
}

TEST(Conversions, SixtyFourBit) {
  EXPECT_LT(run(u64_odd<S>, {kAll}), 1.0);
  EXPECT_LT(run(u64_low<S>, {kAll}), 1.0);
  EXPECT_EQ(run(u64_low<S>, {kAll - 1023}), std::ldexp(static_cast<double>((kAll - 1023) << 54), -64));
  EXPECT_LT(run(u64_low<S>, {kAll - 1024}), 1.0);
  EXPECT_EQ(run(uniform_default<S>, {kAll}), 1.0);
  EXPECT_EQ(run(u64_high<S>, {kAll}), 1.0);
  EXPECT_EQ(run(u64_high<S>, {0}), std::ldexp(1.0, -64));
  EXPECT_EQ(run(u64_odd<S>, {0}), std::ldexp(1.0, -64));
  int draws = 0;
  EXPECT_EQ(run(u64_open<S>, {0, kAll, kAll - 1023, 1ull << 63}, &draws), 0.5);
  EXPECT_EQ(draws, 4) << "zero and values that round to 1.0 are drawn again";
  EXPECT_EQ(run(u64_open<S>, {}, &draws), 0.0);
  EXPECT_EQ(draws, 99) << "a generator stuck at 0 cannot hold the caller";
}

TEST(Conversions, FullPrecision) {
  int draws = 0;
  EXPECT_EQ(run(uniform_full<S>, {1ull << 63}, &draws), 0.5 + std::ldexp(1.0, -64));
  EXPECT_EQ(draws, 1);
  // An output of 1 takes its low bits from a second output: 2^-64 up to just below 2^-63.
  EXPECT_EQ(run(uniform_full<S>, {1, 0}, &draws), std::ldexp(1.0, -64));
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(run(uniform_full<S>, {1, kAll}, &draws), std::ldexp(1.0, -63));  // 2^64 - 1 rounds up
  EXPECT_EQ(run(uniform_full<S>, {1, 1ull << 62}, &draws), std::ldexp(1.25, -64));
  // Zeros push the exponent down 64 at a time; sixteen of them give 0.
  EXPECT_EQ(run(uniform_full<S>, {0, 1ull << 63}, &draws), std::ldexp(1.0, -65));
  EXPECT_EQ(run(uniform_full<S>, {}, &draws), 0.0);
  EXPECT_EQ(draws, 16);
  // Deep results keep a full significand.
  const uint64_t top = (1ull << 63) | (1ull << 11);
  EXPECT_EQ(run(uniform_full<S>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, top}), std::ldexp(1.0 + 0x1p-52, -833));
  // Fifteen zeros and a small output: the subnormal range, where the scaling itself rounds.
  const std::initializer_list<uint64_t> fifteen_then_one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(run(uniform_full<S>, fifteen_then_one, &draws), std::ldexp(1.0, -1024));
  EXPECT_EQ(draws, 17);
  EXPECT_EQ(run(uniform_full<S>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1ull << 62}),
            std::ldexp(13.0, -1026));  // (3 2^62 + 2^60) 2^-1086
}

TEST(Conversions, SplitConversionRoundsAsTheDirectOne) {
  // Ties at every scale (odd values above 2^53), the values next to 2^63 and 2^64, and a spread of
  // random words: the two-half conversion must give the nearest double, ties to even.
  std::vector<uint64_t> xs = {0, 1, (1ull << 53) + 1, (1ull << 53) + 3, (1ull << 54) + 2, (1ull << 63) - 1, 1ull << 63,
                              (1ull << 63) + 1024, (1ull << 63) + 1025, kAll - 1024, kAll - 1023, kAll - 1, kAll};
  for (int shift = 0; shift < 64; ++shift) {
    xs.push_back(1ull << shift);
    xs.push_back((1ull << shift) | 1);
    xs.push_back(kAll >> shift);
  }
  uint64_t w = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200000; ++i) {
    w = w * 6364136223846793005ull + 1442695040888963407ull;
    xs.push_back(w ^ (w >> 29));
    xs.push_back((w ^ (w >> 29)) & ~0x3FFull);  // low bits zero: exact or a tie
  }
  for (uint64_t x : xs) {
    ASSERT_EQ(u64_to_double(x), static_cast<double>(x)) << std::hex << x;
    if (x < (1ull << 63)) {
      ASSERT_EQ(small_u64_to_double(x), static_cast<double>(x)) << std::hex << x;
    }
  }
  // u64_high: x + 1 in exact arithmetic, including the odd values above 2^53 that are ties.
  EXPECT_EQ(run(u64_high<S>, {(1ull << 53) + 1}), std::ldexp(static_cast<double>((1ull << 53) + 2), -64));
  EXPECT_EQ(run(u64_high<S>, {kAll - 1}), 1.0);
}
