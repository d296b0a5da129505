// The host's sweep routine over a packed symmetric matrix (lower triangle by rows). The mask says
// which pivots are swept. Element (i, j) holds, for i and j both swept, the inverse of the swept
// block; for i unswept and j swept, the coefficient of column j in the regression of column i on
// the swept columns (with its own sign); for both unswept, the residual cross-product. Sweeping a
// swept pivot again undoes it.
#include <cmath>
#include <cstdint>

#include "host/abi/routines.h"
#include "platform/directory.h"

namespace zyl::host {

namespace {

inline int64_t packed(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The inverse block is stored with its own sign; the classic reversible sweep works on its
// negative, so both-swept elements change sign on the way in and out.
inline double flip(const char* mask, int64_t i, int64_t j) { return mask[i] == '1' && mask[j] == '1' ? -1.0 : 1.0; }

// Pivot k fails when A(k, k) <= tol (tol >= 0) or |A(k, k)| <= -tol (tol < 0); the matrix and the
// mask then stay as they are. Returns 1 when the pivot was swept, else 0.
int32_t sweep_pivot_routine(double* A, int32_t pivot, int32_t order, char* mask, double* work, double tol) {
  if (!A || !mask || !work || pivot < 0 || pivot >= order) return 0;
  const int64_t n = order, k = pivot;
  const double d = A[packed(k, k)];
  if (tol >= 0.0 ? !(d > tol) : !(std::fabs(d) > -tol)) return 0;
  const bool was_swept = mask[k] == '1';
  // Column k of the sign-adjusted matrix G (G = A with both-swept elements negated).
  for (int64_t i = 0; i < n; ++i) work[i] = i == k ? 0.0 : A[packed(i, k)] * flip(mask, i, k);
  const double g = d * (was_swept ? -1.0 : 1.0);  // G(k, k)
  // The rest: G(i, j) -= G(i, k) G(k, j) / G(k, k); the swept form keeps the sign, the reverse
  // sweep (k swept) uses G(i, j) - G(i, k) G(k, j) / G(k, k) with G(k, k) negative as well.
  for (int64_t i = 0; i < n; ++i) {
    if (i == k) continue;
    for (int64_t j = 0; j <= i; ++j) {
      if (j == k) continue;
      const double s = flip(mask, i, j);
      const double gij = A[packed(i, j)] * s - work[i] * work[j] / g;
      A[packed(i, j)] = gij * s;  // i, j keep their state
    }
  }
  mask[k] = was_swept ? '0' : '1';
  // Row and column k: SWP gives G(k, k) = -1/g and G(i, k) = G(i, k)/g; RSW gives G(k, k) = -1/g
  // and G(i, k) = -G(i, k)/g.
  for (int64_t i = 0; i < n; ++i) {
    if (i == k) continue;
    const double gik = (was_swept ? -work[i] : work[i]) / g;
    A[packed(i, k)] = gik * flip(mask, i, k);
  }
  A[packed(k, k)] = (-1.0 / g) * flip(mask, k, k);
  return 1;
}

}  // namespace

void install_sweep_routines() { install<11, 2>(&sweep_pivot_routine); }

}  // namespace zyl::host
