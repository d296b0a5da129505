/*
 * Builds matrix products, in-place transforms, accumulations and index selections over packed
 * lower-triangular and row-major arrays, largely out of a few dot products. The packed dot
 * products go straight to the object kernels() returns, so the loops above them only work out
 * which rows, columns and strides to pair. The in-place transforms run in two passes: the work
 * array is filled from the old matrix, and only then is that matrix overwritten. Sizes are 32-bit,
 * but products of indices are formed in 64 bits so that large matrices do not overflow.
 */
#include "numerics/packed_kernels.h"

#include <cmath>

#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/cpu_dispatch.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

const double* row_of(const double* packed, int64_t i) { return packed + pk_offset(i, 0); }

// The accumulation rule of the packed results: a = 0 stores, otherwise value x a is added.
void accumulate(double* slot, double value, int32_t a) {
  // The scale applies to the new value, not to the slot. With slot 10 and value 3, a = 2 gives 16,
  // a = -1 gives 7 and a = 0 gives 3. Storing does not read the slot, so out may be uninitialised
  // when a is 0.
  if (a == 0) {
    *slot = value;
  } else {
    *slot = value * static_cast<double>(a) + *slot;
  }
}

}  // namespace

// For j > k the terms come from S(j, k), further down the packed array. With n > k + 1 the pointer
// must therefore lead into the whole matrix; a copy of row k alone is too short.
double pk_sym_row_dot(const double* row, int64_t k, const double* x, int64_t n) {
  return kernels().sym_row_dot(row, k, x, n, wide_vectors_allowed());
}

double pk_sym_row_dot_strided(const double* row, int64_t k, const double* x, int64_t stride,
                              int32_t n) {
  // A negative count would be a length of billions; it is taken as empty instead.
  if (n <= 0) return 0.0;
  return kernels().sym_row_dot_strided(row, k, x, stride, n);
}

double pk_sym_rows_dot(const double* row_i, int64_t i, const double* row_j, int64_t j,
                       int64_t n) {
  return kernels().sym_rows_dot(row_i, i, row_j, j, n);
}

// Going from L(t, j) to L(t + 1, j) moves t + 1 places in packed storage, so the step grows along
// the column and j is needed beside the pointer.
double pk_lower_col_dot(const double* ljj, int64_t j, const double* x, int64_t n) {
  return kernels().lower_col_dot(ljj, j, x, n);
}

void pk_sym_times_dense(const double* S, const double* Q, double* out, int32_t n, int32_t m) {
  for (int32_t i = 0; i < n; ++i) {
    const double* row = row_of(S, i);
    for (int32_t j = 0; j < m; ++j) {
      // Q + j with stride m walks column j of the row-major Q.
      out[static_cast<int64_t>(i) * m + j] = pk_sym_row_dot_strided(row, i, Q + j, m, n);
    }
  }
}

void pk_dense_times_sym(const double* P, const double* S, double* out, int32_t m, int32_t n) {
  for (int32_t i = 0; i < m; ++i) {
    const double* p = P + static_cast<int64_t>(i) * n;
    for (int32_t j = 0; j < n; ++j) {
      // Column j of S equals its row j, so the packed row serves as the column.
      out[static_cast<int64_t>(i) * n + j] = pk_sym_row_dot(row_of(S, j), j, p, n);
    }
  }
}

void pk_dense_times_lower(const double* P, const double* L, double* out, int32_t m, int32_t n) {
  for (int32_t i = 0; i < m; ++i) {
    const double* p = P + static_cast<int64_t>(i) * n;
    for (int32_t j = 0; j < n; ++j) {
      // L(t, j) is zero for t < j, so the column starts at its diagonal element.
      out[static_cast<int64_t>(i) * n + j] = pk_lower_col_dot(L + pk_offset(j, j), j, p, n);
    }
  }
}

void pk_sym_product(const double* A, const double* B, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // The product of two symmetric matrices need not be symmetric, so the full square is computed.
    for (int32_t j = 0; j < n; ++j) {
      out[static_cast<int64_t>(i) * n + j] = pk_sym_rows_dot(row_of(A, i), i, row_of(B, j), j, n);
    }
  }
}

void dense_matmul(const double* A, const double* B, double* out, int32_t n, int32_t k,
                  int32_t m) {
  for (int32_t i = 0; i < n; ++i) {
    const double* a = A + static_cast<int64_t>(i) * k;
    for (int32_t j = 0; j < m; ++j) {
      out[static_cast<int64_t>(i) * m + j] = vec_dot_strided(B + j, m, a, k);
    }
  }
}

int32_t pk_tri_times_vec(int32_t kind, int32_t n, const double* L, const double* x, double* out) {
  // With L packed as 2, 3, 4 and x = (1, 1), L x is (2, 7) and L' x is (5, 4).
  if (kind == 0 || kind == 3) {
    for (int32_t i = 0; i < n; ++i) {
      const double* row = row_of(L, i);
      double total = 0.0;
      for (int32_t j = 0; j <= i; ++j) total += row[j] * x[j];
      out[i] = total;
    }
  } else if (kind == 1 || kind == 2) {
    for (int32_t i = 0; i < n; ++i) out[i] = pk_lower_col_dot(L + pk_offset(i, i), i, x, n);
  }
  return 0;
}

const double* pk_tri_congruence(const double* A, double* S, int32_t n, double* work) {
  // work(i, b) = (A S)(i, b) for b <= i; A is lower, so only t <= i contributes.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t b = 0; b <= i; ++b) {
      // The length i + 1 stops at the diagonal of A's row i. Since b <= i, row b of S lies within
      // that length.
      work[static_cast<int64_t>(i) * n + b] = pk_sym_row_dot(row_of(S, b), b, row_of(A, i), i + 1);
    }
  }
  // This pass overwrites S, so it cannot be merged with the first, which still needs the old
  // entries. Entry (r, c) takes work(r, t) for t <= c <= r, just the part that was filled. For A
  // packed as 1, 2, 1 and S the identity, work row 1 is (2, 1) and S(1, 1) becomes 2 x 2 + 1 x 1 =
  // 5.
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t c = 0; c <= r; ++c) {
      S[pk_offset(r, c)] = vec_dot(work + static_cast<int64_t>(r) * n, row_of(A, c), c + 1);
    }
  }
  return A;
}

const double* pk_sym_sandwich(const double* A, double* B, int32_t n, double* work) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      // A B is generally not symmetric, so work needs all n columns, unlike the final result.
      work[static_cast<int64_t>(i) * n + j] = pk_sym_rows_dot(row_of(A, i), i, row_of(B, j), j, n);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      B[pk_offset(i, j)] = pk_sym_row_dot(row_of(A, j), j, work + static_cast<int64_t>(i) * n, n);
    }
  }
  return A;
}

void pk_quadform_accumulate(const double* X, const double* S, double* out, int32_t k, int32_t m,
                            double* work, int32_t a) {
  for (int32_t i = 0; i < m; ++i) {
    // work becomes S times column i of X and is reused for each j <= i, so the product with S is
    // done once per column.
    for (int32_t t = 0; t < k; ++t) work[t] = pk_sym_row_dot_strided(row_of(S, t), t, X + i, m, k);
    for (int32_t j = 0; j <= i; ++j) accumulate(out + pk_offset(i, j), vec_dot_strided(X + j, m, work, k), a);
  }
}

void pk_bilinear_rows(const double* X, const double* S, double* out, int32_t r, int32_t n,
                      int32_t a) {
  for (int32_t i = 0; i < r; ++i) {
    const double* xi = X + static_cast<int64_t>(i) * n;
    for (int32_t j = 0; j <= i; ++j) {
      const double* xj = X + static_cast<int64_t>(j) * n;
      double total = 0.0;
      for (int32_t b = 0; b < n; ++b) {
        // Besides saving a dot product, the skip keeps a NaN or infinite one out of the total,
        // since 0 times either is NaN.
        if (xi[b] == 0.0) continue;
        total += xi[b] * pk_sym_row_dot(row_of(S, b), b, xj, n);
      }
      accumulate(out + pk_offset(i, j), total, a);
    }
  }
}

void pk_add_gram(const double* X, int32_t n, int32_t k, double* out) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      // This adds without a store option, so out must hold valid numbers beforehand.
      out[pk_offset(i, j)] += vec_dot(X + static_cast<int64_t>(i) * k, X + static_cast<int64_t>(j) * k, k);
    }
  }
}

int32_t pk_rank1_update(const double* v, int32_t n, double a, double* S) {
  // The whole vector is checked before S is touched, which is what lets a return of 0 mean S is
  // unchanged. An empty v passes the check, so a usable a then returns 1.
  for (int32_t i = 0; i < n; ++i) {
    if (is_missing(v[i])) return 0;
  }
  if (is_missing(a) || a == 0.0) return 0;
  vec_packed_rank1(S, v, n, a);
  return 1;
}

int32_t pk_rank1_update_short(const double* v, int32_t n, double* S) {
  // Products of such values and their sums over 2^31 rows stay far from overflow, so no row could
  // have raised an exception in BLAS.
  constexpr double kLargest = 1e100;
  if (n <= 0 || n >= 16) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= kLargest)) return 0;  // a missing value too
  for (int32_t i = 0; i < n; ++i) {
    const double s = v[i];
    if (s == 0.0) continue;  // as the BLAS path skips its row, leaving a -0 entry as it is
    double* row = S + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j <= i; ++j) row[j] = row[j] + s * v[j];
  }
  return 1;
}

int32_t pk_add_outer(const double* v, int32_t n, double* S) {
  // A 0 from the short form means nothing was written, so the fallback cannot add the product
  // twice.
  return pk_rank1_update_short(v, n, S) ? 1 : pk_rank1_update(v, n, 1.0, S);
}

void pk_identity(double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    double* row = out + pk_offset(i, 0);
    for (int32_t j = 0; j < i; ++j) row[j] = 0.0;
    row[i] = 1.0;
  }
}

int32_t dense_trace(int32_t n, const double* A, double* out) {
  *out = 0.0;
  // Diagonal elements are n + 1 apart: 0, 4 and 8 for order 3.
  for (int32_t i = 0; i < n; ++i) *out = *out + A[static_cast<int64_t>(i) * n + i];
  return n > 0 ? n : 0;
}

int32_t pk_gather(int32_t m, const int32_t* idx, double* out, const double* S) {
  double* o = out;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      // An unsorted list can ask for an upper element, which is read from its mirror. For idx =
      // (4, 1) the output takes offsets 14, 11 and 2: S(4, 4), S(4, 1) for the pair (1, 4), and
      // S(1, 1).
      const int32_t p = idx[i];
      const int32_t q = idx[j];
      *o++ = p >= q ? S[pk_offset(p, q)] : S[pk_offset(q, p)];
    }
  }
  return m;
}

int32_t pk_select_by_mask(const double* S, double* out, const char* mask, int32_t n) {
  if (n <= 0) return 0;
  double* o = out;
  for (int32_t i = 0; i < n; ++i) {
    // Mask 101 keeps S(0, 0), S(2, 0) and S(2, 2), packed without gaps as a matrix of order 2. The
    // return value is still 3, so the caller must count the kept rows itself.
    if (mask[i] == '0') continue;
    const double* row = row_of(S, i);
    for (int32_t j = 0; j <= i; ++j) {
      if (mask[j] != '0') *o++ = row[j];
    }
  }
  return n;
}

void vec_compress_by_mask(const double* src, double* dst, const char* mask, int32_t n,
                          int32_t* count) {
  int32_t c = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Only '1' selects here, whereas pk_select_by_mask keeps anything but '0'; a mask shared by
    // both must hold just these two characters to select the same indices.
    if (mask[i] == '1') dst[c++] = src[i];
  }
  *count = c;
}

int32_t idx_intersect(int32_t n, int32_t m, const int32_t* list, int32_t* out) {
  if (n <= 0) return 0;
  int32_t w = 0;
  // Looping over candidates rather than over the list gives ascending output, and the break writes
  // a repeated entry once. For n = 5 and list (3, 9, 1, 3), out receives 1, 3; the 9 is never
  // matched.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t t = 0; t < m; ++t) {
      if (list[t] == i) {
        out[w++] = i;
        break;
      }
    }
  }
  return n;
}

}  // namespace zyl
