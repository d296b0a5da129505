/*
 * Turns the knob's setting into a step code. stage_knob_check runs before the first group and ends
 * the step on an unreadable value, so stage_knob_failure can treat a failed read as no failure.
 */
#include "proc/stage_knob.h"

#include "host/abi/types.h"
#include "host/host_api.h"

namespace zyl {

int32_t stage_knob_failure(const StageKnobNames& names, const char* stage, int32_t group, bool by_groups,
                           StepCodes codes) {
  int32_t code = 0;
  const char* why = nullptr;
  // The check before the first group refused a value that cannot be read.
  if (!stage_knob_read(names, stage, group, code, why) || !code) return 0;
  // Group 0 tells the log there is no group to name.
  stage_knob_log_failure(stage, by_groups ? group : 0, code);
  codes.raise(code);
  return code;
}

void stage_knob_check(const StageKnobNames& names, StepCodes codes) {
  int32_t code = 0;
  const char* why = nullptr;
  if (stage_knob_read(names, nullptr, 0, code, why)) return;
  stage_knob_log_refusal(why);
  codes.raise(STEP_SETUP_FAILED);
  host_end_step(STEP_SETUP_FAILED, 0);
}

}  // namespace zyl
