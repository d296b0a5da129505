// B-spline basis values by de Boor's recursion.
#pragma once

namespace zyl {

// Returned when degree < 0 or the knots leave no usable interval (the basis is MissingValue).
inline constexpr int kBsplineBadKnots = -2;

// The degree + 1 non-zero B-spline values of the given degree at x. *interval is the knot index
// s with knots[s - 1] <= x < knots[s]; the search starts at the caller's value (clamped into the
// usable range degree .. knot_count - max(degree, 1)) and only moves forward. Below
// knots[degree - 1] the basis is that of knots[degree - 1] and the result is -1; beyond the last
// usable knot it is that of the knot and the result is 1; otherwise 0. basis holds degree + 1
// values, right and left degree values of work.
int bspline_basis(double x, int degree, int knot_count, int* interval, const double* knots,
                  double* basis, double* right, double* left);

}  // namespace zyl
