// Shared pieces of the response-family tests: a configured record and a finite difference.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "numerics/family.h"

namespace zyl_test {

// A zero-filled record as the allocators make it, configured; weight, multiplier, frequency,
// trials and parameter 1.
inline zyl::ResponseFamily configured_family(uint32_t dist, uint32_t link, int32_t kind = 1,
                                             double dispersion_input = 1.0) {
  zyl::ResponseFamily f;
  std::memset(&f, 0, sizeof f);
  f.distribution = dist;
  f.link = link;
  f.objective_kind = kind;
  f.dispersion_input = dispersion_input;
  f.weight = f.dispersion_multiplier = f.frequency = f.trials = f.parameter = 1.0;
  EXPECT_EQ(zyl::fam_configure(&f), 0) << "distribution " << dist << ", link " << link;
  return f;
}

// Five-point central difference of fn at x with step h, with bounds of its rounding error and
// of its truncation error (from the same difference at step 2h, whose error is 16 times as
// large).
struct Difference {
  double value;
  double rounding;
  double truncation;
};

inline Difference central_difference(const std::function<double(double)>& fn, double x, double h) {
  double f[9];  // fn(x + (i - 4) h)
  for (int i = 0; i < 9; ++i) f[i] = fn(x + (i - 4) * h);
  double big = 0;
  for (double v : f) big = std::max(big, std::fabs(v));
  const double d1 = (-f[6] + 8 * f[5] - 8 * f[3] + f[2]) / (12 * h);
  const double d2 = (-f[8] + 8 * f[6] - 8 * f[2] + f[0]) / (24 * h);
  return {d1, 18 * big * std::numeric_limits<double>::epsilon() / (12 * h),
          std::fabs(d2 - d1) / 15};
}

// got agrees with the difference to a relative 1e-7 beyond the difference's own errors and an
// absolute floor (for values that are sums of cancelling terms of that size).
inline ::testing::AssertionResult matches_difference(double got, const Difference& d,
                                                     double floor = 0) {
  const double tol = 1e-7 * std::fabs(got) + 1000 * d.rounding + 10 * d.truncation + floor + 1e-300;
  if (std::fabs(got - d.value) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got << " against the difference " << d.value << " (tolerance " << tol << ")";
}

}  // namespace zyl_test
