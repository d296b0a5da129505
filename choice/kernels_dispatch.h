// The choice kernels that exist in an AVX2 build and a baseline build of one source
// (kernels_body.h). The build follows the numerical library's choice (numerics/cpu_dispatch.h);
// both compute every element with the same operations in the same order, so their results are
// bit-identical and only the speed differs.
#pragma once
#include <cstdint>

namespace zyl {

struct ChoiceKernelTable {
  void (*crossprod_add)(const double* x, int32_t rows, int32_t n, double* s);
  void (*tri_times_columns)(const double* l, const double* b, double* out, int32_t n, int32_t m);
};

const ChoiceKernelTable& choice_kernels();
// The two builds, for tests that compare them directly.
const ChoiceKernelTable& choice_kernel_table_generic();
const ChoiceKernelTable& choice_kernel_table_avx2();

}  // namespace zyl
