/*
 * Makes a row-store table through the factory's operations, then adds double columns to it one
 * call at a time. A null table must be caught between the two steps, because adding a column uses
 * the table's operations at once.
 */
#include "host/sample_table.h"

namespace zyl {

OutputTable* sample_table_create(TableFactory* factory, const char16_t* name, int64_t name_length, void* run_context) {
  if (!factory || !factory->ops || !factory->ops->create) return nullptr;
  TableCreateRecord req{};
  req.storage = kTableRowStore;
  req.name_length = name_length;
  req.name = name;
  req.sample_table = 1;
  req.name_kind = kTableNamesNarrow;
  req.run_context = run_context;
  return factory->ops->create(factory, &req, nullptr);
}

OutputColumn* sample_table_add_double(OutputTable* table, const char* name, const char* label) {
  ColumnSpec s{};
  s.name = name;
  s.label = label;
  s.kind = kColumnDouble;
  s.width = 8;
  return table->ops->add_column(table, &s, nullptr);
}

}  // namespace zyl
