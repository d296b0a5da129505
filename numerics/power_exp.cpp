#include "power_exp.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/cpu_dispatch.h"

namespace zyl {

namespace {

constexpr double kExpRaiseArg = 709.78271289339;
constexpr double kTinyExpArg = 2.710505e-20;
constexpr double kInvLn2 = 1.4426950408889634;
// ln 2 in two parts: the high part has 21 trailing zero bits, so n ln2_hi is exact for every
// n the exponential meets and x - n ln2_hi loses nothing.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInt32Limit = 2147483647.0;

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

uint32_t high_word(double d) { return static_cast<uint32_t>(bits_of(d) >> 32); }
uint32_t low_word(double d) { return static_cast<uint32_t>(bits_of(d)); }
double with_high_word(double d, uint32_t hi) {
  return from_bits((static_cast<uint64_t>(hi) << 32) | (bits_of(d) & 0xFFFFFFFFull));
}
double clear_low_word(double d) { return from_bits(bits_of(d) & 0xFFFFFFFF00000000ull); }

// x times 2^n through the exponent field. Sets *overflow when the field would leave the range;
// the value is then infinity. Underflow gives +0.
double scale_exponent(double x, int n, bool* overflow) {
  *overflow = false;
  uint64_t b = bits_of(x);
  if (b == 0) return 0.0;
  int e = static_cast<int>((b >> 52) & 0x7FF) + n;
  if (e < 0) return 0.0;
  if (e >= 2047) {
    *overflow = true;
    return std::numeric_limits<double>::infinity();
  }
  return from_bits((b & ~(0x7FFull << 52)) | (static_cast<uint64_t>(e) << 52));
}

// x^n by repeated squaring; a product that overflows gives an infinity.
double power_by_squaring(double x, uint32_t n) {
  double result = 1.0;
  for (;;) {
    if (n & 1u) result *= x;
    n >>= 1;
    if (n == 0) break;
    x *= x;
  }
  return result;
}

// fdlibm's pow for x > 0 (or +inf or NaN) and a y that is not a 32-bit integer. An overflow
// answers MissingValue, an underflow 0.
double fdlibm_pow(double x, double y) {
  static const double bp[] = {1.0, 1.5};
  static const double dp_h[] = {0.0, 5.84962487220764160156e-01};
  static const double dp_l[] = {0.0, 1.35003920212974897128e-08};
  constexpr double two53 = 9007199254740992.0;
  constexpr double L1 = 5.99999999999994648725e-01;
  constexpr double L2 = 4.28571428578550184252e-01;
  constexpr double L3 = 3.33333329818377432918e-01;
  constexpr double L4 = 2.72728123808534006489e-01;
  constexpr double L5 = 2.30660745775561754067e-01;
  constexpr double L6 = 2.06975017800338417784e-01;
  constexpr double P1 = 1.66666666666666019037e-01;
  constexpr double P2 = -2.77777777770155933842e-03;
  constexpr double P3 = 6.61375632143793436117e-05;
  constexpr double P4 = -1.65339022054652515390e-06;
  constexpr double P5 = 4.13813679705723846039e-08;
  constexpr double lg2 = 6.93147180559945286227e-01;
  constexpr double lg2_h = 6.93147182464599609375e-01;
  constexpr double lg2_l = -1.90465429995776804525e-09;
  constexpr double ovt = 8.0085662595372944372e-17;
  constexpr double cp = 9.61796693925975554329e-01;
  constexpr double cp_h = 9.61796700954437255859e-01;
  constexpr double cp_l = -7.02846165095275826516e-09;
  constexpr double ivln2 = 1.44269504088896338700e+00;
  constexpr double ivln2_h = 1.44269502162933349609e+00;
  constexpr double ivln2_l = 1.92596299112661746887e-08;

  const uint32_t hx = high_word(x), lx = low_word(x);
  const uint32_t hy = high_word(y), ly = low_word(y);
  uint32_t ix = hx & 0x7FFFFFFFu;
  const uint32_t iy = hy & 0x7FFFFFFFu;
  const bool y_negative = (hy >> 31) != 0;

  if (std::isnan(x) || std::isnan(y)) return x + y;

  // Special exponents.
  if (ly == 0) {
    if (iy == 0x7FF00000u) {  // y = +-inf
      if (((ix - 0x3FF00000u) | lx) == 0) return y - y;
      if (ix >= 0x3FF00000u) return y_negative ? 0.0 : y;
      return y_negative ? -y : 0.0;
    }
    if (iy == 0x3FF00000u) return y_negative ? 1.0 / x : x;
    if (hy == 0x40000000u) return x * x;
    if (hy == 0x3FE00000u) return std::sqrt(x);
  }

  double ax = std::fabs(x);
  // Special bases: +inf and 1 (0 is the caller's).
  if (lx == 0 && (ix == 0x7FF00000u || ix == 0 || ix == 0x3FF00000u)) {
    double z = ax;
    if (y_negative) z = 1.0 / z;
    return z;
  }

  double t1, t2;
  if (iy > 0x41E00000u) {
    // |y| > 2^31: only reached by direct use, kept for completeness.
    if (iy > 0x43F00000u) {
      if (ix <= 0x3FEFFFFFu) return y_negative ? missing_value() : 0.0;
      if (ix >= 0x3FF00000u) return !y_negative ? missing_value() : 0.0;
    }
    if (ix < 0x3FEFFFFFu) return y_negative ? missing_value() : 0.0;
    if (ix > 0x3FF00000u) return !y_negative ? missing_value() : 0.0;
    double t = ax - 1.0;
    double w = (t * t) * (0.5 - t * (0.3333333333333333333333 - t * 0.25));
    double u = ivln2_h * t;
    double v = t * ivln2_l - w * ivln2;
    t1 = clear_low_word(u + v);
    t2 = v - (t1 - u);
  } else {
    int n = 0;
    if (ix < 0x00100000u) {  // subnormal x
      ax *= two53;
      n -= 53;
      ix = high_word(ax);
    }
    n += static_cast<int>(ix >> 20) - 0x3FF;
    const uint32_t j = ix & 0x000FFFFFu;
    int k;
    ix = j | 0x3FF00000u;
    if (j <= 0x3988Eu) {
      k = 0;  // |x| < sqrt(3/2)
    } else if (j < 0xBB67Au) {
      k = 1;  // |x| < sqrt(3)
    } else {
      k = 0;
      n += 1;
      ix -= 0x00100000u;
    }
    ax = with_high_word(ax, ix);

    // ss = s_h + s_l = (x - 1)/(x + 1) or (x - 1.5)/(x + 1.5)
    double u = ax - bp[k];
    double v = 1.0 / (ax + bp[k]);
    const double ss = u * v;
    const double s_h = clear_low_word(ss);
    double t_h = from_bits(static_cast<uint64_t>(((ix >> 1) | 0x20000000u) + 0x00080000u +
                                                 (static_cast<uint32_t>(k) << 18))
                           << 32);
    double t_l = ax - (t_h - bp[k]);
    const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
    // log(ax)
    double s2 = ss * ss;
    double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
    r += s_l * (s_h + ss);
    s2 = s_h * s_h;
    t_h = clear_low_word(3.0 + s2 + r);
    t_l = r - ((t_h - 3.0) - s2);
    u = s_h * t_h;
    v = s_l * t_h + t_l * ss;
    // 2/(3 log 2) (ss + ...)
    const double p_h = clear_low_word(u + v);
    const double p_l = v - (p_h - u);
    const double z_h = cp_h * p_h;
    const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
    // log2(ax) = n + dp_h + z_h + z_l
    const double t = static_cast<double>(n);
    t1 = clear_low_word(((z_h + z_l) + dp_h[k]) + t);
    t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);
  }

  // (y1 + y2)(t1 + t2)
  const double y1 = clear_low_word(y);
  const double p_l = (y - y1) * t1 + y * t2;
  double p_h = y1 * t1;
  double z = p_l + p_h;
  uint32_t jz = high_word(z);
  const uint32_t iz = low_word(z);
  const bool z_negative = (jz >> 31) != 0;
  if (!z_negative && jz >= 0x40900000u) {  // z >= 1024
    if (((jz - 0x40900000u) | iz) != 0) return missing_value();
    if (p_l + ovt > z - p_h) return missing_value();
  } else if ((jz & 0x7FFFFFFFu) >= 0x4090CC00u) {  // z <= -1075
    if (((jz - 0xC090CC00u) | iz) != 0) return 0.0;
    if (p_l <= z - p_h) return 0.0;
  }

  // 2^(p_h + p_l)
  const uint32_t i = jz & 0x7FFFFFFFu;
  int k = static_cast<int>(i >> 20) - 0x3FF;
  int n = 0;
  if (i > 0x3FE00000u) {  // |z| > 0.5: n = [z + 0.5]
    uint32_t m = jz + (0x00100000u >> (k + 1));
    k = static_cast<int>((m & 0x7FFFFFFFu) >> 20) - 0x3FF;
    const double t = from_bits(static_cast<uint64_t>(m & ~(0x000FFFFFu >> k)) << 32);
    n = static_cast<int>(((m & 0x000FFFFFu) | 0x00100000u) >> (20 - k));
    if (z_negative) n = -n;
    p_h -= t;
  }
  double t = clear_low_word(p_l + p_h);
  const double u = t * lg2_h;
  const double v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  z = u + v;
  const double w = v - (z - u);
  t = z * z;
  const double t1b = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  const double r = (z * t1b) / (t1b - 2.0) - (w + z * w);
  z = 1.0 - (r - z);
  const int e = static_cast<int>((high_word(z) >> 20) & 0x7FF) + n;
  if (e <= 0) return std::scalbn(z, n);  // subnormal result
  return with_high_word(z, high_word(z) + static_cast<uint32_t>(n) * 0x00100000u);
}

// a^n for a 32-bit integer n. Squares and reciprocals round once or twice; beyond them repeated
// squaring would double the error with every squaring (n eps in all), so fdlibm's algorithm,
// within an ulp for any exponent, takes over. Overflow gives an infinity, underflow 0.
double integer_power(double a, int64_t n) {
  const uint64_t m = static_cast<uint64_t>(n < 0 ? -n : n);
  if (m <= 2) {
    const double p = power_by_squaring(a, static_cast<uint32_t>(m));
    return n < 0 ? 1.0 / p : p;
  }
  double r = fdlibm_pow(std::fabs(a), static_cast<double>(n));
  if (is_missing(r)) r = std::numeric_limits<double>::infinity();
  return a < 0.0 && (m & 1u) ? -r : r;
}

}  // namespace

double num_exp(double x) {
  if (std::isnan(x)) return x;
  if (x > kExpRaiseArg) {
    // Continuing would only overflow the final scaling.
    fpx_raise(kExcFltOverflow);
    return std::numeric_limits<double>::infinity();
  }
  if (x < kExpUnderflowArg) return 0.0;
  if (std::fabs(x) < kTinyExpArg) return 1.0;
  int n = static_cast<int>(std::trunc(std::fabs(x) * kInvLn2 + 0.5));
  if (x < 0) n = -n;
  const double r = (x - n * kLn2Hi) - n * kLn2Lo;
  const double z = r * r;
  const double p = r * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  bool overflow;
  const double result = scale_exponent(0.5 + p / (q - p), n + 1, &overflow);
  // The arguments between log(DBL_MAX) and the raise threshold overflow here; report those too
  // rather than hand back an unannounced infinity.
  if (overflow) fpx_raise(kExcFltOverflow);
  return result;
}

double guarded_exp(double x) {
  if (x >= kExpOverflowArg) return missing_value();
  return num_exp(x);
}

void vec_guarded_exp(const double* x, double* out, int64_t n) {
  constexpr int64_t kChunk = 256;
  double in[kChunk];
  for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
    const int64_t m = n - i0 < kChunk ? n - i0 : kChunk;
    std::memcpy(in, x + i0, sizeof(double) * static_cast<size_t>(m));
    kernels().exp_block(in, out + i0, m);
    // The block loop equals num_exp where num_exp neither raises, underflows nor short-cuts.
    for (int64_t i = 0; i < m; ++i) {
      const double v = in[i];
      if (!(v >= kExpUnderflowArg && v < kExpOverflowArg && std::fabs(v) >= kTinyExpArg))
        out[i0 + i] = guarded_exp(v);
    }
  }
}

double num_pow(double a, double b) {
  if (a == 0.0) return b == 0.0 ? 1.0 : 0.0;
  if (b < -kInt32Limit || b > kInt32Limit) {
    if (a < 0.0) {
      fpx_raise(kExcNegativePower);
      return DBL_MAX;
    }
    const double t = std::log(a) * b;
    // num_exp itself overflows at the threshold, so the threshold belongs to the raise.
    if (t >= kExpOverflowArg) {
      fpx_raise(kExcFltOverflow);
      return DBL_MAX;
    }
    if (t < kExpUnderflowArg) return 0.0;
    // exp(b log a) would carry the rounding of the product, |t| units; fdlibm keeps log a in
    // extra precision.
    const double r = fdlibm_pow(a, b);
    if (is_missing(r)) {
      fpx_raise(kExcFltOverflow);
      return DBL_MAX;
    }
    return r;
  }
  if (b == std::trunc(b)) return integer_power(a, static_cast<int64_t>(b));
  if (a < 0.0) {
    fpx_raise(kExcNegativePower);
    return DBL_MAX;
  }
  return fdlibm_pow(a, b);
}

double num_pow_checked(double a, double b, int* status) {
  if (a == 0.0) {
    if (b > 0.0) {
      *status = POW_OK;
      return 0.0;
    }
    *status = POW_ZERO_BASE;
    return missing_value();
  }
  if (b == 1.0) {
    *status = POW_OK;
    return a;
  }
  if (b == 0.0) {
    *status = POW_OK;
    return 1.0;
  }
  const bool negative = a < 0.0;
  const double x = std::fabs(a);
  const double abs_b = std::fabs(b);
  bool is_integer = false;
  bool odd = false;
  uint32_t n = 0;
  if (abs_b < kInt32Limit) {
    n = static_cast<uint32_t>(abs_b);
    if (static_cast<double>(n) == abs_b) {
      is_integer = true;
      odd = (n & 1u) != 0;
    }
  }
  if (negative && !is_integer) {
    *status = POW_NEGATIVE_BASE;
    return missing_value();
  }
  if (x == 1.0) {
    *status = POW_OK;
    return negative && odd ? -1.0 : 1.0;
  }
  if (abs_b >= 1.3407807929943e154) {
    if ((x > 1.0) == (b > 0.0)) {
      *status = POW_OVERFLOW;
      return missing_value();
    }
    *status = POW_OK;
    return 0.0;
  }
  // A three-unit margin on the product keeps the final exponential clear of overflow.
  const double t = 1.0000000000000007 * b * std::log(x);
  if (t >= kExpOverflowArg) {
    *status = POW_OVERFLOW;
    return missing_value();
  }
  *status = POW_OK;
  if (t <= kExpUnderflowArg) return 0.0;
  double result;
  if (is_integer && std::fabs(t) < 72.0873067782343) {
    result = integer_power(x, b < 0.0 ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
  } else {
    result = num_pow(x, b);
  }
  return negative && odd ? -result : result;
}

}  // namespace zyl
