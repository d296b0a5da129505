#include "platform/rdv_templates.h"

namespace zyl::host {

namespace {

// The procedures' own tables show their values in 8 columns, as their tables declare them; any
// other template keeps 12.
constexpr int kProcedureWidth = 8, kDefaultWidth = 12;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int template_number_width(const std::string& template_name, int column_width) {
  if (column_width > 0) return column_width;
  if (starts_with(template_name, "Stat.Zorvel.") || starts_with(template_name, "Stat.Kestran.")) return kProcedureWidth;
  return kDefaultWidth;
}

}  // namespace zyl::host
