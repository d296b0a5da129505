// What a BY group of the mixed-model procedure keeps for the posterior-sample output data set; the
// group's result record holds it by value.
#pragma once
#include <cstdint>

#include "records/param_name_tables.h"

namespace zyl {

struct OutputTable;

// What a BY group keeps for the output data set, from its last stage on.
struct OutpostGroup {
  uint8_t failed;       // copied from the group's result before each routine runs
  OutputTable* sample;  // its ByPostSample
  int32_t total_params;
  int32_t fixed_scale_params;
  int32_t rside_params;
  int32_t gside_params;
  int32_t random_coefs;
  int32_t imputed_count;
  int64_t* imputed_indices;     // imputed_count row numbers of the missing responses
  ParamNameTable all_names;     // every parameter name of the group
  ParamNameTable output_names;  // those that may go to the data set (texts
                                // inside all_names)
  ParamNameTable imputed_names;
  ParamNameTable estimate_names;
  uint8_t* estimate_exp;  // per ESTIMATE row: its sample has an ExpMean column behind it
  int32_t* imputed_map;  // per union entry the group's position of that
                         // response, or -1
  int64_t merged_rows;   // rows this group gave the combined table
};

}  // namespace zyl
