// The sampler of a normal model with the identity link: burn-in, then the kept draws of the
// sampling phase into ByPostSample.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// Returned when this build cannot sample the group's model; a NOTE in the log says which part.
inline constexpr int32_t kSamplerNotBuilt = -1;

// 0 after storing every kept draw; kSamplerNotBuilt (nothing drawn, nothing stored); or the run's
// highest code after raising it (at least 1016 when memory runs out, else at least 1012).
[[nodiscard]] int32_t smp_run_normal_model(RunContext* ctx);

}  // namespace zyl
