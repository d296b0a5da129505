/*
 * Clamps and advances the caller's interval, pins x to the usable knots, then raises the basis one
 * degree per pass, in place.
 */
#include "special_bspline.h"

#include "host/abi/types.h"

namespace zyl {

int bspline_basis(double x, int degree, int knot_count, int* interval, const double* knots,
                  double* basis, double* right, double* left) {
  const int last = knot_count - (degree > 1 ? degree : 1);
  if (degree < 0 || last < degree) {
    for (int r = 0; r <= degree; ++r) basis[r] = missing_value();
    return kBsplineBadKnots;
  }
  // The recursion reads knots[index - degree] .. knots[index + degree - 1]: keep the caller's
  // start inside the range where those exist.
  int index = *interval;
  if (index < degree) index = degree;
  if (index > last) index = last;
  *interval = index;
  while (index < last && x >= knots[index]) {
    ++index;
    *interval = index;
  }

  double t = x;
  int status = 0;
  // Only index == last can leave x above this knot; x equal to it keeps status 0.
  if (x > knots[index]) {
    status = 1;
    t = knots[index];
  } else if (degree > 0 && x < knots[degree - 1]) {
    status = -1;
    t = knots[degree - 1];
  }

  basis[0] = 1.0;
  // With knots 0 and 1, degree 1 and x = 0.25, basis becomes 0.75, 0.25.
  for (int j = 0; j < degree; ++j) {
    right[j] = knots[index + j] - t;
    left[j] = t - knots[index - 1 - j];
    double saved = 0.0;
    for (int r = 0; r <= j; ++r) {
      const double denominator = right[r] + left[j - r];
      // Repeated knots can make this span zero; the term then counts as 0 instead of dividing.
      const double term = denominator == 0.0 ? 0.0 : basis[r] / denominator;
      basis[r] = saved + right[r] * term;
      saved = left[j - r] * term;
    }
    basis[j + 1] = saved;
  }
  return status;
}

}  // namespace zyl
