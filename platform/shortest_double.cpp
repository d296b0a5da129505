// The decimal is found as in Giulietti's Schubfach: the value and the two ends of its rounding
// interval are scaled by one 126-bit power of ten with round-to-odd products, which decide exactly
// whether a multiple of ten or one of the two nearest decimals of full length lies in the interval.
// The choice among the shortest decimals (nearest, then even) is the one std::to_chars makes, and
// so is the layout; values the fast path does not cover (zero, subnormals, the lowest value of a
// binade, whole numbers from 2^53 on, infinities and NaNs) go to std::to_chars itself.
#include "platform/shortest_double.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace zyl::host {

namespace {

constexpr int kKMin = -324;

constexpr uint64_t kPow10[][2] = {
#include "platform/shortest_pow10.inc"
};

using u128 = unsigned __int128;

// floor(log10(2^e)) and floor(log2(10^e)) for the exponents of doubles.
int floor_log10_pow2(int e) { return static_cast<int>((static_cast<int64_t>(e) * 661971961083LL) >> 41); }
int floor_log2_pow10(int e) { return static_cast<int>((static_cast<int64_t>(e) * 913124641741LL) >> 38); }

uint64_t multiply_high(uint64_t a, uint64_t b) { return static_cast<uint64_t>((static_cast<u128>(a) * b) >> 64); }

// g cp / 2^127 rounded to odd, with g = g1 2^63 + g0.
uint64_t round_to_odd(uint64_t g1, uint64_t g0, uint64_t cp) {
  constexpr uint64_t kMask63 = (uint64_t{1} << 63) - 1;
  const uint64_t x1 = multiply_high(g0, cp);
  const uint64_t y0 = g1 * cp;
  const uint64_t y1 = multiply_high(g1, cp);
  const uint64_t z = (y0 >> 1) + x1;
  const uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowers[] = {1,
                                10,
                                100,
                                1000,
                                10000,
                                100000,
                                1000000,
                                10000000,
                                100000000,
                                1000000000,
                                10000000000,
                                100000000000,
                                1000000000000,
                                10000000000000,
                                100000000000000,
                                1000000000000000,
                                10000000000000000,
                                100000000000000000};

// The eight digits of x < 10^8 at out, from four independent pairs.
[[gnu::always_inline]] inline void put_eight(char* out, uint64_t x) {
  const uint64_t a = x / 10000, b = x % 10000;
  std::memcpy(out, kPairs + 2 * (a / 100), 2);
  std::memcpy(out + 2, kPairs + 2 * (a % 100), 2);
  std::memcpy(out + 4, kPairs + 2 * (b / 100), 2);
  std::memcpy(out + 6, kPairs + 2 * (b % 100), 2);
}

// f 10^e (0 < f) in the shorter of fixed and scientific notation, fixed when they are as long.
// Writes scratch bytes past the text, at most 31 bytes in all.
[[gnu::always_inline]] inline char* lay_out(char* out, uint64_t f, int e) {
  while (f % 10 == 0) {
    f /= 10;
    ++e;
  }
  // Now f < 10^17: its 17 digits with leading zeros, read below up to 16 bytes past them.
  char buffer[40];
  const uint64_t top = f / 100000000;
  buffer[0] = static_cast<char>('0' + top / 100000000);
  put_eight(buffer + 1, top % 100000000);
  put_eight(buffer + 9, f % 100000000);
  const int bits = 64 - __builtin_clzll(f);
  int n = (bits * 1233) >> 12;
  n += f >= kPowers[n] ? 1 : 0;
  const char* d = buffer + 17 - n;

  const int sci_exp = e + n - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_length = n + (n > 1 ? 1 : 0) + 2 + (abs_exp >= 100 ? 3 : 2);
  const int fixed_length = e >= 0 ? n + e : -e < n ? n + 1 : 2 - e;
  if (fixed_length <= sci_length) {
    // The fixed notation is the shorter only with few zeros: at most 6 here, 3 below.
    if (e >= 0) {
      std::memcpy(out, d, 16);
      out[16] = d[16];
      std::memcpy(out + n, "00000000", 8);
      return out + n + e;
    }
    if (-e < n) {
      const int whole = n + e;
      std::memcpy(out, d, 16);
      out[whole] = '.';
      if (-e <= 8)
        std::memcpy(out + whole + 1, d + whole, 8);
      else
        std::memcpy(out + whole + 1, d + whole, 16);
      return out + n + 1;
    }
    std::memcpy(out, "0.000000", 8);
    char* p = out + 2 - e - n;
    std::memcpy(p, d, 16);
    p[16] = d[16];
    return out + 2 - e;
  }
  out[0] = d[0];
  out[1] = '.';
  std::memcpy(out + 2, d + 1, 16);
  char* p = out + (n > 1 ? n + 1 : 1);
  *p++ = 'e';
  *p++ = sci_exp < 0 ? '-' : '+';
  if (abs_exp >= 100) {
    *p++ = static_cast<char>('0' + abs_exp / 100);
    std::memcpy(p, kPairs + 2 * (abs_exp % 100), 2);
  } else {
    std::memcpy(p, kPairs + 2 * abs_exp, 2);
  }
  return p + 2;
}

}  // namespace

char* put_shortest_double(char* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // Zero, subnormals, infinities and NaNs.
  if (biased == 0 || biased == 0x7ff) return std::to_chars(out, out + 24, value).ptr;
  const uint64_t c = fraction | (uint64_t{1} << 52);
  const int q = biased - 1075;
  // A whole number below 2^53 is its own shortest decimal.
  if (q < 0 && q > -53) {
    const uint64_t f = c >> -q;
    if (f << -q == c) {
      if (bits >> 63) *out++ = '-';
      return lay_out(out, f, 0);
    }
  }
  // A binade's lowest value, whose interval is uneven, and whole numbers from 2^53 on, which the
  // fixed notation writes with all their digits rather than the shortest ones.
  if (fraction == 0 || q >= 0) return std::to_chars(out, out + 24, value).ptr;
  if (bits >> 63) *out++ = '-';
  const uint64_t out_of = c & 1;  // an odd significand's interval leaves out its ends
  const uint64_t cb = c << 2;
  const uint64_t cbr = cb + 2;
  const uint64_t cbl = cb - 2;
  const int k = floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 2;
  const uint64_t g1 = kPow10[k - kKMin][0];
  const uint64_t g0 = kPow10[k - kKMin][1];
  const uint64_t vb = round_to_odd(g1, g0, cb << h);
  const uint64_t vbl = round_to_odd(g1, g0, cbl << h);
  const uint64_t vbr = round_to_odd(g1, g0, cbr << h);
  const uint64_t s = vb >> 2;
  if (s >= 100) {
    const uint64_t sp10 = 10 * multiply_high(s, uint64_t{115292150460684698} << 4);
    const uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out_of <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out_of <= vbr;
    if (upin != wpin) return lay_out(out, upin ? sp10 : tp10, k);
  }
  const uint64_t t = s + 1;
  const bool uin = vbl + out_of <= s << 2;
  const bool win = (t << 2) + out_of <= vbr;
  // When both are in, the nearer, the even one when they are as near.
  const auto cmp = static_cast<int64_t>(vb - ((s + t) << 1));
  const bool nearer_s = cmp < 0 || (cmp == 0 && (s & 1) == 0);
  return lay_out(out, (uin != win ? uin : nearer_s) ? s : t, k);
}

}  // namespace zyl::host
