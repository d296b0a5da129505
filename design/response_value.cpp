/*
 * Turns the current observation's response into the number the model uses. mdl_response_value
 * picks the path: a levelized response goes to mdl_level_response, which codes its level index,
 * and another goes to mdl_numeric_response, which checks the value against the trials and the
 * distribution. Both give the missing value for a response that cannot be used, but only the
 * numeric path can write a status.
 */
#include "design/response_value.h"

#include "host/abi/types.h"
#include "records/zorvel_run_context.h"

namespace zyl {

double mdl_level_response(int32_t level, int32_t level_count, int32_t event_level, int32_t ref_level,
                          int32_t event_code) {
  if (level < 0) return missing_value();
  if (level_count > 2) return level;
  const double flipped = 1 - level;
  // With two levels, 1 - level swaps the codes: for event_level 0, level 0 becomes 1 and level 1
  // becomes 0.
  if (event_level == 0) return flipped;
  if (event_level == -1 && (event_code == kLevelLast || (event_code == kLevelText && ref_level == 1))) return flipped;
  return level;
}

// Each distribution's support: a new distribution row needs its case here.
static_assert(kDistributionCount == 9, "a new distribution row needs its support here");

double mdl_numeric_response(double y, const double* trials, int32_t dist, int32_t* status) {
  if (is_missing(y)) return missing_value();
  // A count outside 0 .. trials becomes missing without touching *status, unlike the range
  // failures below.
  if (trials && (is_missing(*trials) || y < 0 || y > *trials)) return missing_value();
  bool invalid = false;
  switch (dist) {
    case kDistExponential:
    case kDistGamma:
    case kDistInvGaussian:
      // The negated test rejects zero and negatives, and also positive values too small to be
      // normal doubles.
      invalid = !(y > 2.2250738585072014e-308);
      break;
    case kDistNegBinomial:
    case kDistPoisson:
      invalid = y < 0;
      break;
    default:
      break;
  }
  if (invalid) {
    if (status) *status = kResponseInvalid;
    return missing_value();
  }
  return y;
}

double mdl_response_value(RunContext* ctx, const LevVariableRecord* response, const LevVariableRecord* trials,
                          int32_t* status) {
  if (!response) return missing_value();
  const ResponseSpec* spec = ctx->response_count > 0 ? ctx->responses : nullptr;
  bool levelized = spec ? spec->levelized != 0 : response->level_count > 0;
  if (levelized) {
    return mdl_level_response(response->level_index, response->level_count, ctx->event_level, response->ref_index,
                              response->event_code);
  }
  const double t = trials ? trials->value : 0;
  return mdl_numeric_response(response->value, trials ? &t : nullptr, ctx->model_spec ? ctx->model_spec->dist : 0,
                              status);
}

}  // namespace zyl
