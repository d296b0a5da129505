// OSENV.ZYL_FAIL_STAGE=name:group:code[,name:group:code...] makes a named stage of a procedure fail
// in that BY group (group 0: every group; a stage of the output pass, which spans the groups, fails
// for any group) with that code, so that the drivers' failure paths can be exercised end to end.
#pragma once
#include <cstdint>
#include <span>

namespace zyl {

struct StageKnobNames {
  std::span<const char* const> stages;       // every stage the knob may name
  std::span<const char* const> output_pass;  // those that run once over all groups
};

// The code the knob gives `stage` in BY group `group` (0: none). False, with `why` set, when the
// value cannot be read; a NULL stage only checks the value.
bool stage_knob_read(const StageKnobNames& names, const char* stage, int32_t group, int32_t& code, const char*& why);

// Logs why the step fails: the stage's injected failure, or a value that cannot be read.
void stage_knob_log_failure(const char* stage, int32_t group, int32_t code);
void stage_knob_log_refusal(const char* why);

}  // namespace zyl
