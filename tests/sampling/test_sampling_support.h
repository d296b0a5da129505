// Shared pieces of the sampling tests: reading the reference tables of tests/sampling/data
// ('#' lines are provenance, every other line one case of blank-separated numbers) and a
// five-point central difference.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zyl_test {

inline std::vector<std::vector<double>> read_rows(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    std::string field;
    while (fields >> field) row.push_back(std::strtod(field.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  if (rows.empty()) ADD_FAILURE() << name << ": no cases (missing file?)";
  return rows;
}

// d/dx fn(x) by the five-point central difference with step h.
inline double five_point(const std::function<double(double)>& fn, double x, double h) {
  return (-fn(x + 2 * h) + 8 * fn(x + h) - 8 * fn(x - h) + fn(x - 2 * h)) / (12 * h);
}

inline ::testing::AssertionResult near_relative(double got, double want, double rel,
                                                double abs_floor = 0) {
  const double tol = rel * std::fabs(want) + abs_floor;
  if (std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got << " against " << want << " (tolerance " << tol << ")";
}

}  // namespace zyl_test
