#include "sampling/conjugate_draws.h"

#include <cmath>
#include <cstring>

#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

namespace zyl {

namespace {

// Relative pivot tolerance of the samplers' sweeps.
constexpr double kPivotTolerance = 1e-12;

}  // namespace

int32_t smp_invert_packed(double* A, int32_t n, char* mask, double* work) {
  std::memset(mask, '0', static_cast<size_t>(n));
  int32_t swept = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double d = A[pk_offset(k, k)];
    sweep_pivot(A, k, n, mask, work, kPivotTolerance * std::fabs(d));
    if (mask[k] == '1') ++swept;
  }
  // A skipped pivot leaves its row and column as they were; zero them so that
  // direction is fixed.
  for (int32_t k = 0; k < n; ++k) {
    if (mask[k] == '1') continue;
    for (int32_t j = 0; j <= k; ++j) A[pk_offset(k, j)] = 0.0;
    for (int32_t i = k + 1; i < n; ++i) A[pk_offset(i, k)] = 0.0;
  }
  return swept;
}

void smp_draw_from_precision(double* A, const double* b, int32_t n, double* mean, double* x, char* mask, double* work,
                             RngStream* stream) {
  double* sweep_work = work;
  double* diag = work + n;
  double* z = diag + n;
  double* L = z + n;
  smp_invert_packed(A, n, mask, sweep_work);
  pk_sym_times_dense(A, b, mean, n, 1);
  pk_cholesky_rel(A, L, diag, n);
  (void)rv_mvn_packed(mean, L, x, z, n, stream);  // a set-up stream has its normal variate
}

double smp_quadform(const double* S, const double* x, int32_t n) {
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = S + pk_offset(i, 0);
    double off = 0.0;
    for (int32_t j = 0; j < i; ++j) off += row[j] * x[j];
    total += x[i] * (2.0 * off + row[i] * x[i]);
  }
  return total;
}

}  // namespace zyl
