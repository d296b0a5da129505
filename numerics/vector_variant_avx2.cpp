// The AVX2 build of the dispatched loops. Only the included loops get the wider target; the
// headers above and the accessor below stay baseline code.
#include "numerics/cpu_dispatch.h"

// clang (the sanitizer tree) has no target pragma: there the loops stay baseline code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define ZYL_WIDE_VARIANT 1
#include "numerics/vector_variant_body.h"
#undef ZYL_WIDE_VARIANT
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

namespace zyl {
const KernelTable& kernel_table_avx2() { return kVariantTable; }
}  // namespace zyl
