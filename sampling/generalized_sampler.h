// The sampler of every model other than the normal one with the identity link: Gamerman's
// weighted-least-squares Metropolis-Hastings step on the fixed-and-scale block, burn-in, then the
// kept draws of the sampling phase into ByPostSample.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// 0 after storing every kept draw, or the run's highest code after raising it (at least 1016 when
// memory runs out, else at least 1012, a model it cannot sample with an ERROR saying why).
[[nodiscard]] int32_t smp_run_generalized_model(RunContext* ctx);

// What the last chain did, copied from the chain when it ends; for tests.
struct GeneralizedChainCounts {
  int64_t iterations;
  int64_t accepted;
  int64_t forced_accepts;  // accepted after more than 100 rejections in a row by a higher posterior
  int64_t ridge_repairs;   // current points whose information was shifted
  int64_t identity_repairs;
  int64_t candidate_failures;
  int64_t recentred;  // stuck subjects moved to their mode
};
GeneralizedChainCounts smp_last_generalized_counts();

}  // namespace zyl
