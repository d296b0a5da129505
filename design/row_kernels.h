// The bases of constructed effects at one point: what a data row with these values carries in the
// effect's columns, for an ESTIMATE statement that gives an effect a single value. Pure functions
// over the caller's arrays; nothing is allocated. The effect-level routines below write the
// columns of a coefficient row from the design's EFFECT records.
#pragma once
#include <cstdint>

namespace zyl {

struct PolynomialSpec;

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

// A polynomial's terms in the order of its term list: each the product of its factors' values
// (cont_value by continuous position), standardised by scaling_kind (1 u - a, 2 u / b, 3 both). A
// term with a factor that is not finite is MissingValue. scaled receives the var_count standardised
// values. Returns the number of terms.
int32_t dsg_basis_polynomial(const double* cont_value, int32_t cont_count, const PolynomialSpec& p, double* scaled,
                             double* out);

struct DesignState;
struct ConstructedEffect;

// The point at which an ESTIMATE row evaluates its constructed effects: one value per continuous
// variable of the design, MissingValue where none was given.
struct RowEvalCache {
  DesignState* design;
  int32_t cont_count;
  double* cont_value;
};

// Gives every collection and spline record of the design's EFFECT table its basis-value array
// (task heap, once): the first record of a split group holds the group's values, each record of
// the group points at its share. False without memory.
[[nodiscard]] bool dsg_prepare_basis_values(DesignState* design);

// The basis of one record at the cache's point into its basis values; the first record of a split
// group fills the whole group. A point without a value gives MissingValue in every column it
// reaches, so the row is found not estimable.
void dsg_spline_lrows(RowEvalCache* cache, ConstructedEffect* record);

// The columns of the design effect `effect` (one constructed reference, no variable of its own)
// at the cache's point.
void dsg_effect_row(RowEvalCache* cache, int32_t effect, double* row);
// The same for an effect of a split group: it and the split copies that follow it.
void dsg_effect_row_split(RowEvalCache* cache, int32_t effect, double* row);

}  // namespace zyl
