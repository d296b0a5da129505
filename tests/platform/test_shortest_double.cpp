// The CSV text of a number against std::to_chars, whose bytes the output data sets had before the
// faster routine: random bit patterns over every exponent, decimals of every length and their
// neighbours, whole numbers on both sides of 2^53, powers of two and of ten, subnormals and the
// specials. A text that needs room past its 32 bytes shows under the address sanitizer.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/shortest_double.h"

namespace zyl::host {
namespace {

struct Comparison {
  int64_t checked = 0;
  int64_t differ = 0;
  std::string first;
  void operator()(double v) {
    char expected[64];
    char ours[32];  // exactly the room the routine may use
    const std::string want(expected, std::to_chars(expected, expected + sizeof expected, v).ptr);
    const std::string got(ours, put_shortest_double(ours, v));
    ++checked;
    if (want != got && differ++ == 0) first = want + " written as " + got;
  }
};

double bits_as_double(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(ShortestDouble, SameTextAsToChars) {
  Comparison check;
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 1000000; ++i) check(bits_as_double(random()));
  // Draws of the size the samplers write, and their negatives.
  std::normal_distribution<double> normal(0.0, 300.0);
  for (int i = 0; i < 300000; ++i) {
    const double v = normal(random);
    check(v);
    check(std::ldexp(v, static_cast<int>(random() % 2000) - 1000));
  }
  // Decimals of 1 to 17 digits at every exponent, and the doubles next to them.
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    uint64_t m = random() % 100000000000000000ULL;
    while (m >= 10 && std::to_string(m).size() > static_cast<size_t>(digits)) m /= 10;
    const std::string text = std::to_string(m) + "e" + std::to_string(static_cast<int>(random() % 620) - 325);
    double v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) continue;
    check(v);
    check(std::nextafter(v, 0.0));
    check(std::nextafter(v, std::numeric_limits<double>::infinity()));
  }
  // Where the fixed and the scientific notation change places, and around each power of ten.
  for (int e = -30; e <= 30; ++e) {
    for (int d = 1; d < 1000; ++d) {
      const double v = d * std::pow(10.0, e);
      for (double x : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e300)}) check(x);
    }
  }
  for (int e = -1074; e < 1024; ++e) {
    const double v = std::ldexp(1.0, e);
    for (double x : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e300)}) check(x);
  }
  // Whole numbers, the iteration counters among them, below and past 2^53.
  for (int64_t i = -100000; i <= 100000; ++i) {
    check(static_cast<double>(i));
    check(static_cast<double>(i) / 8);
    check(static_cast<double>(i) * 1e10);
    check(9007199254740992.0 + static_cast<double>(i) * 2);
  }
  for (double v : {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
                   1.7976931348623157e308, -1.7976931348623157e308, 1e23, 9.999999999999999e22, 5e-5, 1e-4,
                   123456.7, 1234567.0, 0.1, 0.3, 2.0 / 3.0, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    check(v);
  EXPECT_EQ(check.differ, 0) << "of " << check.checked << "; the first: " << check.first;
}

}  // namespace
}  // namespace zyl::host
