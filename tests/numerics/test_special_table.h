// Reading the reference tables of tests/numerics/data: '#' lines are comments (the provenance),
// every other line holds the numbers of one case separated by blanks.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zyl_test {

inline std::vector<std::vector<double>> read_table(const std::string& name, size_t columns) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/numerics/data/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    std::string field;
    while (fields >> field) row.push_back(std::strtod(field.c_str(), nullptr));
    if (row.size() != columns) {
      ADD_FAILURE() << name << ": malformed line: " << line;
      return {};
    }
    rows.push_back(row);
  }
  if (rows.empty()) ADD_FAILURE() << name << ": no cases (missing file?)";
  return rows;
}

// Distance in units in the last place of the reference (at least the smallest normal's ulp).
inline double ulps(double got, double want) {
  if (got == want) return 0;
  if (std::isnan(got) || std::isnan(want)) return std::numeric_limits<double>::infinity();
  const double unit = std::fmax(std::fabs(want), std::numeric_limits<double>::min()) *
                      std::numeric_limits<double>::epsilon();
  return std::fabs(got - want) / unit;
}

inline double relative_error(double got, double want) {
  if (got == want) return 0;
  return std::fabs(got - want) / std::fabs(want);
}

}  // namespace zyl_test
