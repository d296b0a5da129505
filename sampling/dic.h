// The deviance information criterion from the kept draws: the posterior means
// of the parameters, the mean deviance, the deviance at the means, the
// effective number of parameters and DIC.
#pragma once
#include <cstdint>

namespace zyl {

struct DicRecord;
struct PosteriorModel;
struct PosteriorEval;

// Returned when there is no kept draw: nothing is averaged and the record keeps
// its sums.
inline constexpr int32_t kDicNoDraws = -2;

// With K = kept_draws: Dbar = -2 (log-likelihood sum) / K in place of the sum;
// the sums become the posterior means and theta takes them; the log posterior
// at the means (with priors) gives D(mean) = -2 theta[n]; pD = Dbar - D(mean),
// DIC = Dbar + pD. Returns 0, kDicNoDraws, or the evaluation's non-zero status
// (Dbar and the means set, the rest not).
[[nodiscard]] int32_t post_compute_dic(DicRecord* dic, const PosteriorModel& model, PosteriorEval* eval);

}  // namespace zyl
