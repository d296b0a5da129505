/*
 * Shrinks the random and repeated designs to the columns, subjects and groups that are really
 * present, then counts their covariance parameters. Cross-products are swept to mark dependent
 * columns in a '1'/'0' mask, and the counts and level maps are derived from the masks. Random
 * specifications can then lose further columns by comparison with the ones before them. The
 * parameter counts read the reduced column and effect counts, so they have to be taken after the
 * reductions.
 */
#include "design/random_design.h"

#include <cstring>

#include "design/cov_params.h"
#include "design/fixed_design.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "numerics/packed_kernels.h"
#include "host/effect_parser.h"

namespace zyl {

// Adds v times its transpose to the packed lower triangle S, touching just the nonzero entries.
// For v = (2, 0, 3), nz becomes 0, 2 and the additions are 4 at (0,0), 6 at (2,0) and 9 at (2,2).
// Because nz is ascending, nz[b] never exceeds i and the writes stay in the triangle. The caller
// provides nz with room for n indices.
void dsg_sparse_rank1(const double* v, int32_t n, double* S, int32_t* nz) {
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (v[i] != 0) nz[k++] = i;
  for (int32_t a = 0; a < k; ++a) {
    const int32_t i = nz[a];
    double* row = S + pk_offset(i, 0);
    const double vi = v[i];
    for (int32_t b = 0; b <= a; ++b) row[nz[b]] += vi * v[nz[b]];
  }
}

// A null mask counts as nothing marked.
int32_t dsg_count_marked(const char* mask, int32_t n) {
  int32_t c = 0;
  for (int32_t i = 0; mask && i < n; ++i) c += mask[i] == '1';
  return c;
}

// Numbers the marked levels consecutively and gives the others -1: "1011" maps to 0, -1, 1, 2 and
// returns 3. An earlier map is freed first, so pointers to it must not be kept. Returns -1 when
// the pool has no memory.
int32_t dsg_map_levels(const char* mask, int32_t n, int32_t** map, MemoryPool* pool) {
  if (*map) pool->free(pool, *map);
  *map =
      static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1), kPoolZeroFill));
  if (!*map) return -1;
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) (*map)[i] = mask[i] == '1' ? next++ : -1;
  return next;
}

// Rebuilds the per-effect column counts from the initial ends, not from earlier results, so it can
// run again after more columns go. With initial ends 2, 5 and mask "00101", the first effect
// vanishes and the second is stored first, with id 1, 2 columns and end 2.
void dsg_vc_recount(RandomEffectSpec* r) {
  if (!r->effect_ends_initial) return;
  int32_t kept = 0, end = 0, begin = 0;
  for (int32_t e = 0; e < r->effect_count; ++e) {
    const int32_t stop = r->effect_ends_initial[e];
    int32_t columns = 0;
    for (int32_t c = begin; c < stop; ++c) columns += r->column_mask[c] == '1';
    begin = stop;
    if (columns == 0) continue;
    end += columns;
    r->effect_columns[kept] = columns;
    r->effect_ends[kept] = end;
    r->vc_effect_ids[kept] = e;
    ++kept;
  }
  r->vc_effect_count = kept;
}

// Returns 0, the sweep's code or STEP_NO_MEMORY. Columns are checked on each call, whereas
// subjects and groups are recounted just when dropped is set.
int32_t dsg_reduce_random(RandomEffectSpec* r, MemoryPool* pool, bool dropped) {
  const int32_t d = r->design_column_count;
  r->design_full_rank = 1;
  r->column_count = d;
  if (int32_t rc = dsg_sweep_pivots(r->random_cross_products, d, d, r->column_mask, nullptr, pool)) return rc;
  const int32_t kept = dsg_count_marked(r->column_mask, d);
  if (kept < d) {
    if (r->cov_type == kCovVc) dsg_vc_recount(r);
    r->column_count = kept;
    r->design_full_rank = 0;
  }
  r->all_subjects_present = 1;
  if (dropped && r->sub_model && r->subject_mask) {
    const int32_t present = dsg_count_marked(r->subject_mask, r->lev_subject_count);
    if (present < r->subject_count) {
      if (dsg_map_levels(r->subject_mask, r->lev_subject_count, &r->subject_map, pool) < 0) return STEP_NO_MEMORY;
      r->subject_count = present;
      r->all_subjects_present = 0;
    }
  }
  // Group levels are renumbered like subjects, so that group indices stay below group_count.
  if (dropped && r->grp_model && r->group_mask) {
    const int32_t present = dsg_count_marked(r->group_mask, r->lev_group_count);
    if (present < r->group_count) {
      if (dsg_map_levels(r->group_mask, r->lev_group_count, &r->group_map, pool) < 0) return STEP_NO_MEMORY;
      r->group_count = present;
    }
  }
  return 0;
}

int32_t dsg_reduce_repeated(RepeatedSpec* r, MemoryPool* pool, bool dropped) {
  r->design_full_rank = 1;
  r->all_subjects_present = 1;
  // With nothing dropped the sweep is skipped and the existing counts stand.
  if (!dropped) return 0;
  const int32_t levels = r->lev_column_count;
  if (int32_t rc = dsg_sweep_pivots(r->repeated_cross_products, levels, levels, r->column_mask, nullptr, pool))
    return rc;
  const int32_t kept = dsg_count_marked(r->column_mask, levels);
  if (kept < r->column_count) {
    // Unlike the random design, the repeated one gets a map from old to new column numbers, and
    // its block dimension shrinks with it.
    if (dsg_map_levels(r->column_mask, levels, &r->column_map, pool) < 0) return STEP_NO_MEMORY;
    r->column_count = r->block_dimension = kept;
    r->design_full_rank = 0;
  }
  if (r->sub_repeat_model && r->subject_mask) {
    const int32_t present = dsg_count_marked(r->subject_mask, r->lev_subject_count);
    if (present < r->subject_count) {
      if (dsg_map_levels(r->subject_mask, r->lev_subject_count, &r->subject_map, pool) < 0) return STEP_NO_MEMORY;
      r->subject_count = present;
      r->all_subjects_present = 0;
    }
  }
  if (r->grp_repeat_model && r->group_mask) {
    const int32_t present = dsg_count_marked(r->group_mask, r->lev_group_count);
    if (present < r->group_count) {
      if (dsg_map_levels(r->group_mask, r->lev_group_count, &r->group_map, pool) < 0) return STEP_NO_MEMORY;
      r->group_count = present;
    }
  }
  return 0;
}

namespace {

bool single_intercept(const RandomEffectSpec* r) {
  if (r->design_column_count != 1 || r->effect_count < 1 || !r->effects || !r->effects[0]) return false;
  const EffectNode* e = r->effects[0];
  return e->name && e->name_length == 9 && std::memcmp(e->name, "Intercept", 9) == 0;
}

}  // namespace

// Removes columns that no subject has left in the joint mask, and returns the index of the first
// specification emptied by this, or -1. A mask of unexpected size also gives -1, with nothing
// changed.
int32_t dsg_drop_repeated_columns(RandomEffectSpec** specs, int32_t count, const char* all_mask, int64_t all_count) {
  // The blocks follow the levelization's levels, so they are sized by its subject counts.
  int64_t expected = 0;
  for (int32_t i = 0; i < count; ++i)
    expected += static_cast<int64_t>(specs[i]->design_column_count) * specs[i]->lev_subject_count;
  if (expected != all_count) return -1;
  int64_t start = 0;
  for (int32_t i = 0; i < count; ++i) {
    RandomEffectSpec* r = specs[i];
    const int32_t d = r->design_column_count, s = r->lev_subject_count;
    const int64_t block_start = start;
    // Advanced before the skip below, so a specification that is passed over still uses up its
    // block.
    start += static_cast<int64_t>(d) * s;
    if (i == 0 || single_intercept(r)) continue;
    bool lost = false;
    for (int32_t c = 0; c < d; ++c) {
      if (r->column_mask[c] != '1') continue;
      // Within a block the characters run column by column: with 3 subjects, column 1 occupies
      // characters 3 to 5.
      const char* chars = all_mask + block_start + static_cast<int64_t>(c) * s;
      bool any = false;
      for (int32_t k = 0; k < s && !any; ++k) any = chars[k] == '1';
      if (any) continue;
      r->column_mask[c] = '0';
      r->column_count -= 1;
      r->design_full_rank = 0;
      lost = true;
    }
    if (lost && r->cov_type == kCovVc) dsg_vc_recount(r);
    // Leaves at once, so later specifications have not been examined.
    if (r->column_count == 0) return i;
  }
  return -1;
}

void dsg_random_cov_params(RandomEffectSpec* r) {
  r->cov_param_count = dsg_cov_param_count(r->cov_type, r->column_count, r->cov_order, r->type_variant,
                                           r->vc_effect_count, false, &r->band);
  // Variance components have one block per surviving effect; other structures have one per column.
  r->block_count = r->cov_type == kCovVc ? r->vc_effect_count : r->column_count;
}

void dsg_repeated_cov_params(RepeatedSpec* r) {
  r->cov_param_count =
      dsg_cov_param_count(r->cov_type, r->column_count, r->cov_order, r->type_variant, 1, true, &r->band);
}

}  // namespace zyl
