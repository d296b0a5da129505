// The model information tables of a BY group (ModelInfo, NObs), published before the parameter
// set-up.
#pragma once
#include <cstdint>
#include <string>

#include "host/abi/output_table.h"

namespace zyl {

struct RunContext;

// The sampling algorithm as ModelInfo shows it: "Conjugate" or "Gamerman", then ", Conjugate",
// ", HMC" and ", Direct" as the model's samplers and missing responses make it.
std::string out_algorithm_text(const RunContext* ctx);
// The tables, or null when one cannot be made.
OutputTable* out_build_model_info(RunContext* ctx);
OutputTable* out_build_nobs(RunContext* ctx);
// Publishes ModelInfo and NObs: 0, or the step's code raised to 1016 when a table cannot be made.
int32_t out_print_model_info(RunContext* ctx);

}  // namespace zyl
