// A procedure's stage: it takes the step's run context and returns 0 for success; a stage that
// fails raises the step's code first. Each procedure declares its stages as Stage<its context>.
#pragma once
#include <cstdint>

namespace zyl {

template <typename Ctx>
using Stage = int32_t(Ctx*);

}  // namespace zyl
