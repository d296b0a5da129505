/*
 * Evaluates the log densities from Cholesky factors, without forming an inverse. The normalising
 * step factors the scale and stores the terms free of the variate; the density step factors a
 * variate, combines its log determinant with a trace and subtracts the stored constant. Both share
 * one argument block, so changing the type, degrees of freedom or scale means normalising again.
 */
#include "numerics/wishart.h"

#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_lgamma.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

constexpr double kLog2 = 0.6931471805599453;
constexpr int32_t kTransposeTimes = 1;  // pk_tri_times_vec kind: out = L' x

// tr(A^-1 B) for A = La La' and B = Lb Lb': the sum over i of |Lb' La'^-1 e_i|^2.
double trace_of_solve(int32_t p, const double* La, const double* Lb, double* work) {
  double* y = work;
  double* v = work + p;
  double trace = 0.0;
  for (int32_t i = 0; i < p; ++i) {
    // The solve overwrites y, so each round needs a fresh unit vector.
    for (int32_t j = 0; j < p; ++j) y[j] = 0.0;
    y[i] = 1.0;
    pk_back_solve(p, La, y);
    pk_tri_times_vec(kTransposeTimes, p, Lb, y, v);
    trace += vec_dot_blas(v, v, p);
  }
  return trace;
}

}  // namespace

int32_t wishart_log_norm(WishartDensityArgs* args) {
  PackedCholesky* scale = args->scale;
  const double df = args->degrees_of_freedom;
  // Written as negations, the comparisons also reject a NaN df.
  if (!scale || !(df > 0.0) || !(df >= static_cast<double>(scale->order)) || pk_logdet(scale) != 0) {
    return kWishartBadInput;
  }
  const int32_t p = scale->order;
  const double half = df / 2.0;
  args->half_df = half;
  args->half_df_order = half * p;
  args->logdet_coefficient = half - (1.0 + p) / 2.0;
  double g = 0.0;
  if (args->type == kWishartType) {
    if (num_lmvgamma(half, p, &g) != 0) return kWishartBadInput;
    args->log_norm_constant = half * scale->log_determinant + g + args->half_df_order * kLog2;
  } else if (args->type == kInverseWishartType) {
    // With df = nu + p + 1 this is nu / 2: df = 10 and p = 3 give 3. The gamma term needs c > (p -
    // 1) / 2, hence df > 2p, a tighter bound than the order test.
    const double c = args->logdet_coefficient;
    if (num_lmvgamma(c, p, &g) != 0) return kWishartBadInput;
    args->log_norm_constant = c * (p * kLog2 - scale->log_determinant) + g;
  } else {
    return kWishartBadType;
  }
  return 0;
}

int32_t wishart_log_density(WishartDensityArgs* args) {
  PackedCholesky* scale = args->scale;
  PackedCholesky* variate = args->variate;
  // The scale's factor is only there after a successful wishart_log_norm.
  if (!variate || !scale || !scale->ok || !args->work || variate->order != scale->order || pk_logdet(variate) != 0) {
    return kWishartBadInput;
  }
  const int32_t p = variate->order;
  double base;
  double trace;
  if (args->type == kWishartType) {
    base = args->logdet_coefficient * variate->log_determinant;
    trace = trace_of_solve(p, scale->factor, variate->factor, args->work);
  } else if (args->type == kInverseWishartType) {
    base = -(args->degrees_of_freedom / 2.0) * variate->log_determinant;
    // The factors trade places because this form needs tr(X^-1 S).
    trace = trace_of_solve(p, variate->factor, scale->factor, args->work);
  } else {
    return kWishartBadType;
  }
  // For a Wishart with p = 1, S = X = 1 and df = 2 this is -0.5 + 0 - log 2, about -1.193.
  args->result = -trace / 2.0 + base - args->log_norm_constant;
  return 0;
}

}  // namespace zyl
