/*
 * Builds a random matrix from a packed scale V by factoring V into L, filling a triangle T with
 * random values, forming T T' in place and carrying it through L into a dense result. The packed
 * entry point runs the same draw, then copies out the lower triangle.
 */
#include "choice/wishart.h"

#include <cmath>

#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_normal.h"

namespace zyl {

namespace {

constexpr double kPivotTolerance = 1e-8;
constexpr int32_t kMaxChiSquareTries = 500;

void unpack(const double *packed, double *dense, int32_t q, double factor) {
  for (int32_t i = 0; i < q; ++i)
    for (int32_t j = 0; j <= i; ++j) dense[i * q + j] = dense[j * q + i] = factor * packed[pk_offset(i, j)];
}

}  // namespace

int32_t ch_cov_draw_wishart(WishartDrawRecord *r) {
  if (r->mode != 1 && r->mode != 2) return 3000;
  const int32_t q = r->order;
  if (!std::isfinite(r->df) || q <= 0) return 1;
  // Equality passes: for q = 3, df = 2 is accepted and the last diagonal shape becomes 0.
  if (r->df < q - 1) return 1;
  const int64_t packed = pk_length(q);
  for (int64_t k = 0; k < packed; ++k)
    if (!std::isfinite(r->scale[k])) return 1;
  // This path returns before the factorisation, so it needs neither work nor stream and does not
  // test V for positive definiteness.
  if (r->mode == 2) {
    unpack(r->scale, r->output, q, r->df);
    return 0;
  }
  // For q = 3 the work block holds 6 values of L, 6 of T and 9 dense ones, 21 in all.
  double *L = r->work;
  double *T = r->work + packed;
  double *dense = r->work + 2 * packed;
  // The factorisation overwrites its input, so it runs on a copy and the caller's scale survives.
  for (int64_t k = 0; k < packed; ++k) L[k] = r->scale[k];
  for (int32_t k = 0; k < q; ++k)
    if (pk_cholesky_row(k, L, kPivotTolerance) <= kPivotTolerance) return 1;

  for (int32_t j = 0; j < q; ++j) {
    // With q = 3 and df = 5 the shapes are 2.5, 2 and 1.5.
    r->shape = std::fmin((r->df - j) / 2, 2147483647.0);
    if (std::isfinite(r->shape) && r->shape > 0) {
      // Chi-square variates too small or too large for the factor are drawn
      // again, a bounded number of times.
      r->tries = 0;
      do {
        r->last_variate = 2 * ch_rng_gamma(r->shape, r->stream);
        ++r->tries;
      } while ((!(r->last_variate >= 1e-11) || r->last_variate > 1e27) && r->tries < kMaxChiSquareTries);
    }
    // A shape of 0 (df = q - 1) yields no variate; the last diagonal is then 0.
    const double x = r->shape > 0 && std::isfinite(r->last_variate) ? r->last_variate : 0;
    T[pk_offset(j, j)] = std::sqrt(x);
    // Diagonal first, then the row's normals: reordering these draws changes the result for a
    // given stream.
    for (int32_t k = 0; k < j; ++k) T[pk_offset(j, k)] = num_normal_quantile(1 - ch_rng_draw(r->stream));
  }
  // T := T T', from the last row backwards so each element is formed before its
  // inputs change.
  for (int32_t i = q - 1; i >= 0; --i) {
    for (int32_t j = i; j >= 0; --j) {
      double s = 0;
      // The sum stops at j because row j of T is zero beyond its diagonal.
      for (int32_t k = 0; k <= j; ++k) s += T[pk_offset(i, k)] * T[pk_offset(j, k)];
      T[pk_offset(i, j)] = s;
    }
  }
  pk_tri_congruence(L, T, q, dense);
  unpack(T, r->output, q, 1);
  return 0;
}

int32_t ch_cov_draw_wishart_packed(double df, const double *scale, int32_t q, double *dense, double *work,
                                   ChoiceRandomStream *stream, double *packed) {
  WishartDrawRecord r{};
  r.output = dense;
  r.df = df;
  r.scale = scale;
  r.mode = 1;
  r.order = q;
  r.work = work;
  r.stream = stream;
  // On a nonzero code the caller's packed triangle is left untouched.
  if (int32_t rc = ch_cov_draw_wishart(&r)) return rc;
  for (int32_t i = 0; i < q; ++i)
    for (int32_t j = 0; j <= i; ++j) packed[pk_offset(i, j)] = dense[i * q + j];
  return 0;
}

}  // namespace zyl
