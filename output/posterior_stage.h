// The posterior results stage of a BY group (after the sampler): the statistics
// object over the group's sample table and the summary and diagnostic tables
// the options ask for.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// Whether the sample column of parameter p (0 = the column after Iteration) enters the statistics:
// every column but the random effects of subjects outside their statement's MONITOR= list.
[[nodiscard]] bool out_is_analysis_parameter(const RunContext* ctx, int64_t p);

// -1 without a sample table; the step's code raised to at least 1016 without a
// statistics object or memory; otherwise 0.
[[nodiscard]] int32_t out_print_posterior_results(RunContext* ctx);

}  // namespace zyl
