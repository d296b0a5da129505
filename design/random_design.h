// The RANDOM and REPEATED parts of the group's design: the columns each statement keeps, the
// SUBJECT= and GROUP= levels present in the group and their renumbering, the columns that repeat an
// earlier statement's, and the number of covariance parameters.
#pragma once
#include <cstdint>

#include "records/zorvel_model_spec.h"

namespace zyl {

struct MemoryPool;

// S (order n) += v v' over the non-zero entries of v only; nz holds n int32 of work.
void dsg_sparse_rank1(const double* v, int32_t n, double* S, int32_t* nz);

// Marks level `level` of a mask of n characters ('1' present); levels outside 0 .. n-1 are ignored.
inline void dsg_mark_level(char* mask, int32_t n, int32_t level) {
  if (mask && level >= 0 && level < n) mask[level] = '1';
}

// Number of '1' characters among n.
[[nodiscard]] int32_t dsg_count_marked(const char* mask, int32_t n);

// The present levels of a mask renumbered 0, 1, ... in order, -1 for the others, into *map (n int32
// from the pool, an earlier map freed first). Returns the present count, or -1 when the map cannot
// be allocated.
[[nodiscard]] int32_t dsg_map_levels(const char* mask, int32_t n, int32_t** map, MemoryPool* pool);

// VC: effect_columns, effect_ends and the kept effects recounted from column_mask over the ranges
// of effect_ends_initial; effects without a column are removed.
void dsg_vc_recount(RandomEffectSpec* r);

// After the observation pass: the statement's kept columns (its cross-products swept), present
// subjects and groups. `dropped`: some observation of the group was not used. 0 or STEP_NO_MEMORY.
[[nodiscard]] int32_t dsg_reduce_random(RandomEffectSpec* r, MemoryPool* pool, bool dropped);

// The same for the REPEATED statement. 0 or STEP_NO_MEMORY.
[[nodiscard]] int32_t dsg_reduce_repeated(RepeatedSpec* r, MemoryPool* pool, bool dropped);

// Columns of statements after the first that the swept all-statements mask (blocks of design
// columns x levelization subjects per statement) shows to repeat earlier ones: dropped from their
// column_mask. Returns the index of a statement left without columns, or -1.
[[nodiscard]] int32_t dsg_drop_repeated_columns(RandomEffectSpec** specs, int32_t count, const char* all_mask, int64_t all_count);

// Covariance parameters and band of a statement from its kept columns.
void dsg_random_cov_params(RandomEffectSpec* r);
void dsg_repeated_cov_params(RepeatedSpec* r);

}  // namespace zyl
