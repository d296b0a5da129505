/*
 * Copies a group's class levels and effect layout from the levelization into the DesignState, with
 * the copied tables taken from the pool. dsg_class_levels drives the work: it refreshes the column
 * counts of constructed references, fills each CLASS variable, then walks the model's effects in
 * step with the design's slots. Column ranges and level combinations come from that walk, and
 * dsg_level_tables then turns them into one row of indices per design column. A failure returns at
 * once and leaves the slots already handled filled, so a nonzero result other than kLevelsDone
 * means the tables are incomplete.
 */
#include "design/level_tables.h"

#include <algorithm>
#include <cstring>

#include "host/pool_take.h"
#include "host/abi/levelization.h"
#include "host/abi/objects.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "design/design_state.h"

namespace zyl {

namespace {

// Counts char16_t units up to the terminator; a null name has length 0.
int32_t length16(const char16_t* s) {
  int32_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

}  // namespace

// Returns false only when a pool request gives null. A variable the levelization has no levels for
// counts as success and keeps its level fields as they were.
bool dsg_variable_levels(LevInstance* lev, DesignVariable& v, const char* name, int32_t name_length, bool numeric,
                         MemoryPool* pool) {
  const LevVariableInfo* info = lev->ops->variable_info(lev, nullptr, name, name_length, 0, nullptr);
  if (!info || !info->levels) return true;
  const LevLevelData& L = *info->levels;
  // The widths serve as both copy sizes and strides into the packed text, so negative ones are
  // clamped to 0.
  const int32_t n = L.count, w = std::max(info->formatted_width, 0), rw = std::max(info->raw_width, 0);
  v.level_count = n;
  v.print_width = w;
  v.level_texts = pool_take<char*>(pool, n);
  v.level_texts_in_order = pool_take<char*>(pool, n);
  v.level_order = pool_take<int32_t>(pool, n);
  v.level_values = pool_take<DesignLevelValue>(pool, n);
  if (!v.level_texts || !v.level_texts_in_order || !v.level_order || !v.level_values) return false;
  for (int32_t k = 0; k < n; ++k) {
    v.level_texts[k] = pool_take<char>(pool, w);
    v.level_texts_in_order[k] = pool_take<char>(pool, w);
    if (!v.level_texts[k] || !v.level_texts_in_order[k]) return false;
  }
  // The levelization's texts are packed in order position k, while level_texts is indexed by level
  // number i. With order {2, 0, 1}, the first packed text goes to level_texts[2] and
  // level_order[0] is 2.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = L.order ? L.order[k] : k;
    v.level_order[k] = i;
    if (i < 0 || i >= n) return true;  // an order the levelization cannot mean; texts stay blank
    if (w > 0 && L.formatted) std::memcpy(v.level_texts[i], L.formatted + static_cast<int64_t>(k) * w, w);
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = v.level_order[k];
    if (i < 0 || i >= n) continue;
    if (w > 0) std::memcpy(v.level_texts_in_order[k], v.level_texts[i], w);
    const char* value = L.raw ? L.raw + static_cast<int64_t>(k) * rw : nullptr;
    if (!value) continue;
    if (numeric) {
      // Numeric values are not copied: the pointer leads into the levelization's raw buffer and is
      // valid only as long as that buffer is. Character values get their own pool copy.
      v.level_values[i].value = value;
      v.level_values[i].length = 8;
    } else {
      char* copy = pool_take<char>(pool, rw);
      if (!copy) return false;
      std::memcpy(copy, value, rw);
      v.level_values[i].value = copy;
      v.level_values[i].length = rw;
    }
  }
  v.reference_level = info->reference_level;
  // The matrix is n by n - 1, so a single level would leave it without columns and is skipped.
  if (L.coding && lev_param_has_coding_matrix(info->param_code) && n > 1) {
    v.coding_matrix = pool_take<double>(pool, static_cast<int64_t>(n) * (n - 1));
    if (!v.coding_matrix) return false;
    std::memcpy(v.coding_matrix, L.coding, sizeof(double) * static_cast<size_t>(n) * (n - 1));
  }
  return true;
}

namespace {

// One CLASS variable's levels, found by its name in the input data set.
bool fill_variable(LevInstance* lev, DesignVariable& v, void* input_data, MemoryPool* pool) {
  void* raw = nullptr;
  // A variable without a descriptor or a name is passed over as success; only lack of memory stops
  // the group.
  if (host_var_info(input_data, v.number, &raw) != 0 || !raw) return true;
  const auto* d = static_cast<const HostVariableDescriptor*>(raw);
  if (!d->name || d->name_length <= 0) return true;
  return dsg_variable_levels(lev, v, d->name, d->name_length, d->type == kVarNumeric, pool);
}

}  // namespace

// Writes one row per design column: k reference column indices, then the class levels of its
// combination. The combination varies fastest and the last reference next, as in a mixed-radix
// counter. With ref_columns {2, 3} and m = 2, row 9 has combination 1, last reference 9 / 2 % 3 =
// 1 and first reference 9 / 6 % 2 = 1.
void dsg_extended_rows(const int32_t* ref_columns, int32_t k, const int32_t* combinations, int32_t m,
                       int32_t class_count, int32_t rows, int32_t* out) {
  const int32_t width = k + class_count;
  // Without class combinations m becomes 1, which avoids division by zero and lets the references
  // alone number the rows.
  m = std::max(m, 1);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t* row = out + static_cast<int64_t>(r) * width;
    int64_t q = m;
    for (int32_t l = k - 1; l >= 0; --l) {
      const int32_t c = std::max(ref_columns[l], 1);
      row[l] = static_cast<int32_t>((r / q) % c);
      q *= c;
    }
    const int32_t combo = r % m;
    for (int32_t j = 0; j < class_count; ++j)
      row[k + j] = combinations ? combinations[static_cast<int64_t>(combo) * class_count + j] : 0;
  }
}

// A positive count selects the listed effects, otherwise every effect is handled. Needs
// column_count and the combination table of each effect to be set already.
int32_t dsg_level_tables(DesignState* design, int32_t count, const int32_t* effects, MemoryPool* pool) {
  const int32_t n = count > 0 ? count : design->effect_count;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t e = count > 0 ? effects[i] : i;
    if (e < 0 || e >= design->effect_count) continue;
    DesignEffect& E = design->effects[e];
    // Without references the combination table already has the right rows, so it is shared and not
    // copied.
    if (E.ref_count <= 0 || !E.ref_columns) {
      E.extended_table = E.combination_table;
      E.extended_width = E.class_count;
      continue;
    }
    E.extended_width = E.ref_count + E.class_count;
    E.extended_table = pool_take<int32_t>(pool, static_cast<int64_t>(E.column_count) * E.extended_width);
    if (!E.extended_table) return kLevelsNoMemory;
    dsg_extended_rows(E.ref_columns, E.ref_count, E.combination_table, E.combination_count, E.class_count,
                      E.column_count, E.extended_table);
  }
  return 0;
}

int32_t dsg_class_levels(LevInstance* lev, const char16_t* model_name, DesignState* design, void* input_data,
                         MemoryPool* pool) {
  if (!lev || !lev->ops || !lev->ops->find_model || !design) return kLevelsNoModel;
  // A reference's columns can follow the group's levels (members, collections, lags).
  for (int32_t i = 0; i < design->effect_slots && design->constructed; ++i) {
    DesignEffect& E = design->effects[i];
    for (int32_t r = 0; r < E.ref_count && E.ref_list && E.ref_columns; ++r)
      const_cast<int32_t*>(E.ref_columns)[r] = design->constructed[E.ref_list[r]].columns;
  }
  // The reference counts were refreshed above because the split groups below size their column
  // ranges from them.
  LevModelRecord* model = lev->ops->find_model(lev, model_name, length16(model_name));
  if (!model) return kLevelsNoModel;
  if (lev->ops->variable_info) {
    for (int32_t i = 0; i < design->class_count; ++i)
      if (!fill_variable(lev, design->class_vars[i], input_data, pool)) return kLevelsNoMemory;
  }
  int32_t effects = 0;
  lev->ops->property(lev, model, kLevPropEffects, &effects);
  int32_t columns = 0;
  lev->ops->property(lev, model, kLevPropColumns, &columns);
  // The walk stops at the design's slots: a model with other effects than the design cannot
  // serve its rows. The split copies of a constructed effect share the levelization's one effect.
  int32_t copies = 0;
  // Copies are discounted before comparing: 5 slots with 2 split copies match a model of 3
  // effects.
  for (int32_t i = 0; i < design->effect_slots; ++i) copies += design->effects[i].split_copy ? 1 : 0;
  if (effects != design->effect_slots - copies || !lev->ops->effect_iterator) return kLevelsMismatch;
  design->effect_count = design->effect_slots;
  design->total_columns = columns;
  int32_t e = 0;
  // The argument 1 starts the iteration and 0 continues it; e is the design slot that belongs to
  // the current entry.
  for (const LevEffectEntry* x = lev->ops->effect_iterator(lev, model, 1); x;
       x = lev->ops->effect_iterator(lev, model, 0), ++e) {
    if (e >= design->effect_slots) return kLevelsMismatch;
    DesignEffect& E = design->effects[e];
    // The class count is the row length of the combinations, so a difference would make the copy
    // below read the table with the wrong shape.
    if (x->combinations && x->class_count != E.class_count) return kLevelsMismatch;
    // Counts this slot plus the split copies directly after it, all served by the one levelization
    // entry.
    int32_t group = 1;
    while (e + group < design->effect_slots && design->effects[e + group].split_copy) ++group;
    if (group > 1) {
      // A split group of one constructed reference: each copy takes its record's columns in turn,
      // each column times the level combinations of the CLASS variables, which vary fastest.
      const bool classes = E.class_count > 0;
      if (classes && (!x->combinations || x->combination_count < 1)) return kLevelsMismatch;
      const int32_t m = classes ? x->combination_count : 1;
      int32_t* table = nullptr;
      if (classes) {
        const int64_t cells = static_cast<int64_t>(m) * E.class_count;
        // One table serves the whole group; each copy points to it, so a change through one shows
        // in all.
        table = pool_take<int32_t>(pool, cells);
        if (!table) return kLevelsNoMemory;
        std::memcpy(table, x->combinations, sizeof(int32_t) * static_cast<size_t>(cells));
      }
      // Hands out consecutive ranges of the entry's columns. With first column 10, m = 2 and
      // references of 3 and 1 columns, the copies get 10 to 15 and 16 to 17, and at ends at 18.
      int64_t at = x->first_column;
      const int64_t end = static_cast<int64_t>(x->first_column) + x->column_count;
      for (int32_t k = 0; k < group; ++k) {
        DesignEffect& C = design->effects[e + k];
        if (C.ref_count != 1 || C.class_count != E.class_count || !C.ref_columns) return kLevelsMismatch;
        const int64_t columns = static_cast<int64_t>(C.ref_columns[0]) * m;
        if (columns < 1 || at + columns > end) return kLevelsMismatch;
        C.first_column = static_cast<int32_t>(at);
        C.column_count = C.column_count_again = static_cast<int32_t>(columns);
        C.combination_count = m;
        C.combination_table = table;
        at += columns;
      }
      // The copies must use up the entry's columns exactly; a remainder would leave design columns
      // that belong to no effect.
      if (at != end) return kLevelsMismatch;
      // Skips the copies just filled; the loop's own increment accounts for the remaining one.
      e += group - 1;
      continue;
    }
    E.first_column = x->first_column;
    E.column_count = x->column_count;
    E.column_count_again = x->column_count;
    E.combination_count = x->combination_count;
    E.combination_table = nullptr;
    if (E.class_count > 0 && x->combinations) {
      const int64_t cells = static_cast<int64_t>(x->combination_count) * E.class_count;
      E.combination_table = pool_take<int32_t>(pool, cells);
      if (!E.combination_table) return kLevelsNoMemory;
      std::memcpy(E.combination_table, x->combinations, sizeof(int32_t) * static_cast<size_t>(cells));
    }
  }
  // Catches an iteration that ended before every slot was filled.
  if (e != design->effect_slots) return kLevelsMismatch;
  // A design flagged kDesignRandom returns kLevelsDone here with its extended tables not yet
  // built.
  if (!(design->flags & kDesignRandom)) return dsg_level_tables(design, 0, nullptr, pool);
  return kLevelsDone;
}

}  // namespace zyl
