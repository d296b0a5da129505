// The log posterior over rows kept by the stand-in host's vxpdata (keyed by subject, three
// partitions), with the random-effect densities taking their work pools from the host: the same
// values as R, and no pool left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "sampling/log_posterior.h"
#include "sampling/posterior_model.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::near_relative;
using zyl_test::read_rows;

// Scores one small Poisson model with a log link and a single random intercept twice over the same
// stored rows and checks both scores. The rows are loaded into the extension's partitions, then a
// hand-built model gives the log posterior and log likelihood to compare with the reference file.
// The second model is derived from group records, completed by hand and must reproduce the first
// result exactly. Both passes share the rows, the family, theta and the work array, so the data is
// released only at the end.
TEST(LogPosteriorHost, PoissonRowsInVxpdataAgreeWithR) {
  host::environment_init();
  host::state().log.set_echo(false);
  // The environment pointer is global to the process, so the old value is kept and put back once
  // the extension is released.
  HostEnvironment* saved = g_module.environment;
  g_module.environment = host::environment();
  ExtensionInstance* ext = host::load_extension("vxpdata");
  ASSERT_NE(ext, nullptr);
  // Counted after the extension is loaded, so whatever pools loading leaves behind belong to the
  // baseline.
  const size_t pools_before = host::live_pool_count();

  // The fixture of log_posterior_refs.R, one row per observation: 1, x, y, offset, z, subject.
  const double x[] = {0.3, -1.2, 0.8, 2.0, -0.4, 1.1, 0.0, -2.2, 0.6, 1.5};
  const double y[] = {2, 0, 3, 0, 1, 4, 2, 0, 1, 5};
  const double off[] = {0.1, 0, -0.2, 0.3, 0, 0.05, 0, -0.1, 0.2, 0};
  const int subject[] = {0, 0, 1, 1, 1, 2, 2, 0, 1, 2};
  // A row is six doubles, hence 6 * 8 = 48 bytes; the array copied into the row buffer below must
  // keep that size.
  PartitionedData* data = pdata_create(ext, 6 * 8, 0, 3);
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 10; ++i) {
    // Observation 3 (x = 2.0, subject 1) is stored with a missing response, so its listed count of
    // 0 is never used.
    const double row[] = {1.0,    x[i], i == 3 ? missing_value() : y[i],
                          off[i], 1.0,  static_cast<double>(subject[i])};
    std::memcpy(data->row_buffer, row, sizeof row);
    ASSERT_EQ(pdata_add_row(data, subject[i]), 0);
  }
  // Loading has to be finished before the model reads the rows.
  ASSERT_EQ(pdata_finish_loading(data), 0);

  ResponseFamily family;
  std::memset(&family, 0, sizeof family);
  family.distribution = DIST_POISSON;
  family.link = LINK_LOG;
  family.objective_kind = OBJECTIVE_NEGLOGLIK;
  ASSERT_EQ(fam_configure(&family), 0);
  const double mean = 0.0, g = 0.5, scale = 2.0;
  const int32_t vc_end = 1;
  double work[64] = {};
  PosteriorRandom random{};
  random.q = 1;
  random.subject_count = 3;
  random.group_count = 1;
  random.subject_position = 5;
  random.coef_start = 3;
  random.cov_start = 2;
  random.params_per_level = 1;
  random.mean = &mean;
  random.g_blocks = &g;
  random.prior.kind = COVPRIOR_IGAMMA;
  random.prior.shape = CovBlockShape{COV_VC, 1, kCovNoOrder, 1, 1, &vc_end};
  random.prior.nu = 6;
  random.prior.scale = &scale;
  PosteriorModel model{};
  model.family = &family;
  model.rows = data;
  // Positions count from 0 within the stored row: response in column 2, offset in column 3, and -1
  // for a column the row lacks.
  model.layout = PosteriorRowLayout{2, -1, 3, -1};
  model.p = 2;
  model.fixed_scale_count = 2;
  model.total_params = 6;
  model.coef_prior =
      CoefPriorView{1, COEF_PRIOR_COMMON_PRECISION, 2, 0.01, nullptr, nullptr, nullptr};
  model.random = &random;
  model.random_count = 1;
  model.work = work;
  // Two fixed effects, the variance at cov_start 2 (equal to g), then one intercept per subject
  // from coef_start 3. The seventh element lies past total_params = 6 and receives the log
  // likelihood. For the first row, eta is 0.4 + 0.35 * 0.3 + 0.1 - 0.3 = 0.305.
  double theta[] = {0.4, 0.35, 0.5, -0.3, 0.2, 0.45, 0.0};
  PosteriorEval e{};
  e.with_priors = true;
  double out = 0;
  ASSERT_EQ(post_log_posterior(theta, model, &e, &out), 0);
  double want_ll = 0, want_lp = 0;
  for (const auto& r : read_rows("log_posterior_refs.txt")) {
    if (r[0] == 1) {
      want_ll = r[1];
      want_lp = r[2];
    }
  }
  EXPECT_TRUE(near_relative(theta[6], want_ll, 1e-12));
  EXPECT_TRUE(near_relative(out, want_lp, 1e-12));
  // The row data is still alive here, so equality also means that it adds nothing to this count.
  EXPECT_EQ(host::live_pool_count(), pools_before);

  // The same model read from the group's records.
  auto ctx = std::make_unique<RunContext>();
  auto spec = std::make_unique<ModelSpec>();
  RandomEffectSpec statement{};
  RandomEffectSpec* statements[] = {&statement};
  int64_t offset_record = 0;
  ctx->model_spec = spec.get();
  ctx->partitioned_data = data;
  ctx->offset_variable = reinterpret_cast<LevVariableRecord*>(&offset_record);
  spec->response_family = &family;
  spec->fixed_columns = 2;
  spec->fixed_scale_count = 2;
  spec->total_params = 6;
  // Two fixed effects plus one covariance parameter make 3, which is where the random coefficients
  // are expected to start.
  spec->nonrandom_count = 3;
  spec->random_count = 1;
  spec->random_specs = statements;
  statement.column_count = 1;
  statement.subject_count = 3;
  statement.group_count = 1;
  statement.subject_position = 5;
  statement.cov_param_count = 1;
  statement.cov_type = COV_VC;
  statement.cov_prior_kind = COVPRIOR_IGAMMA;
  statement.vc_effect_count = 1;
  statement.effect_ends = const_cast<int32_t*>(&vc_end);
  statement.band = kCovNoOrder;
  PosteriorModel read{};
  PosteriorRandom read_random{};
  ASSERT_EQ(post_model_from_group(ctx.get(), &read, &read_random), 0);
  EXPECT_EQ(read.layout.response, 2);
  EXPECT_EQ(read.layout.offset, 3);
  EXPECT_EQ(read_random.coef_start, 3);
  EXPECT_EQ(read_random.cov_start, 2);
  // Without the covariance set-up's matrices the priors cannot be scored; the likelihood can.
  double again = 0;
  read.work = work;
  EXPECT_EQ(post_log_posterior(theta, read, &e, &again), -1);
  // The model refers to its random effects by pointer, so filling read_random after the read is
  // enough for the next evaluation.
  read_random.mean = &mean;
  read_random.g_blocks = &g;
  read_random.prior.nu = 6;
  read_random.prior.scale = &scale;
  read.coef_prior = model.coef_prior;
  ASSERT_EQ(post_log_posterior(theta, read, &e, &again), 0);
  // Exact equality is intended: both models describe the same inputs, so no tolerance is allowed.
  EXPECT_EQ(again, out);

  pdata_release(&data);
  ext->release(ext);
  g_module.environment = saved;
}

}  // namespace
}  // namespace zyl
