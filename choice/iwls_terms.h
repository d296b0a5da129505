// What the Gamerman (IWLS) proposals of the fixed block and of each subject share: the weight
// matrix of one choice set, its Hessian and score terms, the row-wise Cholesky factor of a
// proposal covariance, a draw from the proposal and the proposal's log density.
#pragma once
#include <cstdint>

namespace zyl {

struct RngStream;

// W = diag(p) - p p' (packed, order m) for p = e / H. False when W is singular (its determinant
// prod(p) / H is 0).
[[nodiscard]] bool ch_smp_set_weight_matrix(const double* e, double H, int64_t m, double* W);

// For the k x m matrix X (row c: the set's values of column c), with weight a:
// H += a X W X' (packed, order k) and g += a (X W base + X (y - e / H)), the score of one IWLS
// step whose working response is base + W^-1 (y - p). XW is k x m scratch.
void ch_smp_set_iwls_terms(const double* X, int32_t k, int64_t m, const double* W, double a, const double* base,
                           const double* y, const double* e, double H, double* XW, double* hessian, double* score);

// L := the Cholesky factor of the packed V, row by row at 1e-8 |V_ii| (1e-8 for a zero diagonal).
// False when a pivot fell to its tolerance (that row's diagonal is then 0).
[[nodiscard]] bool ch_pk_factor_rows(const double* V, double* L, int32_t n);

// out := centre + L z for n normal deviates z of the stream (kept in z).
void ch_smp_normal_draw(const double* centre, const double* L, RngStream* stream, double* z, double* out, int32_t n);

// log N(x; m, L L') without its constant, or MissingValue when L has a zero diagonal; t is n
// doubles of scratch.
double ch_smp_proposal_log_density(const double* x, const double* m, const double* L, double* t, int32_t n);

}  // namespace zyl
