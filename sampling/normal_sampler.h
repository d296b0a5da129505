// The sampler of a normal model with the identity link: burn-in, then the kept draws of the
// sampling phase into ByPostSample.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// 0 after storing every kept draw, or the run's highest code after raising it (at least 1016 when
// memory runs out, else at least 1012, a model it cannot sample with an ERROR saying why).
[[nodiscard]] int32_t smp_run_normal_model(RunContext* ctx);

}  // namespace zyl
