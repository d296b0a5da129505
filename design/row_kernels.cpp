/*
 * Evaluates spline, polynomial and collection effects at one point and writes the values into a
 * coefficient row. The dsg_basis_ functions do the arithmetic on the caller's arrays.
 * dsg_spline_lrows picks the basis by record type and leaves the result in the record's
 * basis_values, from which dsg_effect_row and dsg_effect_row_split copy it to the effect's
 * columns. dsg_prepare_basis_values has to run first for splines and collections, since
 * dsg_spline_lrows returns at once for a record without an array. An absent input is carried
 * through to the row as the missing value.
 */
#include "design/row_kernels.h"

#include <algorithm>
#include <cmath>

#include "design/design_state.h"
#include "design/effect_table.h"
#include "host/abi/types.h"
#include "numerics/power_exp.h"
#include "numerics/special_bspline.h"

namespace zyl {

namespace {

// x^p for x > 0 (the truncated power's positive part), else 0.
double positive_power(double x, int32_t p) {
  // Written as a negated test so that a NaN also gives 0 and never reaches the power routine.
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
  // At or past a right boundary knot repeated d + 1 times the basis is the limit from the left:
  // the last function alone, as the data rows at the data's maximum carry it.
  const bool clamped_end = std::all_of(knots + n - d - 1, knots + n, [&](double k) { return k == knots[n - 1]; });
  // With d = 3 and 8 knots there are 4 columns, and an x at the repeated last knot gives 0, 0, 0,
  // 1.
  if (clamped_end && x >= knots[n - 1]) {
    out[columns - 1] = 1.0;
    return;
  }
  int s = d;
  bspline_basis(x, d, n, &s, knots, values, work, work + d);
  // s ends one past the span's left knot, so the values belong to basis functions s - d - 1 .. s - 1.
  for (int32_t r = 0; r <= d; ++r) {
    // With d = 3 and s = 4 the four values go to columns 0 .. 3. The range test drops functions
    // that fall outside the block, so out is not written beyond its n - d - 1 values.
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
    // Each repetition of a knot lowers the power by one and a new knot restores it: knots 1, 1, 2
    // with d = 3 use powers 3, 2, 3. Equal knots must therefore be adjacent.
    p = j > 0 && knots[j] == knots[j - 1] ? std::max(p - 1, 0) : d;
    // Power 0 is a step, 1 to the right of the knot and 0 at it or to its left.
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
  // h and m depend only on x and the last two knots, so they are computed once and shared by the
  // loop's columns. They cancel the cubic and quadratic parts beyond the last knot. For knots 0,
  // 1, 2 the column is 6 at x = 3, 9 at x = 4 and 12 at x = 5, a straight line.
  const double h = positive_power(x - last, 3);
  const double m = (positive_power(x - before, 3) - h) / (last - before);
  int32_t p = 3;
  // Starts at the largest double so that the first knot is not taken for a repetition.
  double previous = 1.7976931348623157e308;
  for (int32_t j = 0; j <= n - 3; ++j) {
    p = knots[j] == previous ? std::max(p - 1, 0) : 3;
    previous = knots[j];
    const double t = x > knots[j] ? (p == 0 ? 1.0 : positive_power(x - knots[j], p)) : 0.0;
    out[k++] = (t - h) / (last - knots[j]) - m;
  }
  return k;
}

int32_t dsg_basis_polynomial(const double* cont_value, int32_t cont_count, const PolynomialSpec& p, double* scaled,
                             double* out) {
  const int32_t u = p.var_count;
  // The degree-1 terms are the variables in their order.
  auto var_index = [&](int32_t position) {
    // Turns a continuous position into its index in scaled. Only the first var_count terms are
    // searched, and a factor not found there makes its whole term missing.
    for (int32_t i = 0; i < u; ++i)
      if (p.terms[i] == position) return i;
    return -1;
  };
  for (int32_t i = 0; i < u; ++i) {
    const int32_t at = p.terms[i];
    double v = at >= 0 && at < cont_count ? cont_value[at] : missing_value();
    if (!is_missing(v) && std::isfinite(v)) {
      if (p.scaling_kind == 1 || p.scaling_kind == 3) v -= p.scale_a[i];
      if (p.scaling_kind == 2 || p.scaling_kind == 3) v /= p.scale_b[i];
    }
    // Tested again after scaling, because a zero scale_b gives a value that is not finite.
    scaled[i] = is_missing(v) || !std::isfinite(v) ? missing_value() : v;
  }
  const int32_t* factor = p.terms;
  // Terms are stored by rising degree, each taking as many entries of p.terms as its degree.
  // cumulative[degree] is the index of the first term of a higher degree: with two variables
  // cumulative[1] is 2, so term 2 starts degree 2 and factor then moves by two entries per term.
  int32_t degree = 1;
  for (int32_t t = 0; t < p.term_count; ++t) {
    while (degree < p.degree && t >= p.cumulative[degree]) ++degree;
    double v = 1.0;
    for (int32_t f = 0; f < degree; ++f) {
      const int32_t i = var_index(factor[f]);
      const double g = i >= 0 ? scaled[i] : missing_value();
      v = is_missing(v) || is_missing(g) ? missing_value() : v * g;
    }
    // A product that overflows is also stored as missing.
    out[t] = std::isfinite(v) ? v : missing_value();
    factor += degree;
  }
  return p.term_count;
}

// ---------------------------------------------------------------------------------------------
// Constructed records at a point.

namespace {

// Sizes the stack arrays in spline_block, which refuses a higher degree.
constexpr int32_t kMostDegree = 30;

// The values a spline block of n knots holds.
int32_t block_columns(const SplineSpec& s, int32_t n) {
  // Must agree with what the basis functions write. A B-spline of degree 3 on 8 knots gives 4; a
  // truncated power basis of degree 3 with polynomial_kind 2 and 2 knots gives 1 + 3 + 2 = 6; a
  // natural one with polynomial_kind 2 and 5 knots gives 1 + 1 + 3 = 5.
  if (s.basis == 1) return n - s.degree - 1;
  int32_t k = s.polynomial_kind == 2 ? 1 : 0;
  if (s.natural) return k + (s.polynomial_kind >= 1 ? 1 : 0) + std::max(n - 2, 0);
  return k + (s.polynomial_kind >= 1 ? s.degree : 0) + n;
}

// One variable's spline block at x into out (room values); MissingValue when x is absent or the
// knots do not give the block's width.
void spline_block(const SplineSpec& s, int32_t b, double x, double* out, int32_t room) {
  const int32_t n = s.knot_counts && s.knot_sequences ? s.knot_counts[b] : 0;
  const double* K = n > 0 ? s.knot_sequences[b] : nullptr;
  // The basis functions are not told the room in out, so a block of another width has to be turned
  // away here before it writes past its share.
  if (!K || is_missing(x) || !std::isfinite(x) || block_columns(s, n) != room || s.degree > kMostDegree) {
    std::fill(out, out + std::max(room, 0), missing_value());
    return;
  }
  if (s.basis == 1) {
    // A data row past the boundary knots carries the basis at the nearer one.
    if (K[s.degree] <= K[n - s.degree - 1]) x = std::clamp(x, K[s.degree], K[n - s.degree - 1]);
    double values[kMostDegree + 1], work[2 * kMostDegree];
    dsg_basis_bspline(x, s.degree, K, n, out, values, work);
  } else if (s.natural) {
    dsg_basis_natural(x, s.polynomial_kind, K, n, out);
  } else {
    dsg_basis_truncated_power(x, s.degree, s.polynomial_kind, K, n, out);
  }
}

// The records of the split group that starts at `first`: it and the continuation records after it.
int32_t group_end(const DesignState* d, int32_t first) {
  // Relies on the records of a group being adjacent; the first one that is not a continuation of
  // this group ends it.
  int32_t end = first + 1;
  while (end < d->constructed_count && d->constructed[end].continuation && d->constructed[end].group_first == first &&
         d->constructed[end].type == kConstructedSpline)
    ++end;
  return end;
}

}  // namespace

bool dsg_prepare_basis_values(DesignState* d) {
  for (int32_t i = 0; d && i < d->constructed_count; ++i) {
    ConstructedEffect& r = d->constructed[i];
    // Records that already have an array are skipped, so a repeated call allocates nothing for
    // them.
    if (r.basis_values || (r.type != kConstructedCollection && r.type != kConstructedSpline)) continue;
    if (r.type == kConstructedSpline && r.continuation) continue;  // given by its group's first record
    const int32_t end = r.type == kConstructedSpline && r.split_member ? group_end(d, i) : i + 1;
    int64_t columns = 0;
    for (int32_t j = i; j < end; ++j) columns += std::max(d->constructed[j].columns, 0);
    // A collection writes cont_count values whatever its columns say, so the block holds at least
    // that many, and at least one.
    columns = std::max<int64_t>({columns, r.cont_count, 1});
    r.basis_values = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(columns)));
    if (!r.basis_values) return false;
    int64_t at = 0;
    for (int32_t j = i; j < end; ++j) {
      // Shares lie end to end in one block: with columns 4 and 3 the second record points 4 values
      // in. Only the first record's pointer is the start of an allocation.
      d->constructed[j].basis_values = r.basis_values + at;
      at += std::max(d->constructed[j].columns, 0);
    }
  }
  return true;
}

void dsg_spline_lrows(RowEvalCache* cache, ConstructedEffect* x) {
  if (!x || !x->basis_values) return;
  // Values of an earlier point are cleared first, so a branch that ends early leaves zeros.
  std::fill(x->basis_values, x->basis_values + std::max(x->columns_again, 0), 0.0);
  auto value_of = [&](int32_t position) {
    return position >= 0 && position < cache->cont_count ? cache->cont_value[position] : missing_value();
  };
  switch (x->type) {
    case kConstructedCollection:
      for (int32_t i = 0; i < x->cont_count; ++i) x->basis_values[i] = value_of(x->cont_list[i]);
      break;
    case kConstructedSpline: {
      const SplineSpec* s = x->spline;
      if (!s || x->cont_count < 1) break;
      if (x->split_member) {
        // The group is one variable's block, over the group's records.
        const DesignState* d = cache->design;
        // The index comes from pointer subtraction, so x must be an element of the design's
        // constructed array, and for a split group its first record; starting from a continuation
        // would not cover the group.
        const int32_t first = static_cast<int32_t>(x - d->constructed);
        int32_t columns = 0;
        for (int32_t j = first; j < group_end(d, first); ++j) columns += d->constructed[j].columns;
        spline_block(*s, 0, value_of(x->cont_list[0]), x->basis_values, columns);
        break;
      }
      // Each variable has its own knots and its own block: variable i starts at i *
      // columns_per_variable.
      for (int32_t i = 0; i < x->cont_count; ++i)
        spline_block(*s, i, value_of(x->cont_list[i]), x->basis_values + static_cast<int64_t>(i) * s->columns_per_variable,
                     s->columns_per_variable);
      break;
    }
    case kConstructedPolynomial: {
      const PolynomialSpec* p = x->polynomial;
      double local[64];
      // Scratch for the standardised values: the spec's own array if present, else the stack for
      // up to 64 variables.
      double* scaled = p && p->scale_c ? p->scale_c : (p && p->var_count <= 64 ? local : nullptr);
      if (p && p->terms && scaled) dsg_basis_polynomial(cache->cont_value, cache->cont_count, *p, scaled, x->basis_values);
      break;
    }
    default:
      break;
  }
}

void dsg_effect_row(RowEvalCache* cache, int32_t effect, double* row) {
  DesignState* d = cache->design;
  const DesignEffect& E = d->effects[effect];
  ConstructedEffect* R = &d->constructed[E.ref_list[0]];
  dsg_spline_lrows(cache, R);
  std::fill(row + E.first_column, row + E.first_column + E.column_count, 0.0);
  if (!R->basis_values) return;
  // The narrower of the two widths is copied, and columns of the effect beyond it keep the zero.
  const int32_t n = std::min(R->columns, E.column_count);
  std::copy(R->basis_values, R->basis_values + std::max(n, 0), row + E.first_column);
}

void dsg_effect_row_split(RowEvalCache* cache, int32_t effect, double* row) {
  DesignState* d = cache->design;
  const DesignEffect& E = d->effects[effect];
  // The group runs over the following split copies with the same number of references; the result
  // tells below whether the design split the effect at all.
  int32_t end = effect + 1;
  while (end < d->effect_count && d->effects[end].split_copy && d->effects[end].ref_count == E.ref_count) ++end;
  const ConstructedEffect& R = d->constructed[E.ref_list[0]];
  if (end == effect + 1 && R.first_record && R.record_count > 1) {
    // A design that keeps the split statement as one effect (the RANDOM statements'): its columns
    // are every record's, in record order.
    const int32_t first = E.ref_list[0], last = std::min(first + R.record_count, d->constructed_count);
    int64_t columns = 0;
    for (int32_t j = first; j < last; ++j) columns += d->constructed[j].columns;
    double* out = row + E.first_column;
    // If the records do not add up to the effect's width the columns cannot be matched, so the
    // whole effect is made missing.
    if (columns != E.column_count) {
      std::fill(out, out + E.column_count, missing_value());
      return;
    }
    for (int32_t j = first; j < last; ++j)
      if (!d->constructed[j].continuation) dsg_spline_lrows(cache, &d->constructed[j]);
    // Continuation records are copied from their shares, which the evaluation of their first
    // record has just filled.
    for (int32_t j = first; j < last; ++j) {
      const ConstructedEffect& X = d->constructed[j];
      if (X.basis_values) {
        std::copy(X.basis_values, X.basis_values + X.columns, out);
      } else {
        std::fill(out, out + X.columns, missing_value());
      }
      out += X.columns;
    }
    return;
  }
  for (int32_t f = effect; f < end; ++f) {
    ConstructedEffect* X = &d->constructed[d->effects[f].ref_list[0]];
    // A split member is evaluated through its group's first record, because only that one fills
    // the shares of the whole group.
    dsg_spline_lrows(cache, X->split_member ? &d->constructed[X->group_first] : X);
  }
  for (int32_t f = effect; f < end; ++f) {
    const DesignEffect& F = d->effects[f];
    const ConstructedEffect& X = d->constructed[F.ref_list[0]];
    std::fill(row + F.first_column, row + F.first_column + F.column_count, 0.0);
    if (!X.basis_values) continue;
    const int32_t n = std::min(X.columns, F.column_count);
    std::copy(X.basis_values, X.basis_values + std::max(n, 0), row + F.first_column);
  }
}

}  // namespace zyl
