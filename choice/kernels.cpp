/*
 * Runs the small loops of the samplers on dense and packed matrices and compares the index lists
 * of effects. The cross product and the triangular product with columns go through a table of
 * function pointers picked by processor build; the copies, the packing and the triangular product
 * with rows are plain loops here.
 */
#include "choice/kernels.h"

#include "choice/kernels_dispatch.h"
#include "numerics/cpu_dispatch.h"

namespace zyl {

namespace {

// The rows before row i hold 1 + 2 + ... + i elements, so row 3 starts at 6.
inline int64_t packed_row(int64_t i) { return i * (i + 1) / 2; }

bool same_list(int32_t count_a, const int32_t* a, int32_t count_b, const int32_t* b) {
  if (count_a != count_b) return false;
  // The counts agree by now, so one bound covers both arrays, and two empty lists match without
  // either pointer being read.
  for (int32_t i = 0; i < count_a; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

const ChoiceKernelTable& choice_kernels() {
  return kernel_build() == KernelBuild::kAvx2 ? choice_kernel_table_avx2() : choice_kernel_table_generic();
}

void ch_vec_scaled_strided_copy(double* dst, const double* src, int64_t step, int32_t n, double a) {
  for (int32_t i = 0; i < n; ++i) dst[i] = a * src[i * step];
}

void ch_mat_transpose_copy(const double* src, double* dst, int32_t rows, int32_t cols) {
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j)
      dst[static_cast<int64_t>(j) * rows + i] = src[static_cast<int64_t>(i) * cols + j];
}

void ch_pk_pack_lower(const double* src, double* dst, int32_t n) {
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) dst[packed_row(i) + j] = src[i * n + j];
}

void ch_pk_crossprod_add(const double* x, int32_t rows, int32_t n, double* s) {
  choice_kernels().crossprod_add(x, rows, n, s);
}

void ch_pk_tri_times_columns(const double* l, const double* b, double* out, int32_t n, int32_t m) {
  if (n <= 0 || m < 1) return;
  choice_kernels().tri_times_columns(l, b, out, n, m);
}

void ch_pk_tri_times_rows(const double* p, const double* l, double* out, int32_t rows, int32_t n) {
  // The output must not overlap p: o[j] is stored while later sums still read prow[j].
  for (int64_t r = 0; r < rows; ++r) {
    const double* prow = p + r * n;
    double* o = out + r * n;
    for (int64_t j = 0; j < n; ++j) {
      const double* lrow = l + packed_row(j);
      double sum = 0.0;
      for (int64_t k = 0; k <= j; ++k) sum += prow[k] * lrow[k];
      o[j] = sum;
    }
  }
}

// Lists are compared position by position, so {1, 2} and {2, 1} differ. Two null effects do not
// count as equal.
int32_t ch_index_sets_equal(const EffectNode* a, const EffectNode* b) {
  if (!a || !b) return 0;
  return same_list(a->continuous_count, a->continuous, b->continuous_count, b->continuous) &&
                 same_list(a->crossed_count, a->crossed, b->crossed_count, b->crossed) &&
                 same_list(a->nested_count, a->nested, b->nested_count, b->nested) &&
                 same_list(a->by_value_count, a->by_value, b->by_value_count, b->by_value)
             ? 1
             : 0;
}

}  // namespace zyl
