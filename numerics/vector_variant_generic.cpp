// The baseline x86-64 build of the dispatched loops.
#include "numerics/cpu_dispatch.h"

#include "numerics/vector_variant_body.h"

namespace zyl {
const KernelTable& kernel_table_generic() { return kVariantTable; }
}  // namespace zyl
