// Kernels on packed symmetric and lower-triangular matrices (row-packed lower storage: element
// (i, j), j <= i, at i(i+1)/2 + j; a symmetric S(i, j) with j > i is read from S(j, i)) and on
// row-major dense matrices. Plain functions over caller-owned arrays: no allocation, no status,
// re-entrant. Outputs never alias inputs unless a kernel says otherwise.
#pragma once
#include <cstdint>

namespace zyl {

// Offset of element (i, j), j <= i, in packed storage.
// Offset of element (i, j), j <= i, in row-packed storage; pk_index also maps upper elements.
inline int64_t pk_offset(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }
// Number of doubles of a packed matrix of order n.
inline int64_t pk_length(int64_t n) { return n * (n + 1) / 2; }

// ---- Row and column dot products.
// Sum over j < n of S(k, j) x_j, row points at row k of S. Takes the 256-bit path when the host
// allows wide vectors, the 128-bit path otherwise; both add the row part in groups of four (two
// pair sums together, then to the total), so they agree bit for bit.
double pk_sym_row_dot(const double* row, int64_t k, const double* x, int64_t n);
// Sum over j < n of S(k, j) x[j stride], in index order.
double pk_sym_row_dot_strided(const double* row, int64_t k, const double* x, int64_t stride,
                              int32_t n);
// Sum over t < n of S(i, t) T(j, t); the rows may belong to one matrix or to two of order n.
double pk_sym_rows_dot(const double* row_i, int64_t i, const double* row_j, int64_t j, int64_t n);
// Sum over t = j .. n-1 of L(t, j) x_t; ljj points at L(j, j), x is indexed from 0.
double pk_lower_col_dot(const double* ljj, int64_t j, const double* x, int64_t n);

// ---- Products.
// out (n x m) = S Q.
void pk_sym_times_dense(const double* S, const double* Q, double* out, int32_t n, int32_t m);
// out (m x n) = P S.
void pk_dense_times_sym(const double* P, const double* S, double* out, int32_t m, int32_t n);
// out (m x n) = P L.
void pk_dense_times_lower(const double* P, const double* L, double* out, int32_t m, int32_t n);
// out (n x n) = A B.
void pk_sym_product(const double* A, const double* B, double* out, int32_t n);
// out (n x m) = A (n x k) B (k x m).
void dense_matmul(const double* A, const double* B, double* out, int32_t n, int32_t k, int32_t m);
// Kinds 0 and 3: out = L x; kinds 1 and 2: out = L' x; other kinds write nothing. Returns 0.
int32_t pk_tri_times_vec(int32_t kind, int32_t n, const double* L, const double* x, double* out);

// ---- In-place transforms; work is a dense n x n scratch array.
// S := A S A' with A packed lower. Returns A.
const double* pk_tri_congruence(const double* A, double* S, int32_t n, double* work);
// B := A B A with A and B packed symmetric. Returns A.
const double* pk_sym_sandwich(const double* A, double* B, int32_t n, double* work);

// ---- Accumulations into packed results: a = 0 stores, any other a stores value x a + out.
// out (order m) receives X' S X for X (k x m), S of order k; work holds k doubles.
void pk_quadform_accumulate(const double* X, const double* S, double* out, int32_t k, int32_t m,
                            double* work, int32_t a);
// out (order r) receives X S X' for X (r x n); entries of X_i that are exactly 0 are skipped.
void pk_bilinear_rows(const double* X, const double* S, double* out, int32_t r, int32_t n,
                      int32_t a);
// out (order n) += X X' for X (n x k).
void pk_add_gram(const double* X, int32_t n, int32_t k, double* out);
// S += a v v'. Returns 1, or 0 with S unchanged when a is 0 or missing or v holds a missing value.
int32_t pk_rank1_update(const double* v, int32_t n, double a, double* S);
// S += v v' for fewer than 16 values, each finite and at most 1e100 in size, without BLAS: each
// entry gains v_i v_j as pk_rank1_update(v, n, 1, S) adds it there (the product, then the sum:
// BLAS's scalar loop for rows of fewer than 16 values), with no exception to raise and no call
// per row. Returns 1, or 0 with S unchanged for any other v (for pk_rank1_update to take).
int32_t pk_rank1_update_short(const double* v, int32_t n, double* S);
// S += v v': the short way where it applies, pk_rank1_update(v, n, 1, S) otherwise; returns as that does.
int32_t pk_add_outer(const double* v, int32_t n, double* S);

// ---- Structure and selection.
void pk_identity(double* out, int32_t n);
// *out = trace of the dense n x n A, storing the running sum after each step. Returns max(n, 0).
int32_t dense_trace(int32_t n, const double* A, double* out);
// out(i, j) = S(idx_i, idx_j) for j <= i < m; the list need not be sorted. Returns m.
int32_t pk_gather(int32_t m, const int32_t* idx, double* out, const double* S);
// The sub-matrix of the rows whose mask character is not '0'. Returns max(n, 0).
int32_t pk_select_by_mask(const double* S, double* out, const char* mask, int32_t n);
// Copies the src_i whose mask character is exactly '1', in order; *count = number copied.
void vec_compress_by_mask(const double* src, double* dst, const char* mask, int32_t n,
                          int32_t* count);
// Writes, ascending and once each, every i in 0 .. n-1 found in list. Returns max(n, 0).
[[nodiscard]] int32_t idx_intersect(int32_t n, int32_t m, const int32_t* list, int32_t* out);

}  // namespace zyl
