// The coded response of the current observation.
#pragma once
#include <cstdint>

#include "host/abi/levelization.h"

namespace zyl {

struct RunContext;

// Status written when a response is outside the distribution's range.
inline constexpr int32_t kResponseInvalid = 14;

// The response as the model uses it: for a levelized response the level (1 for the event of a
// binary one), otherwise the value; MissingValue when missing or unusable. An invalid value for the
// distribution also writes kResponseInvalid to *status (when given).
double mdl_response_value(RunContext* ctx, const LevVariableRecord* response, const LevVariableRecord* trials,
                          int32_t* status);

// The same rule over explicit inputs (levelized: the level index, level count, event level E,
// reference level R and the event option code; else the value, trials and distribution).
double mdl_level_response(int32_t level, int32_t level_count, int32_t event_level, int32_t ref_level,
                          int32_t event_code);
double mdl_numeric_response(double y, const double* trials, int32_t dist, int32_t* status);

}  // namespace zyl
