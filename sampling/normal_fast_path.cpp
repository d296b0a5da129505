#include "sampling/normal_fast_path.h"

#include <cmath>
#include <cstring>

#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"

namespace zyl {

namespace {

// Relative pivot tolerance of the sampler's sweeps.
constexpr double kPivotTolerance = 1e-12;

// Sweeps every pivot of the packed A (order n) against a tolerance relative to its diagonal
// before sweeping; mask and work take n characters and doubles. Returns the swept count.
int32_t invert_by_sweeps(double* A, int32_t n, char* mask, double* work) {
  std::memset(mask, '0', static_cast<size_t>(n));
  int32_t swept = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double d = A[pk_offset(k, k)];
    sweep_pivot(A, k, n, mask, work, kPivotTolerance * std::fabs(d));
    if (mask[k] == '1') ++swept;
  }
  // A skipped pivot leaves its row and column as they were; zero them so that direction is fixed.
  for (int32_t k = 0; k < n; ++k) {
    if (mask[k] == '1') continue;
    for (int32_t j = 0; j <= k; ++j) A[pk_offset(k, j)] = 0.0;
    for (int32_t i = k + 1; i < n; ++i) A[pk_offset(i, k)] = 0.0;
  }
  return swept;
}

// x' S x for the packed S of order n.
double quadform(const double* S, const double* x, int32_t n) {
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = S + pk_offset(i, 0);
    double off = 0.0;
    for (int32_t j = 0; j < i; ++j) off += row[j] * x[j];
    total += x[i] * (2.0 * off + row[i] * x[i]);
  }
  return total;
}

}  // namespace

int64_t normal_fast_work_size(int32_t p) { return 4 * static_cast<int64_t>(p) + 4 + pk_length(p); }

int64_t normal_fast_array_size(int32_t p) { return pk_length(p + 1) + p + 3 * pk_length(p) + 4; }

void normal_fast_carve(NormalFastPath& f, int32_t p, double* block) {
  f.p = p;
  f.kr = block;
  f.mean = f.kr + pk_length(p + 1);
  f.cov = f.mean + p;
  f.factor = f.cov + pk_length(p);
  f.scaled = f.factor + pk_length(p);
}

int32_t normal_fast_setup(NormalFastPath& f, const double* K, const double* Ks, const char* column_mask,
                          int32_t design_columns) {
  const int32_t n = design_columns + 1;
  // The kept columns and the response.
  std::memcpy(f.mask, column_mask, static_cast<size_t>(design_columns));
  f.mask[design_columns] = '1';
  int32_t kept = 0;
  for (int32_t k = 0; k < design_columns; ++k) {
    if (f.mask[k] != '1') f.mask[k] = '0';
    kept += f.mask[k] == '1';
  }
  if (kept != f.p) return kept;
  pk_select_by_mask(K, f.kr, f.mask, n);
  // The least-squares estimate is the response row of the swept matrix, its covariance factor the
  // kept block of the swept columns.
  int32_t count = 0;
  vec_compress_by_mask(Ks + pk_offset(design_columns, 0), f.mean, f.mask, design_columns, &count);
  f.mask[design_columns] = '0';
  pk_select_by_mask(Ks, f.cov, f.mask, design_columns);
  f.mask[design_columns] = '1';
  pk_cholesky_rel(f.cov, f.factor, f.work, f.p);
  return kept;
}

int32_t normal_fast_prior_precision(const double* prior_cov, const double* prior_mean, int32_t p, double* precision,
                                    double* precision_mean, char* mask, double* work) {
  std::memcpy(precision, prior_cov, sizeof(double) * static_cast<size_t>(pk_length(p)));
  const int32_t swept = invert_by_sweeps(precision, p, mask, work);
  if (precision_mean && prior_mean) pk_sym_times_dense(precision, prior_mean, precision_mean, p, 1);
  return swept;
}

void normal_fast_step(NormalFastPath& f, double* theta, RngStream* stream) {
  const int32_t p = f.p;
  double* z = f.work;
  double* diag = z + p;
  double* ext = diag + p;            // p + 1
  double* sweep_work = ext + p + 1;  // p + 1
  double* A = sweep_work + p + 1;    // packed p
  const double s2 = theta[p];
  if (p > 0) {
    if (!f.prior_precision) {
      // Flat prior: the mean and factor of (X'X)^-1 stay; only the scale changes.
      const double sigma = std::sqrt(s2);
      const int64_t L = pk_length(p);
      for (int64_t i = 0; i < L; ++i) f.scaled[i] = sigma * f.factor[i];
    } else {
      // A = X'X / s2 + P0, b = X'y / s2 (+ P0 m0); V = A^-1, mean = V b.
      const int64_t L = pk_length(p);
      const double* xy = f.kr + pk_offset(p, 0);
      for (int64_t i = 0; i < L; ++i) A[i] = f.kr[i] / s2 + f.prior_precision[i];
      for (int32_t i = 0; i < p; ++i) ext[i] = xy[i] / s2 + (f.prior_precision_mean ? f.prior_precision_mean[i] : 0.0);
      invert_by_sweeps(A, p, f.mask, sweep_work);
      pk_sym_times_dense(A, ext, f.mean, p, 1);
      pk_cholesky_rel(A, f.scaled, diag, p);
    }
    rv_mvn_packed(f.mean, f.scaled, theta, z, p, stream);
  }
  for (int32_t i = 0; i < p; ++i) ext[i] = theta[i];
  ext[p] = -1.0;
  const double sse = quadform(f.kr, ext, p + 1);
  const double g = rv_gamma(stream, 0.5 * (f.shape + f.observations));
  theta[p] = 0.5 * (f.scale + sse) / g;
}

}  // namespace zyl
