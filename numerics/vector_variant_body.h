// The loops of one processor build (see cpu_dispatch.h). This file is included by exactly one
// source per build, after cpu_dispatch.h and inside that source's target options. It includes
// nothing itself and keeps everything in an unnamed namespace, so no inline function compiled
// for the AVX2 build can be picked by the linker for the generic one.
//
// The summation orders below fix the last bits of the results; both builds and both paths
// multiply and add separately (no fused multiply-add).

namespace zyl {
namespace {

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

inline void load2(v2d* v, const double* p) { __builtin_memcpy(v, p, sizeof *v); }
inline void load4(v4d* v, const double* p) { __builtin_memcpy(v, p, sizeof *v); }
inline void store2(double* p, const v2d* v) { __builtin_memcpy(p, v, sizeof *v); }
inline void store4(double* p, const v4d* v) { __builtin_memcpy(p, v, sizeof *v); }

// Adjacent products are paired, and each pair sum joins the running total in index order.
double var_dot(const double* x, const double* y, int64_t n) {
  double total = 0.0;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    v2d a, b;
    load2(&a, x + i);
    load2(&b, y + i);
    v2d p = a * b;
    total += p[0] + p[1];
  }
  if (i < n) total += x[i] * y[i];
  return total;
}

double var_dot_strided(const double* x, int64_t stride, const double* y, int64_t n) {
  double total = 0.0;
  for (int64_t i = 0; i < n; ++i) total += x[i * stride] * y[i];
  return total;
}

void var_add(double* out, const double* a, const double* b, int64_t n, bool wide) {
  int64_t i = 0;
  if (wide) {
    for (; i + 4 <= n; i += 4) {
      v4d u, v;
      load4(&u, a + i);
      load4(&v, b + i);
      v4d r = u + v;
      store4(out + i, &r);
    }
  }
  for (; i + 2 <= n; i += 2) {
    v2d u, v;
    load2(&u, a + i);
    load2(&v, b + i);
    v2d r = u + v;
    store2(out + i, &r);
  }
  if (i < n) out[i] = a[i] + b[i];
}

// The elementwise loops work four elements at a time; the generic build splits each such step
// into two 128-bit operations, which gives the same values.
void var_sub(double* out, const double* a, const double* b, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d u, v;
    load4(&u, a + i);
    load4(&v, b + i);
    v4d r = u - v;
    store4(out + i, &r);
  }
  for (; i < n; ++i) out[i] = a[i] - b[i];
}

void var_scale(double* dst, const double* src, int64_t n, double a) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d v;
    load4(&v, src + i);
    v4d r = a * v;
    store4(dst + i, &r);
  }
  for (; i < n; ++i) dst[i] = a * src[i];
}

void var_scale_strided(double* dst, int64_t step, const double* src, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) dst[i * step] = a * src[i];
}

void var_add_scalar(double* out, const double* in, int64_t n, double s) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d v;
    load4(&v, in + i);
    v4d r = s + v;
    store4(out + i, &r);
  }
  for (; i < n; ++i) out[i] = s + in[i];
}

void var_add_scaled(double* out, const double* p, const double* q, int64_t n, double a) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d u, v;
    load4(&u, q + i);
    load4(&v, p + i);
    v4d t = a * u;
    v4d r = t + v;
    store4(out + i, &r);
  }
  for (; i < n; ++i) {
    double t = a * q[i];
    out[i] = t + p[i];
  }
}

// Row k of a packed symmetric matrix in column order: the stored row up to the diagonal, then
// down column k, where the element of row t lies t places after that of row t - 1.
double var_sym_row_dot(const double* row, int64_t k, const double* x, int64_t n, bool wide) {
  if (n <= 0) return 0.0;
  const int64_t last = k < n - 1 ? k : n - 1;
  double total = row[0] * x[0];
  int64_t j = 1;
  // Four products join the total as one sum of two pair sums, whatever the vector width: the
  // narrow loop must not add the two pairs to the total one after the other.
  for (; j + 3 <= last; j += 4) {
    if (wide) {
      v4d a, b;
      load4(&a, row + j);
      load4(&b, x + j);
      v4d p = a * b;
      total += (p[0] + p[1]) + (p[2] + p[3]);
    } else {
      v2d a, b, c, d;
      load2(&a, row + j);
      load2(&b, x + j);
      load2(&c, row + j + 2);
      load2(&d, x + j + 2);
      v2d p = a * b, q = c * d;
      total += (p[0] + p[1]) + (q[0] + q[1]);
    }
  }
  for (; j + 1 <= last; j += 2) {
    v2d a, b;
    load2(&a, row + j);
    load2(&b, x + j);
    v2d p = a * b;
    total += p[0] + p[1];
  }
  if (j <= last) total += row[j] * x[j];
  const double* e = row + k;
  for (int64_t t = k + 1; t < n; ++t) {
    e += t;
    total += *e * x[t];
  }
  return total;
}

double var_sym_row_dot_strided(const double* row, int64_t k, const double* x, int64_t stride,
                               int64_t n) {
  double total = 0.0;
  const int64_t last = k < n - 1 ? k : n - 1;
  for (int64_t j = 0; j <= last; ++j) total += row[j] * x[j * stride];
  const double* e = row + k;
  for (int64_t t = k + 1; t < n; ++t) {
    e += t;
    total += *e * x[t * stride];
  }
  return total;
}

double var_sym_rows_dot(const double* row_i, int64_t i, const double* row_j, int64_t j,
                        int64_t n) {
  double total = 0.0;
  const double* ci = row_i + i;
  const double* cj = row_j + j;
  for (int64_t t = 0; t < n; ++t) {
    double a, b;
    if (t <= i) {
      a = row_i[t];
    } else {
      ci += t;
      a = *ci;
    }
    if (t <= j) {
      b = row_j[t];
    } else {
      cj += t;
      b = *cj;
    }
    total += a * b;
  }
  return total;
}

double var_lower_col_dot(const double* ljj, int64_t j, const double* x, int64_t n) {
  double total = 0.0;
  if (j >= n) return total;
  const double* e = ljj;
  total += *e * x[j];
  for (int64_t t = j + 1; t < n; ++t) {
    e += t;
    total += *e * x[t];
  }
  return total;
}

// exp over the build's lanes (four with AVX2, two on the baseline, whose 32-byte vectors would be
// taken apart), bit for bit num_exp's Cody-Waite reduction, rational approximation and exponent
// shift, without branches: trunc is round-to-nearest by adding and taking away 2^52, less one
// where that rounded up, and 2^(n+1) is added to the exponent field from the low bits of
// n + 1 + 1.5 * 2^52. Lanes outside the range where this equals num_exp (see vec_guarded_exp) hold
// garbage that the caller replaces.
#ifdef ZYL_WIDE_VARIANT
typedef v4d vexp_d;
typedef long long vexp_l __attribute__((vector_size(32)));
#else
typedef v2d vexp_d;
typedef long long vexp_l __attribute__((vector_size(16)));
#endif
constexpr int kExpLanes = sizeof(vexp_d) / sizeof(double);

inline void exp_lanes(const double* in, double* out) {
  vexp_d x;
  __builtin_memcpy(&x, in, sizeof x);
  const vexp_l inside = (x >= -709.0) & (x <= 710.0);
  const vexp_d xi = (vexp_d)((vexp_l)x & inside);
  const vexp_d ax = (vexp_d)((vexp_l)xi & 0x7FFFFFFFFFFFFFFFLL);
  const vexp_d t = ax * 1.4426950408889634 + 0.5;
  const vexp_d near = (t + 4503599627370496.0) - 4503599627370496.0;
  const vexp_l up = near > t;
  const vexp_d tr = near - (vexp_d)(up & 0x3FF0000000000000LL);
  const vexp_d k = (vexp_d)((vexp_l)tr | ((vexp_l)xi & (-0x7FFFFFFFFFFFFFFFLL - 1)));
  const vexp_d r = (xi - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;
  const vexp_d z = r * r;
  const vexp_d p = r * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const vexp_d q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  const vexp_d v = 0.5 + p / (q - p);
  const vexp_d shift = (k + 1.0) + 6755399441055744.0;
  const vexp_d e = (vexp_d)((vexp_l)v + ((vexp_l)shift << 52));
  __builtin_memcpy(out, &e, sizeof e);
}

void var_exp_block(const double* x, double* out, int64_t n) {
  int64_t i = 0;
  for (; i + kExpLanes <= n; i += kExpLanes) exp_lanes(x + i, out + i);
  if (i == n) return;
  double rest[kExpLanes] = {};
  for (int64_t k = i; k < n; ++k) rest[k - i] = x[k];
  exp_lanes(rest, rest);
  for (int64_t k = i; k < n; ++k) out[k] = rest[k - i];
}

constexpr KernelTable kVariantTable = {
    var_dot,       var_dot_strided,    var_add,           var_sub,
    var_scale,     var_scale_strided,  var_add_scalar,    var_add_scaled,
    var_sym_row_dot, var_sym_row_dot_strided, var_sym_rows_dot, var_lower_col_dot,
    var_exp_block,
};

}  // namespace
}  // namespace zyl
