// Outputs a step can ask for whose stages this build does not have yet, so that a run that produces
// nothing says so instead of ending quietly with return code 0.
#pragma once
#include <string>

#include "shell/run_context.h"

namespace zyl {

// The requested outputs of the step that this build does not produce, joined for a message;
// empty when there are none.
std::string unbuilt_outputs(const RunContext* ctx);
// Logs one NOTE naming them, when there are any.
void note_unbuilt_outputs(const RunContext* ctx);

}  // namespace zyl
