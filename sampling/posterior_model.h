// The PosteriorModel of the current BY group, read from the RunContext: the
// family, the partitioned rows and their layout, the parameter counts, the
// R-side subjects' groups and, per RANDOM statement, where its subjects and
// parameters are. The covariance set-up adds the G and R matrices and their
// prior degrees of freedom and scales; the prior set-up the coefficient prior.
#pragma once
#include <cstdint>

#include "sampling/log_posterior.h"

namespace zyl {

struct RunContext;
struct CoeffPriorSpec;

// random holds one PosteriorRandom per RANDOM statement. Returns 0, or -1
// without a model, family or rows.
[[nodiscard]] int32_t post_model_from_group(RunContext* ctx, PosteriorModel* model, PosteriorRandom* random);

// The coefficient prior of the group's CoeffPriorSpec (null or the constant
// form: flat) over p columns; the full-covariance forms put the covariance's
// Cholesky factor into factor (packed p) and diag (p doubles of scratch).
CoefPriorView post_coef_prior_view(const CoeffPriorSpec* prior, int32_t p, double* factor, double* diag);

}  // namespace zyl
