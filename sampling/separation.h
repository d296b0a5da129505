// Separation in a binary or binomial model: when some combination of the fixed effects splits the
// events from the non-events (completely, or but for rows on the boundary), the likelihood keeps
// growing along it and under a flat coefficient prior the posterior is improper; a chain then only
// drifts until it meets a numerical ceiling.
#pragma once
#include <cstdint>
#include <vector>

#include "sampling/iwls.h"

namespace zyl {

struct RunContext;

// Newton's method on the fixed effects' log-likelihood from zero (the other parameters held at theta):
// the indices of the coefficients that still grow after kSeparationSteps steps: moved over the
// last ten, or would move by the next full step, by more than their standard errors at zero. Empty
// when Newton converges, or when a step fails or the information stops being positive definite on
// the way (nothing is claimed then).
// Leaves thread 0's sums at a point other than theta.
std::vector<int32_t> smp_growing_coefficients(IwlsPass pass, const double* theta, int64_t count, int32_t p);

inline constexpr int32_t kSeparationSteps = 30;

// For a binary or binomial model without a proper coefficient prior: the WARNING naming the growing
// coefficients, and code 4. Nothing otherwise.
void smp_warn_separation(RunContext* ctx, const IwlsPass& pass, const double* theta, bool proper_prior);

}  // namespace zyl
