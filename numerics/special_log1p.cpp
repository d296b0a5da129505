#include "special_log1p.h"

#include <cmath>

#include "host/abi/types.h"

namespace zyl {

double num_log1p(double x) {
  if (x < -1.0) return missing_value();
  if (std::fabs(x) > 0.03125) {
    // 1 + x is rounded; log(u) - (u - 1 - x)/u puts back what the rounding took.
    const double u = 1.0 + x;
    if (u == 0.0 || std::isinf(u)) return std::log(u);
    return std::log(u) - ((u - 1.0) - x) / u;
  }
  // log(1 + x) = 2 atanh(t/2) with t = 2x/(2 + x): t + t^3/12 + ..., the tail by a rational form.
  const double t = x / (0.5 * x + 1.0);
  const double t2 = t * t;
  return t + t * t2 * (0.08333333333333427 - 0.0023812878804825234 * t2) /
                 (1.0 - 0.178575454351365 * t2);
}

}  // namespace zyl
