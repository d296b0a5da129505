#include "design/coef_rows.h"

#include <algorithm>
#include <cstring>

#include "host/pool_take.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "design/design_state.h"

namespace zyl {

namespace {

constexpr int32_t kUnrelated = 999;
constexpr int32_t kGroupCoefficients = 172;
constexpr int32_t kMsgMoreCoefficients = 236;
constexpr int32_t kGroupContaining = 183;
constexpr int32_t kMsgNotFilled = 300;

bool has_refs(const DesignEffect& e) { return e.ref_count > 0; }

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

int32_t dsg_compare_effects(const DesignEffect& a, const DesignEffect& b) {
  if (&a == &b) return 0;
  // Effects built from EFFECT-statement references are not made by this build's design records;
  // without their records containment cannot be decided, so they count as unrelated.
  if (has_refs(a) || has_refs(b)) return kUnrelated;
  if (dsg_compare_multisets(a.cont_list, a.cont_count, b.cont_list, b.cont_count) != 0) return kUnrelated;
  return dsg_compare_sets(a.class_list, a.class_count, b.class_list, b.class_count);
}

int32_t dsg_effect_coef_count(const DesignEffect& effect) { return effect.column_count; }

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
  int64_t widest = 1;
  for (int32_t f = 0; f < d->effect_count; ++f) widest = std::max<int64_t>(widest, d->effects[f].class_count);
  // Room for every pair of two effects' CLASS variables.
  const int64_t pair_room = widest * widest;
  auto* pos = used ? pool_take<int32_t>(rq.pool, 2 * pair_room) : nullptr;
  if (!pos) {
    *no_memory = true;
    return nullptr;
  }
  set->design = d;
  set->row_count = rq.row_count;
  set->values = values;
  if (E == 0) return set;
  // Per-effect counts from the running totals; the statement's own list is left as it is.
  int32_t offset = 0;
  for (int32_t r = 0; r < rq.row_count; ++r) {
    double* row = values + static_cast<int64_t>(r) * p;
    offset = 0;
    for (int32_t k = 0; k < E; ++k) {
      const int32_t total = k < rq.coef_count_entries ? rq.coef_counts[k] : offset;
      const int32_t count = std::max(total - offset, 0);
      const DesignEffect& Q = d->effects[rq.match_index[k]];
      const int32_t levels = dsg_effect_coef_count(Q);
      if (count > levels && r == 0) host_issue_message(kGroupCoefficients, kMsgMoreCoefficients, Q.name ? Q.name : "");
      used[rq.match_index[k]] = 1;
      // Coefficients past the design's columns cannot belong to the effect.
      const int32_t n = std::min({count, levels, p - Q.first_column, rq.coef_value_count - offset});
      for (int32_t i = 0; i < n; ++i) row[Q.first_column + i] = rq.coefs[offset + i];
      offset = std::max(total, offset);
    }
    if (!rq.fixed_part) continue;
    bool unfilled = false;
    int32_t* pos_q = pos;
    int32_t* pos_f = pos + pair_room;
    for (int32_t k = 0; k < E; ++k) {
      const DesignEffect& Q = d->effects[rq.match_index[k]];
      for (int32_t f = 0; f < d->effect_count; ++f) {
        const DesignEffect& F = d->effects[f];
        if (used[f] || dsg_compare_effects(Q, F) != -1) continue;
        if (Q.cont_count == 0 && Q.class_count == 0 && F.cont_count > 0) continue;
        // A nearer named effect P (containing Q and sharing more CLASS variables with F) fills F.
        bool nearer = false;
        for (int32_t j = 0; j < E && !nearer; ++j) {
          const DesignEffect& P = d->effects[rq.match_index[j]];
          if (&P == &Q || dsg_compare_effects(Q, P) != -1) continue;
          nearer = dsg_count_common(F.class_list, F.class_count, nullptr, P.class_list, P.class_count, nullptr) >
                   Q.class_count;
        }
        if (nearer) continue;
        if (F.first_column + F.column_count > p || Q.first_column + Q.column_count > p ||
            !fill_from(Q, F, row, pos_q, pos_f))
          unfilled = true;
      }
    }
    if (unfilled && r == 0) host_issue_message(kGroupContaining, kMsgNotFilled);
  }
  return set;
}

}  // namespace zyl
