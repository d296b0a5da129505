// Scaling by powers of two through the exponent field.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "text.h"

namespace zyl {
namespace {

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;
constexpr int kExponentShift = 52;
constexpr int64_t kExponentMax = 0x7FF;

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

}  // namespace

double util_ldexp(double x, int32_t n) {
  uint64_t b = bits_of(x);
  if (b == 0) return 0.0;
  int64_t field = static_cast<int64_t>((b >> kExponentShift) & kExponentMax);
  // Subnormals, negative zero, infinities and NaNs are never passed by the callers; give them the
  // library's answer rather than a reinterpretation of their bits.
  if (field == 0 || field == kExponentMax) return std::ldexp(x, n);
  int64_t e = field + n;
  if (e < 0) return 0.0;
  if (e >= kExponentMax) {
    // Overflow through an actual multiplication, so that the overflow flag is raised.
    volatile double largest = std::copysign(DBL_MAX, x);
    return largest * DBL_MAX;
  }
  return from_bits((b & (kSignBit | kMantissaBits)) | (static_cast<uint64_t>(e) << kExponentShift));
}

double util_frexp(double x, int32_t* exponent) {
  uint64_t b = bits_of(x);
  int32_t field = static_cast<int32_t>((b >> kExponentShift) & kExponentMax);
  if (b == 0 || field == 0 || field == kExponentMax) {
    int e = 0;
    double m = field == kExponentMax ? x : std::frexp(x, &e);
    if (exponent) *exponent = e;
    return m;
  }
  if (exponent) *exponent = field - 1022;
  return from_bits((b & (kSignBit | kMantissaBits)) | (uint64_t{1022} << kExponentShift));
}

}  // namespace zyl
