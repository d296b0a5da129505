/*
 * Builds the pieces of an iteratively weighted least squares proposal from choice-set
 * exponentials, then draws from it and scores it. A set's weight matrix comes first and goes, with
 * the same e and H, to the routine that adds into the Hessian and score, so the caller must
 * initialise both sums beforehand. The packed factor of a proposal covariance then serves both the
 * draw and the log density.
 */
#include "choice/iwls_terms.h"

#include <cmath>

#include "host/abi/types.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {
constexpr double kRowTolerance = 1e-8;
}

bool ch_smp_set_weight_matrix(const double* e, double H, int64_t m, double* W) {
  double det = 1 / H;
  for (int64_t i = 0; i < m; ++i) {
    const double pi = e[i] / H;
    det *= pi;
    for (int64_t k = 0; k < i; ++k) W[pk_offset(i, k)] = -pi * (e[k] / H);
    W[pk_offset(i, i)] = pi * (1 - pi);
  }
  // One probability that underflowed to 0 makes the whole product 0. For e = (1, 1) and H = 3 the
  // determinant is 1/27.
  return det != 0;
}

void ch_smp_set_iwls_terms(const double* X, int32_t k, int64_t m, const double* W, double a, const double* base,
                           const double* y, const double* e, double H, double* XW, double* hessian, double* score) {
  for (int32_t c = 0; c < k; ++c) {
    const double* xc = X + c * m;
    double* out = XW + c * m;
    for (int64_t j = 0; j < m; ++j) {
      double s = 0;
      // Only the lower triangle is stored, so the larger index goes first to reach the mirrored
      // element.
      for (int64_t i = 0; i < m; ++i) s += xc[i] * W[i >= j ? pk_offset(i, j) : pk_offset(j, i)];
      out[j] = a * s;
    }
  }
  double* hp = hessian;
  for (int32_t c = 0; c < k; ++c) {
    const double* xwc = XW + c * m;
    for (int32_t r = 0; r <= c; ++r) hp[r] += vec_dot(xwc, X + r * m, static_cast<int32_t>(m));
    hp += c + 1;
    // X W (base + W^-1 (y - p)) = X W base + X (y - p).
    double s = vec_dot(xwc, base, static_cast<int32_t>(m));
    const double* xc = X + c * m;
    for (int64_t i = 0; i < m; ++i) s += a * xc[i] * (y[i] - e[i] / H);
    score[c] += s;
  }
}

bool ch_pk_factor_rows(const double* V, double* L, int32_t n) {
  const int64_t P = pk_length(n);
  for (int64_t i = 0; i < P; ++i) L[i] = V[i];
  bool ok = true;
  for (int32_t r = 0; r < n; ++r) {
    const double d = std::fabs(V[pk_offset(r, r)]);
    const double tol = d == 0 ? kRowTolerance : kRowTolerance * d;
    // A failed pivot does not end the loop; later rows are still factored and only the result
    // tells the caller.
    if (pk_cholesky_row(r, L, tol) <= tol) ok = false;
  }
  return ok;
}

double ch_smp_proposal_log_density(const double* x, const double* m, const double* L, double* t, int32_t n) {
  double log_diag = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = L[pk_offset(i, i)];
    // The negated test also catches a NaN diagonal.
    if (!(d > 0)) return missing_value();
    log_diag += std::log(d);
  }
  for (int32_t i = 0; i < n; ++i) t[i] = x[i] - m[i];
  pk_forward_solve(n, L, t);
  return -0.5 * vec_dot(t, t, n) - log_diag;
}

void ch_smp_normal_draw(const double* centre, const double* L, RngStream* stream, double* z, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) z[i] = rv_normal(stream);
  for (int32_t i = 0; i < n; ++i) {
    double s = centre[i];
    for (int32_t k = 0; k <= i; ++k) s += L[pk_offset(i, k)] * z[k];
    out[i] = s;
  }
}

}  // namespace zyl
