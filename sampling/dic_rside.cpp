/*
 * Scores DIC from running sums, evaluating the R-side objectives at the means.
 */
#include "sampling/dic_rside.h"

#include "host/abi/types.h"
#include "sampling/rside_update.h"

namespace zyl {

int32_t post_compute_dic_rside(RsideState* st, double* theta, const double* sums, int64_t n,
                               int64_t kept, double loglik_sum, DicFigures* out) {
  const double missing = missing_value();
  *out = DicFigures{missing, missing, missing, missing};
  if (kept <= 0) return kDicNoDraws;
  const double K = static_cast<double>(kept);
  out->dbar = -2.0 * (loglik_sum / K);
  // The evaluation below gets only st, so it sees these means through theta.
  for (int64_t i = 0; i < n; ++i) theta[i] = sums[i] / K;
  double minus_loglik = 0.0;
  if (rside_minus_loglik(st, &minus_loglik) != 0) return STEP_SETUP_FAILED;
  // Already negated, hence 2: dbar 100 and minus_loglik 48 give d_mean 96, pd 4, dic 104.
  out->d_mean = 2.0 * minus_loglik;
  out->pd = out->dbar - out->d_mean;
  out->dic = out->dbar + out->pd;
  return 0;
}

}  // namespace zyl
