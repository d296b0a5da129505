#include "design/row_kernels.h"

#include <algorithm>
#include <cmath>

#include "host/abi/types.h"
#include "numerics/power_exp.h"
#include "numerics/special_bspline.h"

namespace zyl {

namespace {

// x^p for x > 0 (the truncated power's positive part), else 0.
double positive_power(double x, int32_t p) {
  if (!(x > 0.0)) return 0.0;
  int status = 0;
  const double v = num_pow_checked(x, static_cast<double>(p), &status);
  return status == 0 ? v : missing_value();
}

}  // namespace

void dsg_basis_bspline(double x, int32_t d, const double* knots, int32_t n, double* out, double* values, double* work) {
  const int32_t columns = n - d - 1;
  std::fill(out, out + std::max(columns, 0), 0.0);
  if (columns <= 0) return;
  int s = d;
  bspline_basis(x, d, n, &s, knots, values, work, work + d);
  // s ends one past the span's left knot, so the values belong to basis functions s - d - 1 .. s - 1.
  for (int32_t r = 0; r <= d; ++r) {
    const int32_t column = s - d - 1 + r;
    if (column >= 0 && column < columns) out[column] = values[r];
  }
}

int32_t dsg_basis_truncated_power(double x, int32_t d, int32_t polynomial_kind, const double* knots, int32_t n,
                                  double* out) {
  int32_t k = 0;
  if (polynomial_kind == 2) out[k++] = 1.0;
  for (int32_t e = 1; polynomial_kind >= 1 && e <= d; ++e) {
    int status = 0;
    const double v = num_pow_checked(x, static_cast<double>(e), &status);
    out[k++] = status == 0 ? v : missing_value();
  }
  int32_t p = d;
  for (int32_t j = 0; j < n; ++j) {
    p = j > 0 && knots[j] == knots[j - 1] ? std::max(p - 1, 0) : d;
    out[k++] = x > knots[j] ? (p == 0 ? 1.0 : positive_power(x - knots[j], p)) : 0.0;
  }
  return k;
}

int32_t dsg_basis_natural(double x, int32_t polynomial_kind, const double* knots, int32_t n, double* out) {
  int32_t k = 0;
  if (polynomial_kind == 2) out[k++] = 1.0;
  if (polynomial_kind >= 1) out[k++] = x;
  if (n < 3) return k;
  const double last = knots[n - 1], before = knots[n - 2];
  const double h = positive_power(x - last, 3);
  const double m = (positive_power(x - before, 3) - h) / (last - before);
  int32_t p = 3;
  double previous = 1.7976931348623157e308;
  for (int32_t j = 0; j <= n - 3; ++j) {
    p = knots[j] == previous ? std::max(p - 1, 0) : 3;
    previous = knots[j];
    const double t = x > knots[j] ? (p == 0 ? 1.0 : positive_power(x - knots[j], p)) : 0.0;
    out[k++] = (t - h) / (last - knots[j]) - m;
  }
  return k;
}

int32_t dsg_basis_polynomial(const double* u, int32_t p, int32_t D, int32_t scaling, const double* a, const double* b,
                             double* scaled, double* out) {
  for (int32_t i = 0; i < p; ++i) {
    double v = u[i];
    if (scaling == 1 || scaling == 3) v -= a[i];
    if (scaling == 2 || scaling == 3) v /= b[i];
    scaled[i] = v;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < p; ++i) out[k++] = std::isfinite(scaled[i]) ? scaled[i] : missing_value();
  // The previous degree's terms with first variable i start at begin + offset_i, where offset_i
  // counts the terms whose first variable is before i.
  int32_t begin = 0, end = k;
  for (int32_t degree = 2; degree <= D; ++degree) {
    int32_t start = begin;  // first previous-degree term whose first variable is i
    const int32_t next_begin = k;
    for (int32_t i = 0; i < p; ++i) {
      for (int32_t t = start; t < end; ++t) {
        const double f = scaled[i], g = out[t];
        out[k++] = std::isfinite(f) && std::isfinite(g) && !is_missing(g) ? f * g : missing_value();
      }
      // Terms of the previous degree whose first variable is i: C(p - i + degree - 3, degree - 2).
      int64_t with_i = 1;
      for (int32_t r = 1; r <= degree - 2; ++r) with_i = with_i * (p - i - 1 + r) / r;
      start += static_cast<int32_t>(with_i);
    }
    begin = next_begin;
    end = k;
  }
  return k;
}

}  // namespace zyl
