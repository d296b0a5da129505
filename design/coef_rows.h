// The coefficient row of one part of an ESTIMATE statement over a design's columns: the numbers
// given per effect, then, for the fixed-effect part, the coefficients of the effects that contain
// a named effect, spread evenly over their matching level combinations.
#pragma once
#include <cstdint>

namespace zyl {

struct DesignState;
struct DesignEffect;
struct EffectNode;
struct MemoryPool;

struct CoefRowSet {
  DesignState* design;
  int32_t row_count;
  double* values;  // row_count x design->total_columns, zero-filled first
};

struct CoefRowRequest {
  MemoryPool* pool;  // every block of the result comes from it
  int32_t row_count;
  DesignState* design;
  int32_t effect_count;
  const int32_t* match_index;  // per statement effect, its DesignEffect
  const int32_t* coef_counts;  // running totals of the numbers, per statement effect
  int32_t coef_count_entries;
  const double* coefs;
  int32_t coef_value_count;  // numbers in coefs; running totals past it are cut there
  int32_t fixed_part;        // 1: fill the containing effects
};

// The row, or null when a matched index is outside the design, a matched effect has no column, or
// memory ran out (*no_memory set then). No statement effect gives the zero row.
CoefRowSet* dsg_build_lrows(const CoefRowRequest& request, bool* no_memory);

// The number of coefficients an effect takes: its columns, times the split count of each reference
// that is a split member.
[[nodiscard]] int32_t dsg_effect_coef_count(const DesignEffect& effect);
// The number of values an evaluation point of the effect needs.
[[nodiscard]] int32_t dsg_effect_value_count(const DesignEffect& effect);

// Comparison of int32 lists: see the definitions in the source.
[[nodiscard]] int32_t dsg_compare_sets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb);
[[nodiscard]] int32_t dsg_compare_multisets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb);
[[nodiscard]] int32_t dsg_count_common(const int32_t* a, int32_t na, int32_t* pos_a, const int32_t* b, int32_t nb, int32_t* pos_b);
[[nodiscard]] int32_t dsg_find_in_list(const void* list, int32_t count, const void* key, int32_t element_size);

// 0 the same effect, -1 B contains A, 1 A contains B, 999 unrelated: by their continuous and CLASS
// variables and their EFFECT-statement references (an effect of references contains the intercept
// when its columns add up to a constant: a multimember effect of one variable, a collection with
// CLASS variables, a lag, a B-spline).
[[nodiscard]] int32_t dsg_compare_effects(const DesignEffect& a, const DesignEffect& b);

}  // namespace zyl
