#include "numerics/cholesky.h"

#include <cmath>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "numerics/packed_kernels.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

constexpr double kTinyPositive = 2.225073858507202e-308;
constexpr double kLogdetDefaultTol = 1.110223024625157e-12;
constexpr double kLogdetRelTol = 1.110223024625157e-14;
constexpr double kRelTol = 1e-8;
constexpr double kPdFloor = 1.053671212772351e-8;
constexpr double kLargestShift = 8.988465674311578e307;

double* row_of(double* packed, int64_t i) { return packed + pk_offset(i, 0); }
const double* row_of(const double* packed, int64_t i) { return packed + pk_offset(i, 0); }

enum class PdTest { kPass, kFail, kNaN };

// Cholesky pivots of the symmetric tridiagonal matrix with diagonal d and sub-diagonal e
// (e[0] unused); g and h receive the scratch values of each step.
PdTest tridiagonal_pd(const double* d, const double* e, double* g_out, double* h_out, int32_t n) {
  double p = d[0];
  if (std::isnan(p)) return PdTest::kNaN;
  if (p <= kPdFloor) return PdTest::kFail;
  double g = 1.0 / std::sqrt(p);
  g_out[0] = g;
  for (int32_t k = 1; k < n; ++k) {
    const double h = g * e[k];
    h_out[k] = h;
    p = d[k] - h * h;
    if (std::isnan(p)) return PdTest::kNaN;
    if (p <= kPdFloor) return PdTest::kFail;
    g = 1.0 / std::sqrt(p);
    g_out[k] = g;
  }
  return PdTest::kPass;
}

}  // namespace

double pk_cholesky_row(int32_t k, double* A, double tol) {
  if (k < 0) return 0.0;
  double* row_k = row_of(A, k);
  for (int32_t i = 0; i < k; ++i) {
    const double* row_i = row_of(A, i);
    const double s = row_k[i] - vec_dot(row_i, row_k, i);
    const double lii = row_i[i];
    row_k[i] = lii != 0.0 ? s / lii : 0.0;
  }
  const double s = row_k[k] - vec_dot(row_k, row_k, k);
  row_k[k] = tol >= s ? 0.0 : std::sqrt(s);
  return s;
}

void pk_cholesky_rel(const double* A, double* L, double* diag, int32_t n) {
  if (n <= 0) return;
  std::memcpy(L, A, static_cast<size_t>(pk_length(n)) * sizeof(double));
  for (int32_t i = 0; i < n; ++i) diag[i] = A[pk_offset(i, i)];
  for (int32_t i = 0; i < n; ++i) {
    const double tol = diag[i] == 0.0 ? kRelTol : kRelTol * std::fabs(diag[i]);
    pk_cholesky_row(i, L, tol);
  }
}

int32_t pk_cholesky_logdet(int32_t n, double tol, double* logdet, double* A) {
  if (n <= 0) {
    *logdet = 0.0;
    return 0;
  }
  const double limit = tol > 0.0 ? tol : kLogdetDefaultTol;
  int32_t singular = 0;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double* row_i = row_of(A, i);
    for (int32_t m = 0; m < i; ++m) {
      const double* row_m = row_of(A, m);
      const double s = row_i[m] - vec_dot(row_i, row_m, m);
      const double lmm = row_m[m];
      // A zero diagonal multiplies by itself and so zeroes the element.
      const double r = lmm > kTinyPositive ? 1.0 / lmm : lmm;
      row_i[m] = s * r;
    }
    const double s = row_i[i] - vec_dot(row_i, row_i, i);
    if (s > limit) {
      row_i[i] = std::sqrt(s);
      sum += std::log(s);
    } else {
      row_i[i] = 0.0;
      ++singular;
    }
  }
  // A singular matrix has no log-determinant; the status says so and the value cannot pass for one.
  *logdet = singular > 0 ? missing_value() : sum;
  return -singular;
}

int32_t pk_logdet(PackedCholesky* rec) {
  rec->ok = 0;
  const int32_t n = rec->order;
  if (n <= 0 || !rec->source || !rec->factor) return 1;
  rec->packed_length = static_cast<int32_t>(pk_length(n));
  std::memcpy(rec->factor, rec->source, static_cast<size_t>(rec->packed_length) * sizeof(double));
  for (int32_t i = 0; i < n; ++i) {
    const double b = rec->factor[pk_offset(i, i)];
    if (b == 0.0) return 1;
    const double tol = kLogdetRelTol * b;
    const double d = pk_cholesky_row(i, rec->factor, tol);
    // Not "d <= tol": a NaN pivot must fail too rather than yield a NaN log-determinant.
    if (!(d > tol)) return 1;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += std::log(rec->factor[pk_offset(i, i)]);
  rec->log_determinant = 2.0 * sum;
  rec->ok = 1;
  return 0;
}

void pk_forward_solve(int32_t n, const double* L, double* b) {
  for (int32_t i = 0; i < n; ++i) {
    const double* row = row_of(L, i);
    const double lii = row[i];
    b[i] = lii != 0.0 ? (b[i] - vec_dot(b, row, i)) / lii : 0.0;
  }
}

void pk_back_solve(int32_t n, const double* L, double* b) {
  for (int32_t i = n - 1; i >= 0; --i) {
    const double* diag = L + pk_offset(i, i);
    const double lii = *diag;
    if (lii != 0.0) {
      double sum = 0.0;
      const double* e = diag;
      for (int32_t t = i + 1; t < n; ++t) {
        e += t;
        sum += *e * b[t];
      }
      b[i] = (b[i] - sum) / lii;
    } else {
      b[i] = 0.0;
    }
  }
}

void pk_tridiagonalize(int32_t n, double* A, double* w) {
  if (n <= 0) return;
  double* u = w;
  double* e = w + n;
  double* e2 = w + 2 * static_cast<int64_t>(n);
  for (int32_t r = n - 1; r >= 0; --r) {
    const int32_t l = r - 1;
    double* row_r = row_of(A, r);
    double h = 0.0;
    double scale = 0.0;
    if (l >= 0) {
      for (int32_t k = 0; k <= l; ++k) {
        u[k] = row_r[k];
        scale += std::fabs(u[k]);
      }
    }
    if (l < 0 || scale <= kTinyPositive) {
      e[r] = 0.0;
      e2[r] = 0.0;
      h = 0.0;
    } else {
      for (int32_t k = 0; k <= l; ++k) {
        u[k] /= scale;
        h += u[k] * u[k];
      }
      double f = u[l];
      double g = std::sqrt(h);
      if (f >= 0.0) g = -g;
      e2[r] = scale * scale * h;
      e[r] = scale * g;
      h = h - f * g;
      u[l] = f - g;
      row_r[l] = scale * (f - g);
      if (l > 0) {
        // p = A u / h, kept in e[0 .. l] until those rows are reduced.
        double* p = e;
        f = 0.0;
        for (int32_t j = 0; j <= l; ++j) {
          p[j] = pk_sym_row_dot(row_of(A, j), j, u, l + 1) / h;
          f += p[j] * u[j];
        }
        const double hh = f / (h + h);
        for (int32_t k = 0; k <= l; ++k) {
          f = u[k];
          g = p[k] - hh * f;
          p[k] = g;
          double* row_k = row_of(A, k);
          vec_axpy(row_k, p, k + 1, -f);
          vec_axpy(row_k, u, k + 1, -g);
        }
      }
    }
    w[r] = row_r[r];
    row_r[r] = scale * std::sqrt(h);
  }
}

double pk_ridge_to_pd(double* S, int32_t n, double shift0, MemoryPool* pool, double* work) {
  if (n <= 0) return 0.0;  // an empty matrix is trivially positive definite
  const int64_t len = pk_length(n);
  double* owned = nullptr;
  if (!work) {
    if (!pool || !pool->allocate) return missing_value();
    const size_t bytes = static_cast<size_t>(len + 4 * static_cast<int64_t>(n)) * sizeof(double);
    owned = static_cast<double*>(pool->allocate(pool, bytes, kPoolZeroFill));
    if (!owned) return missing_value();
    work = owned;
  }
  std::memcpy(work, S, static_cast<size_t>(len) * sizeof(double));
  double* w = work + len;
  pk_tridiagonalize(n, work, w);
  double* d = w;
  const double* e = w + n;
  double* g = w + 2 * static_cast<int64_t>(n);
  double* h = w + 3 * static_cast<int64_t>(n);

  bool found = false;
  double total = 0.0;
  PdTest test = tridiagonal_pd(d, e, g, h, n);
  if (test == PdTest::kPass) {
    found = true;
  } else if (test == PdTest::kFail) {
    // A shift that is not positive would never grow, and one that vanishes when quartered
    // neither; both end the search at once instead of looping for ever.
    double y = shift0 * 0.25;
    while (y > 0.0 && y < kLargestShift) {
      y = 4.0 * y;
      // The last steps below the bound can overflow; an infinite ridge is no answer either.
      if (!std::isfinite(1.05 * (total + y))) break;
      for (int32_t i = 0; i < n; ++i) d[i] += y;
      total += y;
      test = tridiagonal_pd(d, e, g, h, n);
      if (test != PdTest::kFail) {
        found = test == PdTest::kPass;
        break;
      }
    }
  }
  // A NaN pivot means the matrix holds NaN, which no shift repairs.

  if (owned && pool->free) pool->free(pool, owned);
  if (!found) return missing_value();
  if (total == 0.0) return 0.0;
  const double m = 1.05 * total;
  for (int32_t i = 0; i < n; ++i) S[pk_offset(i, i)] += m;
  return m;
}

}  // namespace zyl
