#include "sampling/normal_fast_path.h"

#include <cmath>
#include <cstring>

#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "sampling/conjugate_draws.h"

namespace zyl {


int64_t normal_fast_work_size(int32_t p) { return 3 * static_cast<int64_t>(p) + 4 + pk_length(p) + smp_precision_draw_work(p); }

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
  const int32_t swept = smp_invert_packed(precision, p, mask, work);
  if (precision_mean && prior_mean) pk_sym_times_dense(precision, prior_mean, precision_mean, p, 1);
  return swept;
}

void normal_fast_step(NormalFastPath& f, double* theta, RngStream* stream) {
  const int32_t p = f.p;
  double* z = f.work;
  double* diag = z + p;
  double* ext = diag + p;               // p + 1
  double* A = ext + p + 1;              // packed p
  double* draw_work = A + pk_length(p);  // smp_precision_draw_work(p)
  const double s2 = theta[p];
  if (p > 0) {
    if (!f.prior_precision) {
      // Flat prior: the mean and factor of (X'X)^-1 stay; only the scale changes.
      const double sigma = std::sqrt(s2);
      const int64_t L = pk_length(p);
      for (int64_t i = 0; i < L; ++i) f.scaled[i] = sigma * f.factor[i];
    } else {
      // A = X'X / s2 + P0, b = X'y / s2 (+ P0 m0); beta ~ N(A^-1 b, A^-1).
      const int64_t L = pk_length(p);
      const double* xy = f.kr + pk_offset(p, 0);
      for (int64_t i = 0; i < L; ++i) A[i] = f.kr[i] / s2 + f.prior_precision[i];
      for (int32_t i = 0; i < p; ++i) ext[i] = xy[i] / s2 + (f.prior_precision_mean ? f.prior_precision_mean[i] : 0.0);
      smp_draw_from_precision(A, ext, p, f.mean, theta, f.mask, draw_work, stream);
    }
    if (!f.prior_precision) (void)rv_mvn_packed(f.mean, f.scaled, theta, z, p, stream);  // a set-up stream has its normal variate
  }
  for (int32_t i = 0; i < p; ++i) ext[i] = theta[i];
  ext[p] = -1.0;
  const double sse = smp_quadform(f.kr, ext, p + 1);
  const double g = rv_gamma(stream, 0.5 * (f.shape + f.observations));
  theta[p] = 0.5 * (f.scale + sse) / g;
}

}  // namespace zyl
