// A random-effect subject's log posterior kernel over its rows in vxpdata, and its re-centring by
// the host optimiser: the subject lands on the mode of its conditional posterior, and a subject
// whose rows cannot be evaluated keeps its value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "sampling/gside_update.h"
#include "sampling/log_posterior.h"
#include "sampling/recentre.h"
#include "sampling/subject_pass.h"

namespace zyl {
namespace {

// Poisson rows 1, x, y, z = 1, subject; theta = b0, b1, variance, u0, u1, u2; G = 0.5.
struct SubjectFixture {
  HostEnvironment* saved = g_module.environment;
  ExtensionInstance* ext;
  PartitionedData* data;
  ResponseFamily family{};
  PosteriorRandom random{};
  PosteriorModel model{};
  GsideStatement g;
  double g_inverse = 2.0;
  int32_t owner[3] = {0, 0, 0};
  SubjectPass pass{};
  std::vector<double> theta = {0.2, 0.5, 0.5, 0.0, 3.0, 0.0, 0.0};
  std::vector<std::vector<double>> rows;
  SubjectFixture() {
    host::environment_init();
    host::state().log.set_echo(false);
    g_module.environment = host::environment();
    ext = host::load_extension("vxpdata");
    data = pdata_create(ext, 5 * 8, 0, 1);
    const double x[] = {0.3, -1.0, 0.8, 1.5, 0.1, -0.4, 0.7, 900.0};
    const double y[] = {2, 0, 3, 4, 1, 0, 2, 1};
    const int s[] = {0, 0, 0, 1, 1, 1, 1, 2};
    for (int i = 0; i < 8; ++i) {
      rows.push_back({1.0, x[i], y[i], 1.0, static_cast<double>(s[i])});
      std::memcpy(data->row_buffer, rows.back().data(), 5 * sizeof(double));
      EXPECT_EQ(pdata_add_row(data, s[i]), 0);
    }
    EXPECT_EQ(pdata_finish_loading(data), 0);
    family.distribution = DIST_POISSON;
    family.link = LINK_LOG;
    family.objective_kind = OBJECTIVE_NEGLOGLIK;
    EXPECT_EQ(fam_configure(&family), 0);
    random.q = 1;
    random.subject_count = 3;
    random.group_count = 1;
    random.subject_position = 4;
    random.coef_start = 3;
    model.family = &family;
    model.rows = data;
    model.layout = PosteriorRowLayout{2, -1, -1, -1};
    model.p = 2;
    model.fixed_scale_count = 2;
    model.total_params = 6;
    model.random = &random;
    model.random_count = 1;
    g.q = 1;
    g.g_inverse = &g_inverse;
    pass.model = &model;
    pass.data = &data;
    pass.g = &g;
    pass.q = 1;
    pass.subject_count = 3;
    pass.subject_position = 4;
    pass.coef_start = 3;
    pass.owner = owner;
    pass.phi = 1.0;
  }
  ~SubjectFixture() {
    pdata_release(&data);
    ext->release(ext);
    g_module.environment = saved;
  }
  // The kernel by hand.
  double kernel(int s, double u) const {
    double v = -0.5 * g_inverse * u * u;
    for (const auto& r : rows) {
      if (r[4] != s) continue;
      const double eta = theta[0] + theta[1] * r[1] + u;
      v += r[2] * eta - std::exp(eta);
    }
    return v;
  }
};

TEST(SubjectRecentre, LogPosteriorKernelOfASubject) {
  SubjectFixture f;
  for (int s = 0; s < 2; ++s) {
    double v = 0;
    ASSERT_TRUE(smp_subject_log_posterior(f.pass, f.theta.data(), s, &v));
    EXPECT_NEAR(v, f.kernel(s, f.theta[3 + s]), 1e-12);
  }
  double v = 0;
  EXPECT_FALSE(smp_subject_log_posterior(f.pass, f.theta.data(), 2, &v));  // exp(450) overflows
}

TEST(SubjectRecentre, MovesTheSubjectToItsModeOrKeepsItsValue) {
  SubjectFixture f;
  const size_t before = host::live_optimizer_count();
  {
    SubjectRecentring r;
    ASSERT_EQ(smp_recentre_subject(r, f.pass, f.theta.data(), 1), 0);
    const double u = f.theta[4];
    const double h = 1e-5;
    const double slope = (f.kernel(1, u + h) - f.kernel(1, u - h)) / (2 * h);
    EXPECT_NEAR(slope, 0.0, 1e-3);
    EXPECT_GT(f.kernel(1, u), f.kernel(1, 3.0));
    // A subject whose rows cannot be evaluated keeps its value exactly.
    f.theta[5] = 0.25;
    ASSERT_EQ(smp_recentre_subject(r, f.pass, f.theta.data(), 2), 0);
    EXPECT_EQ(f.theta[5], 0.25);
    EXPECT_EQ(f.theta[3], 0.0);  // other subjects are not touched
  }
  EXPECT_EQ(host::live_optimizer_count(), before);
}

}  // namespace
}  // namespace zyl
