// The name an output data set gives a column: bytes other than letters, digits and '_' become '_',
// a leading digit gets a '_' in front and the name is cut to 32 bytes (so the parameter "brand A"
// is written as brand_A). The host writes by this rule; modules that read such a data set back
// match parameter names through it.
#pragma once

#include <cstdint>
#include <string>

namespace zyl {

inline std::string data_set_column_name(const char* text, int64_t length) {
  std::string name;
  for (int64_t i = 0; text && i < length; ++i) {
    const char c = text[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    name.push_back(word ? c : '_');
  }
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
  if (name.size() > 32) name.resize(32);
  return name;
}

}  // namespace zyl
