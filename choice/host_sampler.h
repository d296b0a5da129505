// The nested logit through the host's sampler extension vxbsamp: the
// HostSamplerSettings record that describes the chain, and the stage that
// fills it, runs the extension and copies its draws into ByPostSample.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// 0, or the raised highest return code (1012; 1016 for memory).
[[nodiscard]] int32_t ch_par_run_host_sampler(ChoiceRunContext* ctx);

}  // namespace zyl
