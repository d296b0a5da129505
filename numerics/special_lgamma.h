// Log-gamma and the log multivariate gamma.
#pragma once

namespace zyl {

// log Gamma(x) for x > 0, subnormal x included; MissingValue for a zero or negative x (a NaN
// passes through).
double num_lgamma(double x);

// log Gamma_p(x) = p(p - 1)/4 log pi + sum over j < p of log Gamma(x - j/2); 1 when p <= 0 or
// x - (p - 1)/2 is not positive (out = MissingValue), else 0.
[[nodiscard]] int num_lmvgamma(double x, int p, double* out);

}  // namespace zyl
