// DIC of a normal model whose R side has several covariance parameters per group: the data
// log-likelihood is the R-side one, so the deviance at the posterior means comes from the R-side
// objectives (residual pass and cross-product form, or the subject form when some subject lacks a
// level).
#pragma once
#include <cstdint>

#include "sampling/dic.h"

namespace zyl {

struct RsideState;

struct DicFigures {
  double dbar;    // mean deviance, -2 x the mean log-likelihood of the kept draws
  double d_mean;  // deviance at the posterior means
  double pd;      // dbar - d_mean
  double dic;     // dbar + pd
};

// theta (n values, the state's parameter vector) receives the posterior means sums / K; the
// figures follow from loglik_sum, the sum of the kept draws' log-likelihoods. 0; kDicNoDraws for
// K = 0 (no average exists: the figures are MissingValue and theta is left alone); 1012 when the
// residual pass or an objective fails (d_mean, pd and dic then MissingValue).
[[nodiscard]] int32_t post_compute_dic_rside(RsideState* state, double* theta, const double* sums, int64_t n,
                               int64_t kept, double loglik_sum, DicFigures* out);

}  // namespace zyl
