// The closed-form start of the fixed-and-scale block: the link at the mean response for the first
// fixed effect (with the fallbacks of a mean on the edge of its range) and the moment estimate of
// the dispersion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/abi/pdata.h"
#include "numerics/special_normal.h"
#include "sampling/start_values.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

struct FixtureStartValues {
  RunContext ctx{};
  ModelSpec m{};
  ResponseSpec response{};
  PartitionedData data{};
  std::vector<double> theta = std::vector<double>(4, 7.0);
  std::vector<double> cross = std::vector<double>(3, 0.0);
  // N rows, sum of y, sum of y^2.
  FixtureStartValues(int dist, int link, int scale, double N, double sum, double sum2) {
    ctx.model_spec = &m;
    ctx.partitioned_data = &data;
    ctx.responses = &response;
    ctx.response_count = 1;
    data.row_count = static_cast<int32_t>(N);
    response.response_total = sum;
    m.dist = dist;
    m.link = link;
    m.fixed_columns = 2;
    m.scale_count = scale;
    m.parameters = theta.data();
    cross[2] = sum2;
    m.cross_products = cross.data();
    m.cross_last = 2;
  }
};

TEST(ClosedFormStart, FirstFixedEffectIsTheLinkAtTheMeanResponse) {
  struct Case {
    int link;
    double ybar;
    double want;
  };
  const Case cases[] = {
      {kLinkIdentity, 0.25, 0.25},
      {kLinkLog, 0.25, std::log(0.25)},
      {kLinkLog, 0.0, 0.0},
      {kLinkLogit, 0.25, std::log(0.25 / 0.75)},
      {kLinkLogit, 0.0, 0.0},
      {kLinkProbit, 0.25, num_normal_quantile(0.25)},
      {kLinkProbit, 0.0, 0.5},
      {kLinkProbit, 1.0, 0.5},
      {kLinkLogLog, 0.25, -std::log(-std::log(0.25))},
      {kLinkLogLog, 0.0, 0.0},
      {kLinkCLogLog, 0.25, std::log(-std::log(0.75))},
      {kLinkCLogLog, 0.0, 0.0},
      {kLinkReciprocal, 0.25, 4.0},
      {kLinkReciprocal, 0.0, 1.0},
      {kLinkPowerMinus2, 0.25, 16.0},
      {kLinkPowerMinus2, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "link " << c.link << " ybar " << c.ybar);
    FixtureStartValues f(kDistBinary, c.link, 0, 8, 8 * c.ybar, 8 * c.ybar);
    smp_closed_form_start(&f.ctx);
    EXPECT_NEAR(f.theta[0], c.want, 1e-12);
    EXPECT_EQ(f.theta[1], 0.0);
    EXPECT_EQ(f.theta[2], 7.0);  // the rest of the vector is not touched
  }
}

TEST(ClosedFormStart, DispersionByMoments) {
  struct Case {
    int dist;
    double N, sum, sum2;
    double want;
  };
  // y = 1, 2, 3, 6: ybar 3, s2 = (50 - 36) / 4 = 3.5.
  const Case cases[] = {
      {kDistNormal, 4, 12, 50, 3.5},
      {kDistNormal, 4, 8, 16, 1.0},  // all responses equal: s2 = 0 starts at 1
      {kDistGamma, 4, 12, 50, 3.5 / 9.0},
      {kDistInvGaussian, 4, 12, 50, 3.5 / 27.0},
      {kDistNegBinomial, 4, 12, 50, (3.5 - 3.0) / 9.0},   // sqrt(s2) < ybar
      {kDistNegBinomial, 4, 12, 180, (6.0 - 3.0) / 9.0},  // sqrt(s2) > ybar
      {kDistNegBinomial, 4, 4, 40, 1.0},                  // k = 2 capped at 1
      {kDistNegBinomial, 4, 12, 40, 1.0},                 // s2 <= ybar: no overdispersion
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dist " << c.dist << " sum2 " << c.sum2);
    FixtureStartValues f(c.dist, kLinkLog, 1, c.N, c.sum, c.sum2);
    smp_closed_form_start(&f.ctx);
    EXPECT_NEAR(f.theta[2], c.want, 1e-12);
  }
}

}  // namespace
}  // namespace zyl
