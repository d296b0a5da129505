// Small vector and packed-matrix kernels of the choice samplers, and the equality test of two
// effects' index lists. Dense matrices are row-major; packed matrices hold the lower triangle row
// by row (element (i, j), j <= i, at i (i + 1) / 2 + j). None allocates.
#pragma once
#include <cstdint>

#include "host/effect_parser.h"

namespace zyl {

// dst[i] = a * src[i * step] for i < n; nothing when n <= 0.
void ch_vec_scaled_strided_copy(double* dst, const double* src, int64_t step, int32_t n, double a);
// dst (cols x rows) = the transpose of src (rows x cols).
void ch_mat_transpose_copy(const double* src, double* dst, int32_t rows, int32_t cols);
// dst (packed, order n) = the lower triangle of the dense n x n src; the upper triangle is not read.
void ch_pk_pack_lower(const double* src, double* dst, int32_t n);
// S (packed, order n) += X'X for the dense rows x n X.
void ch_pk_crossprod_add(const double* x, int32_t rows, int32_t n, double* s);
// out (n x m) = L B for the packed lower-triangular L of order n and the dense n x m B; nothing
// when n <= 0 or m < 1.
void ch_pk_tri_times_columns(const double* l, const double* b, double* out, int32_t n, int32_t m);
// out (rows x n) = P L' for the dense rows x n P and the packed lower-triangular L of order n.
void ch_pk_tri_times_rows(const double* p, const double* l, double* out, int32_t rows, int32_t n);
// 1 when the two effects hold the same four counted index lists, else 0 (also for a NULL b).
[[nodiscard]] int32_t ch_index_sets_equal(const EffectNode* a, const EffectNode* b);

}  // namespace zyl
