// The RESTRICT statements' checks of a BY group, run by the parameter set-up.
#pragma once
#include <cstdint>

#include "records/kestran_model_spec.h"

namespace zyl {

// Per BY group: checks the restricted columns against the group's design and
// sizes the bounds record; -1 drops the table and fails the group (with the step's code at
// STEP_NO_MEMORY when the record could not be had).
[[nodiscard]] int32_t ch_par_map_restrictions(ChoiceRunContext* ctx);
// Normalises the inequality rows and checks bounds and orderings against each
// other; -1 means the group is sampled without restrictions, STEP_NO_MEMORY that a request was
// refused: then the group fails, since dropping the restrictions would sample another model.
[[nodiscard]] int32_t ch_par_check_restricted_start(ChoiceRunContext* ctx);

}  // namespace zyl
