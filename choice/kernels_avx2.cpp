// The AVX2 build of the dispatched choice kernels; only the included loops get the wider target.
#include "choice/kernels_dispatch.h"

// clang (the sanitizer tree) has no target pragma: there the loops stay baseline code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "choice/kernels_body.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

namespace zyl {
const ChoiceKernelTable& choice_kernel_table_avx2() { return kBodyTable; }
}  // namespace zyl
