// Digamma, a digamma difference free of cancellation, and trigamma.
#pragma once

namespace zyl {

// psi(x); 1 at a pole (out = MissingValue), else 0.
int num_digamma(double x, double* out);

// psi(a) - psi(b); 1 when either argument is a pole (out = 0), else 0.
int num_digamma_diff(double a, double b, double* out);

// psi'(x); at a pole *status = 1 and the value is -1e35, else *status = 0.
double num_trigamma(double x, int* status);

}  // namespace zyl
