// The stored rows of an output table as vectors of their column values, for the checks of the
// choice tests.
#pragma once
#include <cstring>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl::test {

inline std::vector<std::vector<double>> table_rows(OutputTable* table) {
  std::vector<std::vector<double>> rows;
  if (!table || !table->ops || !table->ops->stored_row) return rows;
  for (const void* r = table->ops->stored_row(table, -1, 1); r; r = table->ops->stored_row(table, -1, 0)) {
    std::vector<double> row;
    for (const OutputColumn* c = table->first_column; c; c = c->next) {
      double v = 0;
      std::memcpy(&v, static_cast<const char*>(r) + c->cell_offset, sizeof v);
      row.push_back(v);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace zyl::test
