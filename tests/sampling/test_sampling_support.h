// Shared pieces of the sampling tests: reading the reference tables of tests/sampling/data
// ('#' lines are provenance, every other line one case of blank-separated numbers) and CSV data
// sets by column, a five-point central difference, and the Kolmogorov-Smirnov test of a sample
// against a CDF.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/variates.h"
#include "rng/rng_stream.h"

namespace zyl_test {

// The numeric columns of a CSV data set (an OUTPOST= data set) by name.
inline std::map<std::string, std::vector<double>> read_csv_columns(const std::string& path) {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  if (std::getline(in, line)) {
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) names.push_back(f);
  }
  while (std::getline(in, line)) {
    std::stringstream s(line);
    size_t k = 0;
    for (std::string f; std::getline(s, f, ',') && k < names.size(); ++k) out[names[k]].push_back(std::stod(f));
  }
  return out;
}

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

// Two-sided Kolmogorov-Smirnov p-value of the sample against the CDF (asymptotic series with
// Stephens' small-sample correction).
inline double ks_p_value(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double F = cdf(x[i]);
    d = std::max({d, F - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - F});
  }
  const double sn = std::sqrt(n);
  const double lambda = (sn + 0.12 + 0.11 / sn) * d;
  double q = 0.0;
  for (int k = 1; k <= 100; ++k)
    q += 2.0 * ((k % 2) ? 1.0 : -1.0) * std::exp(-2.0 * k * k * lambda * lambda);
  return std::clamp(q, 0.0, 1.0);
}

// Mean of a chain and its Monte Carlo standard error by 40 batch means.
inline double chain_mean(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}
inline double batch_mcse(const std::vector<double>& x) {
  const int B = 40, n = static_cast<int>(x.size()) / B;
  const double all = chain_mean(x);
  double var = 0;
  for (int b = 0; b < B; ++b) {
    double m = 0;
    for (int i = 0; i < n; ++i) m += x[b * n + i] / n;
    var += (m - all) * (m - all) / (B - 1);
  }
  return std::sqrt(var / B);
}

// A stream of its own, set up from the seed.
inline std::unique_ptr<zyl::RngStream> stream_of(int64_t seed) {
  auto s = std::make_unique<zyl::RngStream>();
  std::memset(static_cast<void*>(s.get()), 0, sizeof(zyl::RngStream));
  s->requested_seed = static_cast<double>(seed);
  EXPECT_EQ(zyl::rv_stream_setup(s.get()), 0);
  return s;
}

}  // namespace zyl_test
