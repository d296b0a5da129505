// The AVX2 build of the dispatched choice kernels; only the included loops get the wider target.
#include "choice/kernels_dispatch.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "choice/kernels_body.h"
#pragma GCC pop_options

namespace zyl {
const ChoiceKernelTable& choice_kernel_table_avx2() { return kBodyTable; }
}  // namespace zyl
