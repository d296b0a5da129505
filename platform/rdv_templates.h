// What the stand-in's RDV templates decide about printing: the width numbers are shown in.
#pragma once
#include <string>

namespace zyl::host {

// The width of the BEST format a double column of the template is printed with: the column's own
// format width when the request gave one, else the template's.
[[nodiscard]] int template_number_width(const std::string& template_name, int column_width);

}  // namespace zyl::host
