// The baseline build of the dispatched choice kernels.
#include "choice/kernels_dispatch.h"
#include "choice/kernels_body.h"

namespace zyl {
const ChoiceKernelTable& choice_kernel_table_generic() { return kBodyTable; }
}  // namespace zyl
