// Digamma, a digamma difference free of cancellation, and trigamma.
#pragma once

namespace zyl {

// The poles are the non-positive integers (and -infinity) exactly; next to them the values are
// large but finite, and below 1e-9 psi(x) = -1/x - gamma, which overflows for subnormal x.

// psi(x); 1 at a pole (out = MissingValue), else 0.
[[nodiscard]] int num_digamma(double x, double* out);

// psi(a) - psi(b) with relative accuracy for positive arguments however close; 1 when either
// argument is a pole or not finite (out = MissingValue), else 0.
[[nodiscard]] int num_digamma_diff(double a, double b, double* out);

// psi'(x); at a pole *status = 1 and the value is MissingValue, else *status = 0.
double num_trigamma(double x, int* status);

}  // namespace zyl
