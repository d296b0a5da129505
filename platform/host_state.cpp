#include "platform/host_state.h"

#include <algorithm>
#include <cstdio>

#include "platform/pass_pool.h"
#include "platform/step.h"
#include "platform/unavailable_slots.h"

namespace zyl::host {

HostState& state() {
  static HostState* s = new HostState();
  return *s;
}

void routine_unavailable(uint32_t vector_and_routine) {
  char line[96];
  std::snprintf(line, sizeof line, "ERROR: host routine %u.%u is not available.", vector_and_routine >> 16,
                vector_and_routine & 0xFFFF);
  state().log.line(line);
  end_step(1012);
}

void report_unavailable_slot(const char* object, size_t offset) {
  char line[112];
  std::snprintf(line, sizeof line, "ERROR: %s slot +0x%zX is not available.", object, offset);
  state().log.line(line);
  end_step(1012);
}

void end_step(int32_t code) {
  StepState* step = state().step;
  // On a pass worker the callbacks would release what other workers still use: the pass hands
  // the exception to the step's thread, which ends the step there.
  if (!step || in_pass_worker()) throw StepEnded{code};
  if (!step->ended) {
    step->code = code;
    step->ended = true;
    run_step_callbacks(*step);
  } else if (code > step->code) {
    // A callback that ends the step again only records its code.
    step->code = code;
  }
  throw StepEnded{step->code};
}

}  // namespace zyl::host
