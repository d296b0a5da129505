// The ESTIMATE tables of a BY group, written straight to RDV after the posterior tables: a Coef
// table per ESTIMATE row that asks for its coefficients, then the Estimates table of the rows'
// posterior means, standard deviations and HPD intervals.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// The statistics index of the first ESTIMATE value: the sample's analysis columns less the
// ESTIMATE columns (one per row, one more per row with ExpMean), which come last.
int64_t out_first_estimate_index(const RunContext* ctx);

// 0, or the step's code raised to at least 1016 when a buffer cannot be had (RDV failures end the
// step).
[[nodiscard]] int32_t out_print_estimates(RunContext* ctx);

}  // namespace zyl
