// The effect-list parser's context for one step's parse.
#pragma once

namespace zyl {

// Makes the parser context of the step and hangs it at the StepRecord.
void efp_create_context();

}  // namespace zyl
