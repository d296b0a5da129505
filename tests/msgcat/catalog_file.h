// A reader of the catalogue's text file of its own, so that the tests do not trust the generator's.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyl::testing {

struct CatalogRow {
  int32_t group;
  int32_t number;
  std::string text;
};

inline std::vector<CatalogRow> read_catalog_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<CatalogRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CatalogRow row{};
    fields >> row.group >> row.number;
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (!fields || open == std::string::npos || close <= open) throw std::runtime_error("bad row: " + line);
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\') ++i;
      row.text += line[i];
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace zyl::testing
