// What a procedure's stages ask of OSENV.ZYL_FAIL_STAGE (host/stage_knob.h), against the
// procedure's own stage names.
#pragma once
#include <cstdint>

#include "host/stage_knob.h"
#include "proc/step_codes.h"

namespace zyl {

// The code the knob gives `stage` in BY group `group`, raised and logged (the group named only when
// the step has BY groups); 0 when it names no failure here.
[[nodiscard]] int32_t stage_knob_failure(const StageKnobNames& names, const char* stage, int32_t group,
                                         bool by_groups, StepCodes codes);

// A value that cannot be read ends the step with 1012 and a message before the first BY group.
void stage_knob_check(const StageKnobNames& names, StepCodes codes);

}  // namespace zyl
