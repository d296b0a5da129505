// The subjects' random coefficients of the mixed logit.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// The random-coefficient arrays of a sampler's work w (the logit sampler's own, or the probit's
// random-coefficient part), Sigma = I and every subject's walk covariance I and scale the current
// scale: 0, or -1 when memory runs out.
[[nodiscard]] int32_t ch_smp_random_setup(ChoiceRunContext* ctx, LogitSamplerWork* w);
// One Metropolis-Hastings step of every subject's coefficients in the current vector, in
// parallel over the partitions: 0, or the raised code (1012) when a current value fails.
[[nodiscard]] int32_t ch_smp_random_gamerman(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_smp_random_random_walk(ChoiceRunContext* ctx);
// A subject's prior mean from the mean block (p = 0: zero, p = 1: mu, p >= 2: its covariates
// times Gamma, p x q row-major).
void ch_smp_subject_prior_mean(const double* mean_block, int32_t p, int32_t q, const double* covariates, double* m0);
}  // namespace zyl
