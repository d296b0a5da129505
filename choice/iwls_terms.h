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

// The dot product of the vector kernels (adjacent products paired, each pair sum joining the total
// in index order), inline for the short vectors of one choice set: the same bits as vec_dot.
inline double ch_small_dot(const double* x, const double* y, int32_t n) {
  double total = 0.0;
  int32_t i = 0;
  for (; i + 1 < n; i += 2) total += x[i] * y[i] + x[i + 1] * y[i + 1];
  if (i < n) total += x[i] * y[i];
  return total;
}

// ch_smp_set_weight_matrix and ch_smp_set_iwls_terms for a set of two differenced rows, operation
// for operation (so bit for bit) but without the scratch: x0 and x1 hold the rows' k values, b and
// y their working-response bases and chosen values, e their exponentials. False when W is singular
// (the sums are then untouched).
inline bool ch_smp_pair_iwls_terms(const double* x0, const double* x1, int32_t k, const double* e, double H,
                                   double a, const double* b, const double* y, double* __restrict hessian,
                                   double* __restrict score) {
  const double p0 = e[0] / H, p1 = e[1] / H;
  double det = 1 / H;
  det *= p0;
  det *= p1;
  if (det == 0) return false;
  const double w00 = p0 * (1 - p0), w10 = -p1 * p0, w11 = p1 * (1 - p1);
  const double r0 = y[0] - p0, r1 = y[1] - p1;
  double* hp = hessian;
  for (int32_t c = 0; c < k; ++c) {
    const double xw0 = a * (0.0 + x0[c] * w00 + x1[c] * w10);
    const double xw1 = a * (0.0 + x0[c] * w10 + x1[c] * w11);
    for (int32_t r = 0; r <= c; ++r) hp[r] += 0.0 + (xw0 * x0[r] + xw1 * x1[r]);
    hp += c + 1;
    double s = 0.0 + (xw0 * b[0] + xw1 * b[1]);
    s += a * x0[c] * r0;
    s += a * x1[c] * r1;
    score[c] += s;
  }
  return true;
}

// L := the Cholesky factor of the packed V, row by row at 1e-8 |V_ii| (1e-8 for a zero diagonal).
// False when a pivot fell to its tolerance (that row's diagonal is then 0).
[[nodiscard]] bool ch_pk_factor_rows(const double* V, double* L, int32_t n);

// out := centre + L z for n normal deviates z of the stream (kept in z).
void ch_smp_normal_draw(const double* centre, const double* L, RngStream* stream, double* z, double* out, int32_t n);

// log N(x; m, L L') without its constant, or MissingValue when L has a zero diagonal; t is n
// doubles of scratch.
double ch_smp_proposal_log_density(const double* x, const double* m, const double* L, double* t, int32_t n);

}  // namespace zyl
