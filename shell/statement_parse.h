// The statement parse of a ZORVEL step.
#pragma once
#include "shell/run_context.h"

namespace zyl {

// Parses and checks the step's statements; returns only with highest_code at most 4.
void stmt_parse(RunContext* ctx);

}  // namespace zyl
