// The choice procedure's parameter rows of the summary and diagnostic tables: its leading columns
// (Parameter, Subject, ParameterName, Effect), the map from row positions to statistics indexes and
// the name cells, handed to the shared table builders as kChoiceRowTraits (proc = the
// ChoiceRunContext).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/kestran_run_context.h"
#include "output/summary_tables.h"

namespace zyl {

struct ChoiceParameterRow {
  std::string parameter, subject, name, effect;
  int32_t stats_index;  // -1: a redundant design column, without statistics
};

// Every parameter row in table order: the MODEL design's columns after the first (redundant ones
// included), free lambdas, probit covariance parameters, and with RANDOM the random means, the
// covariance parameters when they are reported and the monitored subjects' coefficients.
std::vector<ChoiceParameterRow> ch_out_parameter_rows(ChoiceRunContext* ctx);

// Whether sample column p (0 = the column after Iteration) enters the statistics: all but the
// unreported random covariance and the subjects that are not monitored.
[[nodiscard]] bool ch_out_is_analysis_parameter(const ChoiceRunContext* ctx, int64_t p);

extern const ParameterRowTraits kChoiceRowTraits;

}  // namespace zyl
