// The bases of constructed effects at one point: what a data row with these values carries in the
// effect's columns, for an ESTIMATE statement that gives an effect a single value. Pure functions
// over the caller's arrays; nothing is allocated.
#pragma once
#include <cstdint>

namespace zyl {

// B-spline of degree d over n knots (the full sequence, boundary knots repeated): writes the
// n - d - 1 basis values at x into out (zero except the d + 1 of x's knot span). values holds
// d + 1 doubles, work 2d. x outside the knots gets the basis of the nearest end.
void dsg_basis_bspline(double x, int32_t d, const double* knots, int32_t n, double* out, double* values, double* work);

// Truncated power basis of degree d: 1 when polynomial_kind is 2; x .. x^d when it is 1 or more
// (d >= 1); then (x - K_j)^p for x > K_j, else 0, with p = d, less one for each repetition of the
// knot before it (not below 0). Returns the number of values written.
int32_t dsg_basis_truncated_power(double x, int32_t d, int32_t polynomial_kind, const double* knots, int32_t n,
                                  double* out);

// Natural cubic basis: 1 when polynomial_kind is 2; x when it is 1 or more; then for n >= 3 the
// n - 2 values ((x - K_j)^p_+ - h) / (K_(n-1) - K_j) - m with h = (x - K_(n-1))^3_+ and
// m = ((x - K_(n-2))^3_+ - h) / (K_(n-1) - K_(n-2)). Returns the number of values written.
int32_t dsg_basis_natural(double x, int32_t polynomial_kind, const double* knots, int32_t n, double* out);

// Polynomial terms of degree 1 .. D in u_1 .. u_p: the degree-1 terms, then per degree the products
// u_i times each earlier-degree term whose first variable is i or later (lexicographic order).
// scaling: 0 none, 1 u - a, 2 u / b, 3 (u - a) / b. A term with a factor that is not finite is
// MissingValue. scaled receives the p standardised values. Returns the number of terms.
int32_t dsg_basis_polynomial(const double* u, int32_t p, int32_t D, int32_t scaling, const double* a, const double* b,
                             double* scaled, double* out);

}  // namespace zyl
