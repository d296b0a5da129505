// The fixed-effect part of the group's design: cross-products of the design row with itself and the
// response, the working-response (one IWLS step) cross-products, the singular columns and the
// weighted least-squares start. Works on the ModelSpec's blocks, which the caller allocates.
#pragma once
#include <cstdint>

#include "records/zorvel_model_spec.h"

namespace zyl {

struct MemoryPool;
struct ResponseFamily;

// Tolerance of the design sweeps, relative to each pivot's diagonal.
inline constexpr double kDesignSweepTolerance = 1e-8;

// Points the ModelSpec's matrices and masks into one block of n + 5 n(n+1)/2 doubles and one of 2n
// characters, for p design columns (n = p + 1).
void dsg_layout_fixed(ModelSpec* m, int32_t p, double* block, char* masks);

// cross_products += x x' over the first p rows and columns; with y present also y x in the response
// row. x holds no missing value: the observation pass rejects such rows first.
void dsg_add_fixed_row(ModelSpec* m, const double* x, double y);

// The observation's working response from the family's start: adds y^2 to the response square of
// cross_products and w z x, w x x', w z^2 to iwls_cross_products. t: trials (1 without); o: offset
// (0 without). count_identity: a count model with the identity link (y <= 0 starts at 1). Returns
// whether the observation contributed to the working response; *y_total gains y when the family
// accepts y.
bool dsg_add_working_row(ModelSpec* m, ResponseFamily* family, const double* x, double y, double t, double o,
                         bool has_trials, bool has_offset, bool count_identity, double* y_total);

// Sweeps the fixed-effect columns: saved and swept copies, column_mask, fixed_columns and
// fixed_full_rank; rows and columns of singular pivots zeroed. With `with_start` also the weighted
// least-squares start over the kept columns. 0, or STEP_NO_MEMORY when a sweep cannot be set up.
[[nodiscard]] int32_t dsg_sweep_fixed(ModelSpec* m, MemoryPool* pool, bool with_start);

// Sweeps pivots 0 .. count-1 of the packed S (order n) where `only` is null or only[k] == '1', with
// the design tolerance; mask (n characters) receives '1' for swept pivots. 0, or STEP_NO_MEMORY.
[[nodiscard]] int32_t dsg_sweep_pivots(double* S, int32_t n, int32_t count, char* mask, const char* only, MemoryPool* pool);

}  // namespace zyl
