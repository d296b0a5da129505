// The hot vector and packed-row loops exist in two builds of one source: one compiled for the
// AVX2 instruction set and one for the x86-64 baseline. The build is chosen once, at the first
// call, from what the processor itself offers and whether the host allows 256-bit paths.
//
// Both builds compute every value with the same operations in the same order, so they give
// bit-identical results; only the speed differs. The per-call choice between the 256-bit and
// 128-bit summation paths is separate and follows the host's feature word on every call.
#pragma once
#include <cstdint>

namespace zyl {

struct KernelTable {
  double (*dot)(const double* x, const double* y, int64_t n);
  double (*dot_strided)(const double* x, int64_t stride, const double* y, int64_t n);
  void (*add)(double* out, const double* a, const double* b, int64_t n, bool wide);
  void (*sub)(double* out, const double* a, const double* b, int64_t n);
  void (*scale)(double* dst, const double* src, int64_t n, double a);
  void (*scale_strided)(double* dst, int64_t step, const double* src, int64_t n, double a);
  void (*add_scalar)(double* out, const double* in, int64_t n, double s);
  // out_i = a q_i + p_i
  void (*add_scaled)(double* out, const double* p, const double* q, int64_t n, double a);
  double (*sym_row_dot)(const double* row, int64_t k, const double* x, int64_t n, bool wide);
  double (*sym_row_dot_strided)(const double* row, int64_t k, const double* x, int64_t stride,
                                int64_t n);
  double (*sym_rows_dot)(const double* row_i, int64_t i, const double* row_j, int64_t j,
                         int64_t n);
  double (*lower_col_dot)(const double* ljj, int64_t j, const double* x, int64_t n);
  // out_i = num_exp(x_i) where vec_guarded_exp takes the block result
  void (*exp_block)(const double* x, double* out, int64_t n);
};

enum class KernelBuild { kGeneric = 0, kAvx2 = 1 };

// The build in use, chosen at the first call after start-up or after kernel_dispatch_reset().
const KernelTable& kernels();
KernelBuild kernel_build();

// Forgets the choice so that the next call chooses again (tests switch builds this way).
void kernel_dispatch_reset();

// Whether the processor can run the AVX2 build at all.
[[nodiscard]] bool cpu_has_avx2();

// The two builds, for tests that compare them directly.
const KernelTable& kernel_table_generic();
const KernelTable& kernel_table_avx2();

}  // namespace zyl
