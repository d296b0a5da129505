// The PosteriorModel of the current BY group, read from the RunContext: the family, the
// partitioned rows and their layout, the parameter counts, the R-side subjects' groups and, per
// RANDOM statement, where its subjects and parameters are. The covariance set-up adds the G and R
// matrices and their prior degrees of freedom and scales; the prior set-up the coefficient prior.
#pragma once
#include <cstdint>

#include "sampling/log_posterior.h"

namespace zyl {

struct RunContext;

// random holds one PosteriorRandom per RANDOM statement. Returns 0, or -1 without a model,
// family or rows.
int32_t post_model_from_group(RunContext* ctx, PosteriorModel* model, PosteriorRandom* random);

}  // namespace zyl
