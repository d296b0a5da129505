// vxlev constructed effects: the effects of EFFECT statements (the columns of members, collections
// and lags are in ext_vxlev_level_columns.cpp). Each BY group places a spline's knots from the
// group's values of its variable and a polynomial's centre and spread from them; the columns of an
// observation are then the basis at its values.
//
// Knots, per variable (and scale): method 1 spaces k interior knots equally between the boundary
// knots, method 2 spaces 2^scale of them, methods 3 and 4 take the list, method 5 the type-7
// quantiles of the values, method 6 the list as fractions of the range. A B-spline of degree d
// repeats each boundary knot d + 1 times (R's splines::bs): the boundaries are the data's minimum
// and maximum, widened to LOWER=/UPPER= (method 3 and the equal methods, unless the boundary switch
// says the data alone) and to the list's extremes. A natural spline's knots include its two
// boundary knots. A polynomial is centred by the mean and scaled by the standard deviation of the
// group's values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

namespace {

// Turns the request for a constructed effect into design columns in three steps.
// lev_define_constructed checks the request and stores a copy in impl->constructed;
// lev_place_constructed fits the stored effects to the group's rows, giving knots or centre and
// spread; lev_constructed_basis evaluates an effect at its variables' current values into
// c.values. Placement has to come before evaluation, because the basis reads the blocks, centres
// and spreads that placement leaves in the effect. Members, collections and lags share the
// definition step but go to lev_place_level_columns and lev_level_basis for the other two.
constexpr int32_t kMostScale = 20;

bool present(double v) { return !is_missing(v) && std::isfinite(v); }

// The group's non-missing values of a variable, ascending.
std::vector<double> group_values(const LevImpl* impl, const LevVar* v) {
  // An empty result is valid for the callers: the knot range becomes 0 to 0, and a polynomial
  // keeps centre 0 and spread 1.
  std::vector<double> out;
  if (v->type != kVarNumeric) return out;
  out.reserve(static_cast<size_t>(impl->row_count));
  for (int64_t r = 0; r < impl->row_count; ++r) {
    double x = 0;
    std::memcpy(&x, impl->rows.row(r) + v->row_offset, sizeof x);
    // NaN must be dropped before the sort, whose ordering it would break.
    if (present(x)) out.push_back(x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<double> equally_spaced(double lo, double hi, int32_t k) {
  std::vector<double> out;
  // The ends are left out: 0 to 10 with k = 4 gives 2, 4, 6, 8. A k of 0 or less gives no knots.
  for (int32_t j = 1; j <= k; ++j) out.push_back(lo + (hi - lo) * j / (k + 1));
  return out;
}

double positive_power(double base, int32_t p) {
  // The negated test makes NaN give 0 as well. A positive base with p = 0 gives 1.
  if (!(base > 0)) return 0.0;
  double r = 1.0;
  for (int32_t i = 0; i < p; ++i) r *= base;
  return r;
}

}  // namespace

double lev_quantile7(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  // h is the fractional index of the quantile: for 1, 2, 4, 8 and p = 0.5 it is 1.5, so the result
  // lies halfway between 2 and 4, at 3. At p = 1 hi is held to the last index, which keeps the
  // read inside the vector.
  const double h = (static_cast<double>(sorted.size()) - 1) * std::clamp(p, 0.0, 1.0);
  const size_t lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// Gives the knots of one variable at one scale. The values must ascend, since the first and last
// are taken as the data range. Basis 2 gets the bare knots and basis 1 the knots with repeated
// boundaries, except under method 6, which builds its whole sequence itself.
std::vector<double> lev_place_knots(const LevConstructed& c, const std::vector<double>& sorted, int32_t scale) {
  const double lo = sorted.empty() ? 0.0 : sorted.front();
  const double hi = sorted.empty() ? 0.0 : sorted.back();
  const int32_t k = std::max(c.knot_count, 0);
  const bool natural = c.basis == 2 && c.natural;
  std::vector<double> inner;
  auto quantiles = [&](bool with_ends) {
    // Unless percentile_kind is 2 the list holds percentages, so 25 becomes p = 0.25.
    if (c.percentile_kind != 2) {
      for (double p : c.list) inner.push_back(lev_quantile7(sorted, p / 100.0));
      return;
    }
    // For k = 3 the fractions are 0, 0.5, 1 with the ends and 0.25, 0.5, 0.75 without. With the
    // ends and k = 1 there is no gap to divide by, and the single knot is the minimum.
    const int32_t gaps = with_ends ? k - 1 : k + 1;
    for (int32_t j = with_ends ? 0 : 1; j <= (with_ends ? k - 1 : k); ++j)
      inner.push_back(gaps > 0 ? lev_quantile7(sorted, static_cast<double>(j) / gaps) : lo);
  };
  switch (c.knot_method) {
    case 2:
      // Scale 3 gives 8 interior knots. The clamp keeps the shift within an int and the count
      // within 2^20.
      inner = equally_spaced(lo, hi, 1 << std::clamp(scale, 0, kMostScale));
      break;
    case 3:
    case 4:
      inner = c.list;
      break;
    case 5:
      quantiles(natural);
      break;
    case 6: {
      // The list as fractions of the range, between the data's minimum and maximum.
      std::vector<double> K;
      if (c.degree > 0) K.push_back(lo);
      for (double f : c.list) K.push_back(lo + f * (hi - lo));
      K.push_back(hi);
      // Fractions outside 0..1 still give an ascending sequence.
      std::sort(K.begin(), K.end());
      // Returning here skips the boundary steps below, so the ends are not repeated and lower and
      // upper have no effect. At degree 1, a range of 0 to 10 with fractions 0.2 and 0.5 gives 0,
      // 2, 5, 10.
      return K;
    }
    default:
      if (natural) {
        // k counts the two boundary knots here: 0 to 10 with k = 3 gives 0, 5, 10. For k = 1 the
        // spacing would divide by zero, so the knot goes to the minimum.
        for (int32_t j = 0; j < k; ++j) inner.push_back(k > 1 ? lo + (hi - lo) * j / (k - 1) : lo);
      } else {
        inner = equally_spaced(lo, hi, k);
      }
      break;
  }
  if (c.basis == 2) return inner;
  // The B-spline's boundary knots: every value lies between them.
  double b0 = lo, b1 = hi;
  // The limits can only widen the range: with a data minimum of 5, lower = 2 moves the boundary to
  // 2 and lower = 8 leaves it at 5. A missing limit changes nothing.
  if (!c.boundary_switch && c.knot_method != 4) {
    if (present(c.lower)) b0 = std::min(b0, c.lower);
    if (present(c.upper)) b1 = std::max(b1, c.upper);
  }
  // The first and last inner knots are the extremes only when the list ascends.
  if (!inner.empty()) {
    b0 = std::min(b0, inner.front());
    b1 = std::max(b1, inner.back());
  }
  // Degree 3 with one inner knot 5 between 0 and 10 gives 0,0,0,0,5,10,10,10,10: 9 knots, hence 9
  // - 3 - 1 = 5 columns.
  std::vector<double> K(static_cast<size_t>(c.degree + 1), b0);
  K.insert(K.end(), inner.begin(), inner.end());
  K.insert(K.end(), static_cast<size_t>(c.degree + 1), b1);
  return K;
}

// Has to agree with what the row functions write, as lev_constructed_basis advances its output by
// this count. With 5 knots and polynomial_kind 2, a natural spline has 3 + 1 + 1 = 5 columns and a
// truncated power basis of degree 3 has 5 + 3 + 1 = 9.
int32_t lev_spline_block_columns(const LevConstructed& c, int32_t n) {
  if (c.basis == 1) return n - c.degree - 1;
  int32_t cols = c.natural ? std::max(n - 2, 0) : n;
  if (c.polynomial_kind >= 1) cols += c.natural ? 1 : c.degree;
  if (c.polynomial_kind == 2) cols += 1;
  return cols;
}

// Writes the whole row of n - d - 1 columns. Only the d + 1 B-splines that live on the knot span
// of x can be nonzero, so the rest stay at the zeros filled in first.
void lev_bspline_row(const double* K, int32_t n, int32_t d, double x, double* out) {
  const int32_t columns = n - d - 1;
  if (columns <= 0) return;
  std::fill(out, out + columns, 0.0);
  // A value beyond the boundary knots gets the basis at the nearer boundary, not an extrapolation.
  x = std::max(std::min(x, K[n - d - 1]), K[d]);
  // The knot span: the last i with K[i] <= x, the right end belonging to the last span.
  int32_t i = d;
  while (i < n - d - 2 && x >= K[i + 1]) ++i;
  // The arrays are indexed up to d, so a degree of 31 or more leaves the row at zero.
  // lev_define_constructed admits at most 30.
  double N[32], left[32], right[32];
  if (d >= 31) return;
  N[0] = 1.0;
  // Raises the degree by one per pass, overwriting N in place; saved carries the share that
  // belongs to the next entry. With d = 1, knots 0,0,5,10,10 and x = 4, left is 4 and right is 1,
  // so N becomes 0.2, 0.8 and the row 0.2, 0.8, 0.
  for (int32_t j = 1; j <= d; ++j) {
    left[j] = x - K[i + 1 - j];
    right[j] = K[i + j] - x;
    double saved = 0.0;
    for (int32_t r = 0; r < j; ++r) {
      const double den = right[r + 1] + left[j - r];
      // Repeated knots can make a span of zero width; its term counts as 0 instead of dividing by
      // zero.
      const double temp = den != 0.0 ? N[r] / den : 0.0;
      N[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    N[j] = saved;
  }
  for (int32_t r = 0; r <= d; ++r) out[i - d + r] = N[r];
}

void lev_truncated_power_row(const double* K, int32_t n, int32_t d, int32_t polynomial_kind, double x, double* out) {
  int32_t at = 0;
  if (polynomial_kind == 2) out[at++] = 1.0;
  if (polynomial_kind >= 1) {
    double p = 1.0;
    for (int32_t j = 1; j <= d; ++j) out[at++] = (p *= x);
  }
  int32_t power = d;
  // Degree 3 with knots 2, 2, 5 gives the cubic and the square of x - 2, then the cubic of x - 5;
  // at x = 4 these are 8, 4, 0. At power 0 the column is a step that turns to 1 above the knot.
  for (int32_t j = 0; j < n; ++j) {
    // A repeated knot lowers the power by one for each repetition.
    power = j > 0 && K[j] == K[j - 1] ? std::max(power - 1, 0) : d;
    out[at++] = x > K[j] ? (power == 0 ? 1.0 : positive_power(x - K[j], power)) : 0.0;
  }
}

void lev_natural_row(const double* K, int32_t n, int32_t polynomial_kind, double x, double* out) {
  int32_t at = 0;
  if (polynomial_kind == 2) out[at++] = 1.0;
  if (polynomial_kind >= 1) out[at++] = x;
  // Fewer than three knots add no spline columns, and the reads of the last two knots below need
  // at least two.
  if (n < 3) return;
  // h and m cancel the cubic and square terms beyond the last knot, so each column runs straight
  // there: with knots 0, 1, 2 the one spline column is 3, 6, 9 at x = 2, 3, 4.
  const double h = positive_power(x - K[n - 1], 3);
  const double last = K[n - 1] - K[n - 2];
  const double m = last != 0.0 ? (positive_power(x - K[n - 2], 3) - h) / last : 0.0;
  for (int32_t j = 0; j <= n - 3; ++j) {
    const double den = K[n - 1] - K[j];
    out[at++] = den != 0.0 ? (positive_power(x - K[j], 3) - h) / den - m : 0.0;
  }
}

namespace {

// Takes ownership and gives the effect its id, counted from 1. The returned record lives inside
// the heap object, so it stays put when the container of pointers grows.
LevConstructedRecord* keep(LevImpl* impl, std::unique_ptr<LevConstructed> c) {
  c->abi.id = static_cast<int32_t>(impl->constructed.size()) + 1;
  c->abi.column_count = c->column_count;
  c->values.assign(static_cast<size_t>(c->column_count), 0.0);
  impl->constructed.push_back(std::move(c));
  return &impl->constructed.back()->abi;
}

// Members, collections and lags: their variables by kind; the columns come with each BY group.
LevConstructedRecord* define_by_levels(LevImpl* impl, std::unique_ptr<LevConstructed> c,
                                       const LevConstructedRequest* request) {
  const std::string& name = c->name;
  for (int32_t i = 0; i < request->var_count; ++i) {
    LevVar* v = lev_var(impl, request->handles[i]);
    // Only a collection mixes numeric variables among its CLASS variables.
    if (!v || (!lev_is_class(v) && (c->type != kLevConstructedCollection || v->type != kVarNumeric))) {
      lev_fail(impl, "ERROR: The effect " + name + " names a variable that is not a known " +
                         (c->type == kLevConstructedCollection ? "CLASS or numeric variable." : "CLASS variable."));
      return nullptr;
    }
    c->vars.push_back(v);
  }
  // A count without a handle array is taken as no extras.
  const int32_t extras = request->extra_handles ? request->extra_count : 0;
  for (int32_t i = 0; i < extras; ++i) {
    LevVar* v = lev_var(impl, request->extra_handles[i]);
    if (!v || v->type != kVarNumeric) {
      lev_fail(impl, "ERROR: The effect " + name + " has a weight or extra variable that is not a known numeric variable.");
      return nullptr;
    }
    c->extra.push_back(v);
  }
  c->switches = request->switches;
  c->lag_count = request->lag_count;
  c->key_count = request->key_count;
  // Weights are either absent or one per member.
  if (c->type == kLevConstructedMembers && !c->extra.empty() && c->extra.size() != c->vars.size()) {
    lev_fail(impl, "ERROR: The effect " + name + " has " + std::to_string(c->extra.size()) + " weights for " +
                       std::to_string(c->vars.size()) + " members.");
    return nullptr;
  }
  // The variables are the lagged one, the order variable and the keys, so two keys require a
  // var_count of 4. At most one extra variable is accepted.
  if (c->type == kLevConstructedLag &&
      (c->key_count < 1 || 2 + c->key_count != request->var_count || c->extra.size() > 1 || c->lag_count < 1)) {
    lev_fail(impl, "ERROR: The lag effect " + name + " needs its variable, an order variable, key variables and a count of at least 1.");
    return nullptr;
  }
  c->column_count = 0;
  return keep(impl, std::move(c));
}

}  // namespace

// Returns null after logging when the request is refused. Until keep takes it, the effect belongs
// to the local unique_ptr, so a refused one leaves no entry in impl->constructed.
LevConstructedRecord* lev_define_constructed(LevInstance* instance, const LevConstructedRequest* request) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return nullptr;
  if (!lev_begin(impl, LevOp::define_constructed)) {
    lev_fail(impl, "ERROR: The levelization refused a constructed effect.");
    return nullptr;
  }
  if (!request) {
    lev_fail(impl, "ERROR: A constructed effect came without its definition.");
    return nullptr;
  }
  auto c = std::make_unique<LevConstructed>();
  if (request->name && request->name_length > 0)
    c->name.assign(request->name, static_cast<size_t>(std::min(request->name_length, 32767)));
  c->type = request->type;
  c->owner = impl;
  const bool by_levels =
      c->type == kLevConstructedMembers || c->type == kLevConstructedCollection || c->type == kLevConstructedLag;
  if (c->type != kLevConstructedSpline && c->type != kLevConstructedPolynomial && !by_levels) {
    lev_fail(impl, "ERROR: The effect " + c->name + " is of a kind that makes no design columns.");
    return nullptr;
  }
  // Checked before either path below uses the count to index request->handles.
  if (request->var_count < 1 || request->var_count > kLevEffectHandles) {
    lev_fail(impl, "ERROR: The effect " + c->name + " has " + std::to_string(request->var_count) + " variables.");
    return nullptr;
  }
  if (by_levels) return define_by_levels(impl, std::move(c), request);
  for (int32_t i = 0; i < request->var_count; ++i) {
    LevVar* v = lev_var(impl, request->handles[i]);
    if (!v || v->type != kVarNumeric) {
      lev_fail(impl, "ERROR: The effect " + c->name + " names a variable that is not a known numeric variable.");
      return nullptr;
    }
    c->vars.push_back(v);
  }
  c->degree = request->degree;
  c->basis = request->basis;
  c->natural = request->natural;
  c->polynomial_kind = request->polynomial_kind;
  c->knot_method = request->knot_method;
  c->knot_count = request->knot_count;
  c->first_scale = request->first_scale;
  c->last_scale = request->last_scale;
  c->boundary_switch = request->boundary_switch;
  c->percentile_kind = request->percentile_kind;
  c->lower = request->lower;
  c->upper = request->upper;
  if (request->list && request->list_count > 0) c->list.assign(request->list, request->list + request->list_count);
  c->scaling_kind = request->scaling_kind;
  c->column_count = request->column_count;
  const bool spline = c->type == kLevConstructedSpline;
  // Degree 30 is the most lev_bspline_row can hold in its work arrays, and the scale limits match
  // the clamp in lev_place_knots, so the shift there is never cut short.
  if (spline &&
      (c->degree < 0 || c->degree > 30 || (c->basis != 1 && c->basis != 2) ||
       (c->knot_method == 2 && (c->first_scale < 0 || c->last_scale > kMostScale || c->first_scale > c->last_scale)))) {
    lev_fail(impl, "ERROR: The spline effect " + c->name + " has a definition the levelization cannot evaluate.");
    return nullptr;
  }
  if (!spline) {
    // term_factors is one flat list, cut up by term_degrees: degrees 1, 2 with factors 0, 0, 1
    // mean the terms x0 and x0*x1. The degrees are summed first to know how many factors to read.
    int64_t factors = 0;
    for (int32_t t = 0; t < request->term_count; ++t) {
      int32_t deg = request->term_degrees ? request->term_degrees[t] : 0;
      if (deg < 1) {
        lev_fail(impl, "ERROR: The polynomial effect " + c->name + " has a term without factors.");
        return nullptr;
      }
      c->term_degrees.push_back(deg);
      factors += deg;
    }
    for (int64_t f = 0; f < factors; ++f) {
      int32_t at = request->term_factors ? request->term_factors[f] : -1;
      if (at < 0 || at >= request->var_count) {
        lev_fail(impl, "ERROR: The polynomial effect " + c->name + " has a factor outside its variables.");
        return nullptr;
      }
      c->term_factors.push_back(at);
    }
    // A polynomial has one column per term; lev_constructed_basis writes one value for each into a
    // buffer of column_count entries.
    if (request->term_count != c->column_count) {
      lev_fail(impl, "ERROR: The polynomial effect " + c->name + " has a column count other than its terms'.");
      return nullptr;
    }
  }
  if (c->column_count < 1) {
    lev_fail(impl, "ERROR: The effect " + c->name + " has no columns.");
    return nullptr;
  }
  // A column without a label of its own takes the effect's name.
  for (int32_t j = 0; j < c->column_count; ++j)
    c->labels.emplace_back(request->labels && request->labels[j] ? request->labels[j] : c->name);
  return keep(impl, std::move(c));
}

// Runs again for every group, since knots, centres and spreads depend on the group's values.
// Returns 0, or the code of the first effect that fails.
int32_t lev_place_constructed(LevImpl* impl) {
  for (const auto& cp : impl->constructed) {
    LevConstructed& c = *cp;
    // Cleared first and set only at the end, so an effect whose spline placement fails is not
    // marked ready with the previous group's knots.
    c.abi.ready = 0;
    c.blocks.clear();
    if (c.type != kLevConstructedSpline && c.type != kLevConstructedPolynomial) {
      if (int32_t rc = lev_place_level_columns(impl, c)) return rc;
      continue;
    }
    if (c.type == kLevConstructedPolynomial) {
      const size_t u = c.vars.size();
      // These defaults leave a value unchanged by centring and scaling, and they stand when the
      // group has no usable values.
      c.centre.assign(u, 0.0);
      c.spread.assign(u, 1.0);
      c.scaled.assign(u, 0.0);
      for (size_t i = 0; i < u; ++i) {
        std::vector<double> v = group_values(impl, c.vars[i]);
        const double n = static_cast<double>(v.size());
        if (v.empty()) continue;
        double mean = 0;
        for (double x : v) mean += x;
        mean /= n;
        double ss = 0;
        for (double x : v) ss += (x - mean) * (x - mean);
        c.centre[i] = mean;
        // The divisor is n - 1: values 2, 4, 6 have mean 4, ss 8 and spread 2. A single value or a
        // constant one gets spread 1, so the later division is never by zero.
        const double sd = v.size() > 1 ? std::sqrt(ss / (n - 1)) : 0.0;
        c.spread[i] = sd > 0 ? sd : 1.0;
      }
      c.abi.centre = c.centre.data();
      c.abi.spread = c.spread.data();
      c.abi.ready = 1;
      continue;
    }
    int32_t columns = 0;
    // Method 2 makes one block per scale: scales 1 to 3 give each variable three blocks, with 2, 4
    // and 8 interior knots. The other methods make one block per variable.
    const int32_t scales = c.knot_method == 2 ? c.last_scale - c.first_scale + 1 : 1;
    for (size_t v = 0; v < c.vars.size(); ++v) {
      const std::vector<double> sorted = group_values(impl, c.vars[v]);
      for (int32_t j = 0; j < scales; ++j) {
        LevConstructed::Block b;
        b.var = static_cast<int32_t>(v);
        b.scale = c.first_scale + j;
        b.knots = lev_place_knots(c, sorted, b.scale);
        b.columns = lev_spline_block_columns(c, static_cast<int32_t>(b.knots.size()));
        columns += std::max(b.columns, 0);
        c.blocks.push_back(std::move(b));
      }
    }
    // The column count was fixed at definition, and c.values was sized from it, while the knots
    // are known only now. A mismatch therefore stops the placement.
    if (columns != c.column_count) {
      return lev_fail(impl, "ERROR: The spline effect " + c.name + " has " + std::to_string(columns) +
                                " columns from its knots" + lev_group_phrase(impl) + " but was defined with " + std::to_string(c.column_count) + ".");
    }
    // Filled after all blocks are in place, because the record exposes raw pointers into them. The
    // pointers hold until the blocks are rebuilt for the next group.
    c.counts.clear();
    c.sequences.clear();
    for (const auto& b : c.blocks) {
      c.counts.push_back(static_cast<int32_t>(b.knots.size()));
      c.sequences.push_back(b.knots.data());
    }
    c.abi.block_count = static_cast<int32_t>(c.blocks.size());
    c.abi.knot_counts = c.counts.data();
    c.abi.knot_sequences = c.sequences.data();
    c.abi.ready = 1;
  }
  return 0;
}

// Returns false when a variable's value is missing or infinite; c.values may then be partly
// overwritten and is not a usable row.
bool lev_constructed_basis(LevConstructed& c) {
  if (c.type != kLevConstructedSpline && c.type != kLevConstructedPolynomial) return lev_level_basis(c);
  double* out = c.values.data();
  if (c.type == kLevConstructedPolynomial) {
    for (size_t i = 0; i < c.vars.size(); ++i) {
      double x = c.vars[i]->abi.value;
      if (!present(x)) return false;
      // Kind 1 centres, 2 scales and 3 does both, in that order. Any other kind uses the raw
      // value.
      if (c.scaling_kind == 1 || c.scaling_kind == 3) x -= c.centre[i];
      if (c.scaling_kind == 2 || c.scaling_kind == 3) x /= c.spread[i];
      c.scaled[i] = x;
    }
    // Each term is the product of its factors.
    size_t f = 0;
    // f runs on across the terms, as their factors lie end to end. With scaled values 2 and 3,
    // degrees 1, 2 and factors 0, 0, 1 the columns are 2 and 6.
    for (size_t t = 0; t < c.term_degrees.size(); ++t) {
      double p = 1.0;
      for (int32_t k = 0; k < c.term_degrees[t]; ++k) p *= c.scaled[static_cast<size_t>(c.term_factors[f++])];
      out[t] = p;
    }
    return true;
  }
  for (const auto& b : c.blocks) {
    const double x = c.vars[static_cast<size_t>(b.var)]->abi.value;
    if (!present(x)) return false;
    const int32_t n = static_cast<int32_t>(b.knots.size());
    if (c.basis == 1) {
      lev_bspline_row(b.knots.data(), n, c.degree, x, out);
    } else if (c.natural) {
      lev_natural_row(b.knots.data(), n, c.polynomial_kind, x, out);
    } else {
      lev_truncated_power_row(b.knots.data(), n, c.degree, c.polynomial_kind, x, out);
    }
    // Blocks lie side by side in c.values in the order they were placed: by variable, then by
    // scale.
    out += b.columns;
  }
  return true;
}

}  // namespace zyl::host
