// Sample tables of the table extension: a row-store table made by name with 8-bit column names,
// and its double columns. The posterior sample of a group and the combined sample of the output
// pass are made this way.
#pragma once
#include <cstdint>

#include "abi/output_table.h"

namespace zyl {

// The table, or NULL when the factory makes none.
OutputTable* sample_table_create(TableFactory* factory, const char16_t* name, int64_t name_length, void* run_context);

// Adds a double column of width 8; NULL when the table refuses it.
OutputColumn* sample_table_add_double(OutputTable* table, const char* name, const char* label);

}  // namespace zyl
