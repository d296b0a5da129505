// Number of covariance parameters of one block by covariance TYPE=, for the G side (RANDOM) and the
// R side (REPEATED).
#pragma once
#include <cstdint>

namespace zyl {

// d: kept columns of the block; q: the TYPE's order (kCovNoOrder when none was given); fa_specific:
// the FA variant (kCovNoOrder when unset); vc_effects: the VC effects that kept a column. *band
// receives the effective order (q, or min(q, d) for the banded types). The count follows the
// type's row in records/cov_types.h; a code without a row gives 0.
[[nodiscard]] int32_t dsg_cov_param_count(int32_t type, int32_t d, int32_t q, int32_t fa_specific, int32_t vc_effects, bool r_side,
                            int32_t* band);

}  // namespace zyl
