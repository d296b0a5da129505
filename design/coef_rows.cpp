#include "design/coef_rows.h"

#include <algorithm>
#include <cstring>

#include "host/pool_take.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "design/effect_table.h"
#include "design/design_state.h"
#include "design/row_kernels.h"

namespace zyl {

namespace {

constexpr int32_t kUnrelated = 999;
constexpr int32_t kGroupCoefficients = 172;
constexpr int32_t kMsgMoreCoefficients = 236;
constexpr int32_t kGroupContaining = 183;
constexpr int32_t kMsgNotFilled = 300;
constexpr int32_t kMsgPointAsCoefficients = 38;

bool has_refs(const DesignEffect& e) { return e.ref_count > 0; }

const ConstructedEffect& reference(const DesignEffect& e, int32_t r) { return e.constructed_table[e.ref_list[r]]; }

// The level of CLASS variable `var` (a position in the effect's class list) in combination c.
int32_t level_of(const DesignEffect& e, int32_t c, int32_t var) {
  return e.combination_table[static_cast<int64_t>(c) * e.class_count + var];
}

// Spreads the named effect Q's coefficients over the containing effect F; false when the pair
// cannot be filled (columns that are not one per level combination).
bool fill_from(const DesignEffect& Q, const DesignEffect& F, double* row, int32_t* pos_q, int32_t* pos_f) {
  const int32_t nF = F.combination_count;
  // Only an effect with one column per level combination can be addressed by combination.
  if (nF <= 0 || F.column_count != nF || (F.class_count > 0 && !F.combination_table)) return false;
  if (Q.class_count > 0 || Q.combination_count > 1) {
    if (Q.column_count != Q.combination_count || (Q.class_count > 0 && !Q.combination_table)) return false;
    const int32_t pairs = dsg_count_common(Q.class_list, Q.class_count, pos_q, F.class_list, F.class_count, pos_f);
    for (int32_t q = 0; q < Q.combination_count; ++q) {
      const double v = row[Q.first_column + q];
      if (v == 0.0) continue;
      int32_t k = 0;
      for (int pass = 0; pass < 2; ++pass) {
        for (int32_t f = 0; f < nF; ++f) {
          bool agree = true;
          for (int32_t t = 0; t < pairs && agree; ++t) agree = level_of(Q, q, pos_q[t]) == level_of(F, f, pos_f[t]);
          if (!agree) continue;
          if (pass == 0) {
            ++k;
          } else {
            const double share = v / k;
            if (share != 0.0) row[F.first_column + f] += share;
          }
        }
        if (k == 0) break;
      }
    }
    return true;
  }
  const double share = row[Q.first_column] / nF;
  for (int32_t f = 0; f < nF; ++f) row[F.first_column + f] += share;
  return true;
}

// The CLASS variables an effect's columns depend on: its own and, for an effect with references,
// those of its references.
int32_t class_count_of(const DesignEffect& e) { return e.ref_count > 0 ? e.dep_count : e.class_count; }

// The combined list of an effect: each reference as the complement of its record's index, then its
// CLASS variables; the entries of its extended table, column by column.
int32_t combined_list(const DesignEffect& e, int32_t* out) {
  int32_t n = 0;
  for (int32_t r = 0; r < e.ref_count; ++r) out[n++] = ~e.ref_list[r];
  for (int32_t i = 0; i < e.class_count; ++i) out[n++] = e.class_list[i];
  return n;
}

// Spreads Q's coefficients over F when either has references, through the entries of their
// extended tables; false when the pair cannot be filled.
bool fill_extended(const DesignEffect& Q, const DesignEffect& F, double* row, int32_t* pos_q, int32_t* pos_f,
                   int32_t* list_q, int32_t* list_f) {
  const int32_t nF = F.ref_count > 0 ? F.column_count : F.combination_count;
  if (nF <= 0) return false;
  if (Q.extended_width == 0) {
    // The intercept or an effect of continuous variables alone: an even share for every column.
    bool refs_cont = false, refs_collections = true;
    for (int32_t r = 0; r < F.ref_count; ++r) {
      refs_cont = refs_cont || reference(F, r).cont_count > 0;
      refs_collections = refs_collections && reference(F, r).type == kConstructedCollection;
    }
    const bool same_continuous = Q.cont_count > 0 && F.cont_count > 0 && refs_collections && !refs_cont &&
                                 dsg_compare_multisets(Q.cont_list, Q.cont_count, F.cont_list, F.cont_count) == 0;
    const bool constant =
        Q.cont_count == 0 && Q.class_count == 0 && Q.ref_count == 0 && F.cont_count == 0 && !refs_cont;
    if (!same_continuous && !constant) return false;
    const double share = row[Q.first_column] / nF;
    for (int32_t f = 0; f < nF; ++f) row[F.first_column + f] += share;
    return true;
  }
  const int32_t wq = combined_list(Q, list_q), wf = combined_list(F, list_f);
  // Tables of another shape than the lists cannot be read by them.
  if (Q.extended_width != wq || F.extended_width != wf || !Q.extended_table || !F.extended_table) return false;
  const int32_t pairs = dsg_count_common(list_q, wq, pos_q, list_f, wf, pos_f);
  if (pairs == 0) return false;
  const int32_t nQ = Q.ref_count > 0 ? Q.column_count : Q.combination_count;
  for (int32_t q = 0; q < nQ; ++q) {
    const double v = row[Q.first_column + q];
    if (v == 0.0) continue;
    const int32_t* eq = Q.extended_table + static_cast<int64_t>(q) * wq;
    auto agree = [&](int32_t f) {
      const int32_t* ef = F.extended_table + static_cast<int64_t>(f) * wf;
      for (int32_t t = 0; t < pairs; ++t)
        if (eq[pos_q[t]] != ef[pos_f[t]]) return false;
      return true;
    };
    int32_t k = 0;
    for (int32_t f = 0; f < nF; ++f) k += agree(f) ? 1 : 0;
    if (k == 0) continue;
    const double share = v / k;
    if (share == 0.0) continue;
    for (int32_t f = 0; f < nF; ++f)
      if (agree(f)) row[F.first_column + f] += share;
  }
  return true;
}

}  // namespace

int32_t dsg_compare_sets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  int32_t n = 0;
  for (int32_t i = 0; i < na; ++i)
    if (std::find(b, b + nb, a[i]) != b + nb) ++n;
  if (n >= na) return n < nb ? -1 : 0;
  return n < nb ? kUnrelated : 1;
}

int32_t dsg_compare_multisets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  int32_t m = 0;
  for (int32_t i = 0; i < na; ++i)
    if (std::count(a, a + na, a[i]) == std::count(b, b + nb, a[i])) ++m;
  if (m >= na) return m < nb ? -1 : 0;
  return m < nb ? kUnrelated : 1;
}

int32_t dsg_count_common(const int32_t* a, int32_t na, int32_t* pos_a, const int32_t* b, int32_t nb, int32_t* pos_b) {
  int32_t k = 0;
  for (int32_t i = 0; i < na; ++i)
    for (int32_t j = 0; j < nb; ++j) {
      if (a[i] != b[j]) continue;
      if (pos_a) pos_a[k] = i;
      if (pos_b) pos_b[k] = j;
      ++k;
    }
  return k;
}

int32_t dsg_find_in_list(const void* list, int32_t count, const void* key, int32_t element_size) {
  const auto* p = static_cast<const char*>(list);
  for (int32_t i = 0; i < count; ++i)
    if (std::memcmp(p + static_cast<int64_t>(i) * element_size, key, static_cast<size_t>(element_size)) == 0) return i;
  return count;
}

namespace {

bool has_cont(const ConstructedEffect& c) { return c.cont_count > 0; }
bool has_class(const ConstructedEffect& c) { return c.class_count > 0; }

// A collection of CLASS variables alone: a reference that adds levels to cross with and no
// continuous variable.
bool class_collection(const ConstructedEffect& c) { return c.type == kConstructedCollection && !has_cont(c); }

bool multiset_equal(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return dsg_compare_multisets(a, na, b, nb) == 0;
}

// Both effects have references. The smaller one has the other's continuous variables, CLASS
// variables among the other's and strictly fewer references, each of the other's; the larger may
// add only collections of CLASS variables.
int32_t compare_both_referenced(const DesignEffect& a, const DesignEffect& b) {
  if (multiset_equal(a.cont_list, a.cont_count, b.cont_list, b.cont_count) &&
      multiset_equal(a.ref_list, a.ref_count, b.ref_list, b.ref_count))
    return dsg_compare_sets(a.class_list, a.class_count, b.class_list, b.class_count);
  auto smaller = [](const DesignEffect& s, const DesignEffect& l) {
    if (!multiset_equal(s.cont_list, s.cont_count, l.cont_list, l.cont_count)) return false;
    const int32_t c = dsg_compare_sets(s.class_list, s.class_count, l.class_list, l.class_count);
    return (c == -1 || c == 0) && dsg_compare_sets(s.ref_list, s.ref_count, l.ref_list, l.ref_count) == -1;
  };
  const bool a_smaller = smaller(a, b);
  // Otherwise only their columns' cross-products could tell, which design effects do not carry.
  if (!a_smaller && !smaller(b, a)) return kUnrelated;
  const DesignEffect& s = a_smaller ? a : b;
  const DesignEffect& l = a_smaller ? b : a;
  for (int32_t r = 0; r < l.ref_count; ++r) {
    if (std::find(s.ref_list, s.ref_list + s.ref_count, l.ref_list[r]) != s.ref_list + s.ref_count) continue;
    if (!class_collection(reference(l, r))) return kUnrelated;
  }
  return a_smaller ? -1 : 1;
}

// R has references, S none: whether R contains S.
bool referenced_contains(const DesignEffect& R, const DesignEffect& S) {
  const bool r_cont = R.cont_count > 0, r_class = R.class_count > 0;
  const bool s_cont = S.cont_count > 0, s_class = S.class_count > 0;
  if (R.ref_count == 1) {
    const ConstructedEffect& X = reference(R, 0);
    if (s_cont) {
      if (!multiset_equal(S.cont_list, S.cont_count, X.cont_list, X.cont_count) &&
          !multiset_equal(S.cont_list, S.cont_count, R.cont_list, R.cont_count))
        return false;
      if (s_class) return false;
      return r_cont && X.type == kConstructedCollection && has_class(X) && !has_cont(X) &&
             multiset_equal(S.cont_list, S.cont_count, R.cont_list, R.cont_count);
    }
    if (s_class)
      return has_class(X) && !has_cont(X) && r_class && !r_cont &&
             multiset_equal(S.class_list, S.class_count, R.class_list, R.class_count);
    // The intercept: effects whose columns add up to a constant in every row.
    switch (X.type) {
      case kConstructedCollection: return has_class(X);
      case kConstructedMembers: return X.class_count == 1;
      case kConstructedKeyed: return true;
      case kConstructedSpline: return X.spline && X.spline->basis == 1;
      default: return false;
    }
  }
  bool any_class = false, any_cont = false, all_collections = true;
  for (int32_t r = 0; r < R.ref_count; ++r) {
    const ConstructedEffect& X = reference(R, r);
    any_class = any_class || has_class(X);
    any_cont = any_cont || has_cont(X);
    all_collections = all_collections && X.type == kConstructedCollection;
  }
  if (!any_class && s_class && !s_cont && !r_class) return false;
  if (any_cont) return false;
  if (s_class && !s_cont && r_class && !r_cont)
    return multiset_equal(S.class_list, S.class_count, R.class_list, R.class_count);
  if (all_collections && s_cont && r_cont && multiset_equal(S.cont_list, S.cont_count, R.cont_list, R.cont_count)) {
    const int32_t c = dsg_compare_sets(S.class_list, S.class_count, R.class_list, R.class_count);
    return c == -1 || c == 0;
  }
  return false;
}

}  // namespace

int32_t dsg_compare_effects(const DesignEffect& a, const DesignEffect& b) {
  if (&a == &b) return 0;
  const bool ra = has_refs(a) && a.constructed_table, rb = has_refs(b) && b.constructed_table;
  if (has_refs(a) != ra || has_refs(b) != rb) return kUnrelated;  // references without their records
  if (!ra && !rb) {
    if (dsg_compare_multisets(a.cont_list, a.cont_count, b.cont_list, b.cont_count) != 0) return kUnrelated;
    return dsg_compare_sets(a.class_list, a.class_count, b.class_list, b.class_count);
  }
  if (ra && rb) return compare_both_referenced(a, b);
  if (ra) return referenced_contains(a, b) ? 1 : kUnrelated;
  return referenced_contains(b, a) ? -1 : kUnrelated;
}

int32_t dsg_effect_coef_count(const DesignEffect& effect) {
  int64_t n = effect.column_count;
  // An effect named through the first record of a split group takes the coefficients of the copies
  // that follow it too.
  for (int32_t r = 0; effect.constructed_table && r < effect.ref_count; ++r) {
    const ConstructedEffect& c = effect.constructed_table[effect.ref_list[r]];
    if (c.split_member) n *= std::max(effect.constructed_table[c.group_first].split_count, 1);
  }
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

int32_t dsg_effect_value_count(const DesignEffect& e) {
  int64_t a = e.class_count + e.cont_count;
  for (int32_t r = 0; e.constructed_table && r < e.ref_count; ++r) {
    const ConstructedEffect& c = e.constructed_table[e.ref_list[r]];
    switch (c.type) {
      case kConstructedMembers: a += c.class_count; break;
      case kConstructedCollection: a += c.class_count + c.cont_count; break;
      case kConstructedSpline: a += c.cont_count; break;
      case kConstructedPolynomial: a += c.var_count; break;
      case kConstructedKeyed: a += (c.keyed ? c.keyed->key_count : 0) + 2; break;
      default: break;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(a, INT32_MAX));
}

namespace {

// Whether the effect can take an evaluation point: one reference to a record of one continuous
// variable (or a split copy) without CLASS variables, and nothing of its own.
bool takes_point(const DesignEffect& e) {
  if (e.ref_count != 1 || !e.constructed_table || e.class_count != 0 || e.cont_count != 0) return false;
  const ConstructedEffect& r = e.constructed_table[e.ref_list[0]];
  if (r.type != kConstructedCollection && r.type != kConstructedSpline && r.type != kConstructedPolynomial) return false;
  return r.class_count == 0 && (r.cont_count == 1 || e.split_copy) && dsg_effect_value_count(e) == 1;
}

// The columns of one effect with constructed references: its coefficients, or its basis at the
// point that its one number gives.
void fill_lrow(RowEvalCache* cache, int32_t index, const double* numbers, int32_t count, int32_t room, double* row,
               bool report) {
  const DesignEffect& E = cache->design->effects[index];
  if (takes_point(E) && count <= 1) {
    std::fill(cache->cont_value, cache->cont_value + cache->cont_count, missing_value());
    const ConstructedEffect& r = E.constructed_table[E.ref_list[0]];
    const ConstructedEffect& first = r.split_member ? E.constructed_table[r.group_first] : r;
    if (count == 1 && first.cont_count > 0 && first.cont_list[0] >= 0 && first.cont_list[0] < cache->cont_count)
      cache->cont_value[first.cont_list[0]] = numbers[0];
    if (r.split_member) {
      dsg_effect_row_split(cache, index, row);
    } else {
      dsg_effect_row(cache, index, row);
    }
    return;
  }
  if (takes_point(E) && report) {
    const char* name = E.parsed_name ? E.parsed_name : (E.name ? E.name : "");
    host_issue_message(kGroupDesign, kMsgPointAsCoefficients, static_cast<int32_t>(std::strlen(name)), name);
  }
  const int32_t n = std::min({count, dsg_effect_coef_count(E), room});
  for (int32_t i = 0; i < n; ++i) row[E.first_column + i] = numbers[i];
}

// The columns of the design's split groups end where the design does.
bool group_fits(const DesignState* d, int32_t index, int32_t p) {
  const DesignEffect& E = d->effects[index];
  int32_t end = index + 1;
  while (end < d->effect_count && d->effects[end].split_copy && d->effects[end].ref_count == E.ref_count) ++end;
  for (int32_t f = index; f < end; ++f)
    if (d->effects[f].first_column < 0 || d->effects[f].first_column + d->effects[f].column_count > p) return false;
  return true;
}

}  // namespace

CoefRowSet* dsg_build_lrows(const CoefRowRequest& rq, bool* no_memory) {
  *no_memory = false;
  DesignState* d = rq.design;
  if (!d) return nullptr;
  const int32_t E = std::max(rq.effect_count, 0);
  for (int32_t k = 0; k < E; ++k) {
    const int32_t m = rq.match_index[k];
    if (m < 0 || m >= d->effect_count || d->effects[m].column_count < 1) return nullptr;
  }
  const int32_t p = std::max(d->total_columns, 0);
  auto* set = pool_take<CoefRowSet>(rq.pool, 1);
  double* values = set ? pool_take<double>(rq.pool, static_cast<int64_t>(rq.row_count) * p) : nullptr;
  auto* used = values ? pool_take<uint8_t>(rq.pool, d->effect_count) : nullptr;
  auto* counts = used ? pool_take<int32_t>(rq.pool, std::max(E, 1)) : nullptr;
  int64_t widest = 1;
  for (int32_t f = 0; f < d->effect_count; ++f)
    widest = std::max<int64_t>(widest, static_cast<int64_t>(d->effects[f].ref_count) + d->effects[f].class_count);
  // Room for every pair of entries of two effects' combined lists, and for the two lists.
  const int64_t pair_room = widest * widest;
  auto* pos = counts ? pool_take<int32_t>(rq.pool, 2 * pair_room + 2 * widest) : nullptr;
  if (!pos) {
    *no_memory = true;
    return nullptr;
  }
  set->design = d;
  set->row_count = rq.row_count;
  set->values = values;
  if (E == 0) return set;
  // The evaluation point of effects built from EFFECT statements.
  RowEvalCache cache{d, 0, nullptr};
  if (d->constructed_count > 0) {
    cache.cont_count = std::max(d->cont_count, d->table ? d->table->cont_count : 0);
    cache.cont_value = pool_take<double>(rq.pool, std::max(cache.cont_count, 1));
    if (!cache.cont_value || !dsg_prepare_basis_values(d)) {
      *no_memory = true;
      return nullptr;
    }
  }
  // Per-effect counts from the running totals; the statement's own list is left as it is.
  for (int32_t k = 0, offset = 0; k < E; ++k) {
    const int32_t total = k < rq.coef_count_entries ? rq.coef_counts[k] : offset;
    counts[k] = std::max(total - offset, 0);
    offset = std::max(total, offset);
  }
  for (int32_t r = 0; r < rq.row_count; ++r) {
    double* row = values + static_cast<int64_t>(r) * p;
    int32_t offset = 0;
    for (int32_t k = 0; k < E; ++k) {
      const int32_t count = counts[k];
      const DesignEffect& Q = d->effects[rq.match_index[k]];
      const int32_t levels = dsg_effect_coef_count(Q);
      if (count > levels && r == 0) host_issue_message(kGroupCoefficients, kMsgMoreCoefficients, Q.name ? Q.name : "");
      used[rq.match_index[k]] = 1;
      // Coefficients past the design's columns cannot belong to the effect.
      const int32_t given = std::max(std::min(count, rq.coef_value_count - offset), 0);
      if (has_refs(Q) && cache.cont_value && group_fits(d, rq.match_index[k], p)) {
        fill_lrow(&cache, rq.match_index[k], rq.coefs ? rq.coefs + offset : nullptr, given, p - Q.first_column, row, r == 0);
      } else {
        const int32_t n = std::min({given, levels, p - Q.first_column});
        for (int32_t i = 0; i < n; ++i) row[Q.first_column + i] = rq.coefs[offset + i];
      }
      offset += count;
    }
  }
  if (!rq.fixed_part) return set;

  // The named effects of the filling: the matched ones, each effect of one spline or polynomial
  // record group given numbers followed by its split copies, whose columns the numbers reached too.
  // Every named effect takes part, so that the intercept named beside such an effect still fills
  // the CLASS effects that contain it.
  auto point_records = [&](int32_t k) {
    const DesignEffect& Q = d->effects[rq.match_index[k]];
    if (Q.ref_count != 1 || !Q.constructed_table || counts[k] < 1 || dsg_effect_value_count(Q) != 1) return 1;
    const ConstructedEffect& R = reference(Q, 0);
    const bool one_variable = (R.type == kConstructedSpline || R.type == kConstructedPolynomial) && R.cont_count == 1 &&
                              R.class_count == 0;
    return R.first_record && one_variable ? std::max(R.record_count, 1) : 1;
  };
  int64_t named_room = 0;
  for (int32_t k = 0; k < E; ++k) named_room += point_records(k);
  auto* named = pool_take<int32_t>(rq.pool, named_room);
  // Per design effect: 1 when some pair could not fill it, 2 once some pair filled it; and whether
  // a spline or polynomial effect has claimed it in this row.
  auto* state = named ? pool_take<uint8_t>(rq.pool, d->effect_count) : nullptr;
  auto* claimed = state ? pool_take<uint8_t>(rq.pool, d->effect_count) : nullptr;
  if (!claimed) {
    *no_memory = true;
    return nullptr;
  }
  int32_t named_count = 0;
  for (int32_t k = 0; k < E; ++k) {
    const int32_t m = rq.match_index[k];
    named[named_count++] = m;
    for (int32_t c = 1; c < point_records(k) && m + c < d->effect_count && d->effects[m + c].split_copy; ++c)
      named[named_count++] = m + c;
  }

  int32_t* pos_q = pos;
  int32_t* pos_f = pos + pair_room;
  int32_t* list_q = pos + 2 * pair_room;
  int32_t* list_f = list_q + widest;
  for (int32_t r = 0; r < rq.row_count; ++r) {
    double* row = values + static_cast<int64_t>(r) * p;
    std::fill(state, state + d->effect_count, uint8_t{0});
    std::fill(claimed, claimed + d->effect_count, uint8_t{0});
    for (int32_t k = 0; k < named_count; ++k) {
      const DesignEffect& Q = d->effects[named[k]];
      // An effect of one spline or polynomial reference gives the effects that contain it their
      // only coefficients.
      const int32_t type = Q.ref_count == 1 && Q.constructed_table ? reference(Q, 0).type : 0;
      const bool claims = type == kConstructedSpline || type == kConstructedPolynomial;
      for (int32_t f = 0; f < d->effect_count; ++f) {
        const DesignEffect& F = d->effects[f];
        if (used[f] || claimed[f] || dsg_compare_effects(Q, F) != -1) continue;
        if (Q.cont_count == 0 && class_count_of(Q) == 0 && F.cont_count > 0) continue;
        // A nearer named effect P (containing Q and sharing more CLASS variables with F) fills F.
        bool nearer = false;
        for (int32_t j = 0; j < named_count && !nearer; ++j) {
          const DesignEffect& P = d->effects[named[j]];
          if (&P == &Q || dsg_compare_effects(Q, P) != -1) continue;
          const bool deps = has_refs(F) || has_refs(P);
          nearer = dsg_count_common(deps ? F.dep_list : F.class_list, deps ? F.dep_count : F.class_count, nullptr,
                                    deps ? P.dep_list : P.class_list, deps ? P.dep_count : P.class_count, nullptr) >
                   class_count_of(Q);
        }
        if (nearer) continue;
        bool filled = false;
        if (F.first_column + F.column_count <= p && Q.first_column + Q.column_count <= p)
          filled = has_refs(Q) || has_refs(F) ? fill_extended(Q, F, row, pos_q, pos_f, list_q, list_f)
                                               : fill_from(Q, F, row, pos_q, pos_f);
        state[f] = filled ? 2 : std::max<uint8_t>(state[f], 1);
        if (claims) claimed[f] = 1;
      }
    }
    // An effect that one named effect could not fill and another did has its coefficients.
    if (r == 0 && std::find(state, state + d->effect_count, uint8_t{1}) != state + d->effect_count)
      host_issue_message(kGroupContaining, kMsgNotFilled);
  }
  return set;
}

}  // namespace zyl
