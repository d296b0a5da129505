/*
 * Fills a dense symmetric matrix with one Wishart variate or with the mean. Both kinds pass the
 * same checks of df, order and scale; the mean is then just a scaled copy that touches neither
 * work nor stream. A draw factors the scale into L, fills the triangular B row by row from the
 * stream, squares B in place and wraps it with L. The steps overwrite one shared work area, so
 * their order matters.
 */
#include "sampling/wishart_draw.h"

#include <algorithm>
#include <cmath>

#include "host/abi/types.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_normal.h"
#include "numerics/variates.h"

namespace zyl {

namespace {

constexpr int32_t kMaxDraws = 500;
constexpr double kChiLow = 1e-11;
constexpr double kChiHigh = 1e27;
constexpr double kPivotTolerance = 1e-8;

void expand(const double* packed, double factor, double* dense, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const double v = factor * packed[pk_offset(i, j)];
      dense[i * n + j] = v;
      dense[j * n + i] = v;
    }
}

}  // namespace

int32_t cov_draw_wishart(WishartRequest* r) {
  if (r->kind != kWishartDraw && r->kind != kWishartMean) return kWishartBadKind;
  const int32_t n = r->dimension;
  if (is_missing(r->df) || std::isnan(r->df) || n <= 0) return 1;
  if (r->df < n - 1) return 1;
  const int64_t e = pk_length(n);
  for (int64_t k = 0; k < e; ++k)
    if (is_missing(r->scale[k]) || !std::isfinite(r->scale[k])) return 1;
  if (r->kind == kWishartMean) {
    expand(r->scale, r->df, r->result, n);
    return 0;
  }
  // Work holds L, then B, each e packed elements, then n x n scratch: for n = 3 that is 6 + 6 + 9
  // = 21 doubles. The factoring runs on the copy in L, so the caller's scale stays intact.
  double* L = r->work;
  double* B = L + e;
  double* dense = B + e;
  std::copy(r->scale, r->scale + e, L);
  for (int32_t i = 0; i < n; ++i) {
    if (pk_cholesky_row(i, L, kPivotTolerance) <= kPivotTolerance) return 1;
  }
  int32_t status = 0;
  for (int32_t j = 0; j < n; ++j) {
    // With df = 5 and n = 3 the shapes are 2.5, 2 and 1.5, giving chi-squares on 5, 4 and 3
    // degrees of freedom.
    const double shape = std::min(0.5 * (r->df - j), 2147483647.0);
    double x = 0.0;
    r->retries = 0;
    // The negated range test also rejects a NaN, for which both comparisons are false.
    do {
      x = 2.0 * rv_gamma(r->stream, shape);
      ++r->retries;
    } while (!(x >= kChiLow && x <= kChiHigh) && r->retries < kMaxDraws);
    if (!(x >= kChiLow && x <= kChiHigh)) status = 1;
    r->last_variate = x;
    double* row = B + pk_offset(j, 0);
    for (int32_t k = 0; k < j; ++k) row[k] = num_normal_quantile(1.0 - rv_uniform(r->stream));
    row[j] = std::sqrt(x);
  }
  // B B' in place, from the last element back: element (i, k) needs rows i and
  // k up to column k, which later (earlier in storage) elements have not yet
  // overwritten.
  for (int32_t i = n - 1; i >= 0; --i)
    for (int32_t k = i; k >= 0; --k) {
      const double* ri = B + pk_offset(i, 0);
      const double* rk = B + pk_offset(k, 0);
      double s = 0.0;
      for (int32_t t = 0; t <= k; ++t) s += ri[t] * rk[t];
      B[pk_offset(i, k)] = s;
    }
  pk_tri_congruence(L, B, n, dense);
  expand(B, 1.0, r->result, n);
  return status;
}

}  // namespace zyl
