// A BY group's knots and scales, placed by the levelization from the group's rows, copied into the
// EFFECT records, so that what the records evaluate (ESTIMATE rows) agrees with the design rows.
#include <algorithm>
#include <cstdio>

#include "design/effect_table.h"
#include "host/abi/levelization.h"
#include "host/debug_log.h"

namespace zyl {

int32_t dsg_take_group_bases(ConstructedTable* t, LevConstructedRecord* const* objects) {
  if (!t || !objects) return 0;
  for (int32_t k = 0; k < t->statement_count; ++k) {
    const LevConstructedRecord* o = objects[k];
    const EffectMapEntry& e = t->effect_map[k];
    if (!o || !o->ready || e.count <= 0) continue;
    ConstructedEffect* first = &t->constructed[e.first];
    // Members, collections and lags have the group's levels as their columns.
    if (first->type == kConstructedMembers || first->type == kConstructedCollection ||
        first->type == kConstructedKeyed) {
      first->columns = first->columns_again = o->column_count;
      continue;
    }
    if (first->type == kConstructedPolynomial) {
      PolynomialSpec* p = first->polynomial;
      if (!p->scaling_kind || !o->centre || !o->spread) continue;
      for (int32_t i = 0; i < p->var_count; ++i) {
        p->scale_a[i] = o->centre[i];
        p->scale_b[i] = o->spread[i];
      }
      continue;
    }
    // Spline blocks run variable by variable (and scale by scale); a record that continues a group
    // shares its block, an unsplit record holds one block per variable.
    int32_t block = -1;
    for (int32_t r = 0; r < e.count; ++r) {
      ConstructedEffect& x = t->constructed[e.first + r];
      SplineSpec* s = x.spline;
      if (!s || !s->knot_counts || !s->knot_sequences) return 1;
      const int32_t blocks = x.split_member ? 1 : s->work_count;
      if (!x.continuation) block += 1;
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t at = x.split_member ? block : block + b;
        if (at < 0 || at >= o->block_count) return 1;
        s->knot_counts[b] = o->knot_counts[at];
        s->knot_sequences[b] = const_cast<double*>(o->knot_sequences[at]);
      }
      if (!x.split_member) block += blocks - 1;
    }
    if (block + 1 != o->block_count) return 1;
  }
  return 0;
}

void dsg_dump_group_bases(const ConstructedTable* t) {
  if (!t) return;
  char text[480];
  for (int32_t i = 0; i < t->constructed_count; ++i) {
    const ConstructedEffect& r = t->constructed[i];
    if (r.spline && !r.continuation) {
      const SplineSpec* s = r.spline;
      const int32_t blocks = r.split_member ? 1 : s->work_count;
      for (int32_t b = 0; b < blocks; ++b) {
        if (!s->knot_sequences || !s->knot_sequences[b]) continue;
        size_t used = 0;
        for (int32_t k = 0; k < s->knot_counts[b] && used < sizeof text - 32; ++k)
          used +=
              static_cast<size_t>(std::snprintf(text + used, sizeof text - used, " %.10g", s->knot_sequences[b][k]));
        text[used] = '\0';
        debug_line("DSG", "EFFECT %.*s block %d: %d columns, knots%s", r.name_len, r.name, b + 1,
                   s->columns_per_variable, text);
      }
    }
    if (r.polynomial && r.first_record && r.polynomial->scaling_kind) {
      const PolynomialSpec* p = r.polynomial;
      for (int32_t v = 0; v < p->var_count; ++v)
        debug_line("DSG", "EFFECT %.*s variable %d: centre %.10g, scale %.10g", r.group_name_len, r.group_name, v + 1,
                   p->scale_a[v], p->scale_b[v]);
    }
  }
}

}  // namespace zyl
