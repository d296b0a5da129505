#include "choice/host_sampler.h"

namespace zyl {

int32_t ch_par_run_host_sampler(ChoiceRunContext*) { return 0; }

}  // namespace zyl
