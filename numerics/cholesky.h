// Factorisations of packed symmetric matrices: row-by-row Cholesky with a pivot tolerance, the
// log-determinant, triangular solves, the diagonal ridge that makes a matrix positive definite,
// and the Householder reduction to tridiagonal form. Each routine has its own rule for a
// singular pivot; callers branch on those outcomes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct MemoryPool;

// One packed symmetric matrix and its Cholesky factor.
struct PackedCholesky {
  int32_t order;           // n, set by the caller
  int32_t packed_length;   // n(n+1)/2, written by pk_logdet
  const double* source;    // the matrix, set by the caller
  double* factor;          // caller's array of the packed length, receives L
  double log_determinant;  // written on success
  uint8_t ok;              // 1 after a successful pk_logdet
};
static_assert(offsetof(PackedCholesky, packed_length) == 4);
static_assert(offsetof(PackedCholesky, source) == 8);
static_assert(offsetof(PackedCholesky, factor) == 16);
static_assert(offsetof(PackedCholesky, log_determinant) == 24);
static_assert(offsetof(PackedCholesky, ok) == 32);

// Factors row k of A in place, rows 0 .. k-1 being factored already. A pivot s with tol >= s
// gives a zero diagonal. Returns the pivot s before its square root (0 for k < 0).
double pk_cholesky_row(int32_t k, double* A, double tol);

// L = Cholesky factor of A with pivot tolerances 1e-8 |A(i, i)| (1e-8 for a zero diagonal);
// diag is n doubles of scratch. It cannot fail: a pivot at its tolerance gives a zero diagonal,
// which callers that need a full-rank factor test for themselves.
void pk_cholesky_rel(const double* A, double* L, double* diag, int32_t n);

// Factors A in place and writes log det A. Returns 0, or minus the number of singular pivots
// (then *logdet = MissingValue). A tol <= 0 means 1.110223024625157e-12.
[[nodiscard]] int32_t pk_cholesky_logdet(int32_t n, double tol, double* logdet, double* A);

// Factors rec->source into rec->factor. Returns 0 (ok = 1) or 1 when the record is incomplete
// or the matrix is not numerically positive definite.
[[nodiscard]] int32_t pk_logdet(PackedCholesky* rec);

// Solves L x = b and L' x = b in place; a zero diagonal puts 0 in that position.
void pk_forward_solve(int32_t n, const double* L, double* b);
void pk_back_solve(int32_t n, const double* L, double* b);

// The shift added to the diagonal of S to make it positive definite: 0 when it already is,
// otherwise 1.05 times the first of shift0, 5 shift0, 21 shift0, ... (cumulative shifts) that
// passes, added to S. MissingValue, with S unchanged, when no shift below 8.99e307 (with a
// finite ridge) is found, when shift0 is not positive, when the matrix holds NaN, or when work is
// null and the pool cannot give n(n+1)/2 + 4n doubles (allocated zero-filled, released before
// returning).
double pk_ridge_to_pd(double* S, int32_t n, double shift0, MemoryPool* pool, double* work);

// Householder reduction of the packed symmetric A (destroyed) to tridiagonal form:
// w[0 .. n-1] diagonal, w[n .. 2n-1] sub-diagonal (w[n] = 0), w[2n .. 3n-1] its squares.
void pk_tridiagonalize(int32_t n, double* A, double* w);

}  // namespace zyl
