// The model information tables of a BY group (ModelInfo, NObs), published before the parameter
// set-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl {

struct RunContext;

// The sampling algorithm as ModelInfo shows it: "Conjugate" or "Gamerman", then ", Conjugate",
// ", HMC" and ", Direct" as the model's samplers and missing responses make it.
std::string out_algorithm_text(const RunContext* ctx);
// The tables, or null when one cannot be made.
OutputTable* out_build_model_info(RunContext* ctx);
OutputTable* out_build_nobs(RunContext* ctx);

// A CLASS variable of the levelization: its name, number of levels and formatted levels in order.
struct ClassLevelsRow {
  std::string name;
  int32_t levels = 0;
  std::vector<std::string> values;
};
std::vector<ClassLevelsRow> out_class_levels(RunContext* ctx);
// The levels joined by one blank into at most 1,024 characters; a text that does not fit (or fills
// them exactly) ends in "...".
std::string out_join_levels(const std::vector<std::string>& values);
// Null without CLASS variables or with a print limit of 0; a variable with more levels than the
// limit gets message 1077/64 instead of a row.
OutputTable* out_build_class_levels(RunContext* ctx);
// Publishes ModelInfo, ClassLevels and NObs (a table the factory does not make is left out): 0, or
// the step's code raised to 1016 when memory runs out.
[[nodiscard]] int32_t out_print_model_info(RunContext* ctx);

}  // namespace zyl
