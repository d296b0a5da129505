// Guards of the generalized sampler that need no data: a group without a posterior-sample table,
// or without a model, fails before any draw.
#include <gtest/gtest.h>

#include <vector>

#include "sampling/generalized_sampler.h"
#include "sampling/normal_sampler.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

TEST(GeneralizedGuards, NoSampleTableFailsBeforeAnyDraw) {
  RunContext ctx{};
  ModelSpec m{};
  std::vector<double> theta(4, 0.5);
  m.parameters = theta.data();
  m.total_params = 3;
  ctx.model_spec = &m;
  EXPECT_EQ(smp_run_generalized_model(&ctx), 1012);
  EXPECT_EQ(ctx.highest_code, 1012);
  EXPECT_EQ(theta, std::vector<double>(4, 0.5));
}

TEST(GeneralizedGuards, NoModelFails) {
  RunContext ctx{};
  EXPECT_EQ(smp_run_generalized_model(&ctx), 1012);
}

}  // namespace
}  // namespace zyl
