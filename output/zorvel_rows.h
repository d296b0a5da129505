// The mixed-model procedure's parameter rows: its leading columns, its map from
// row positions to statistics indexes and the name cells of each row, handed to
// the shared table builders as kZorvelRowTraits (proc = the RunContext).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output/summary_tables.h"

namespace zyl {

struct RunContext;
struct ParamNameTable;

// Entry i of a name table as a string; empty outside the table.
std::string out_name_entry(const ParamNameTable& table, int64_t i);

// The names of one parameter row and its statistics index (-1: none).
struct ZorvelRow {
  std::string parameter, subject, group, name, effect;
  int32_t stats_index;
};

// Every parameter row in table order: the fixed-effect design columns
// (redundant ones included), the scale parameters, with RANDOM the G-side
// covariance parameters and the monitored subjects' coefficients.
std::vector<ZorvelRow> out_parameter_rows(RunContext* ctx);

[[nodiscard]] int32_t out_add_parameter_columns(RunContext* ctx, OutputTable* table, OutputColumn** first_name, bool* has_class);
ParamIndexMap* out_build_param_index_map(RunContext* ctx, MemoryPool* pool);
void out_fill_parameter_names(RunContext* ctx, OutputTable* table, OutputColumn* first_name, OutputColumn* first_value,
                              const ParamIndexMap* map, bool has_class, const ParameterRowSource& source);

extern const ParameterRowTraits kZorvelRowTraits;

}  // namespace zyl
