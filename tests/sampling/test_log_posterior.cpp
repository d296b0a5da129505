// The log posterior over partitioned rows: log-likelihood and log posterior
// against R on small designs, the gradient and Hessian of the fixed-and-scale
// block against central differences, the per-group variance found through the
// R-side subject, and the evaluations that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "../shell/step_harness.h"
#include "numerics/family.h"
#include "numerics/special_packed_index.h"
#include "sampling/log_posterior.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::five_point;
using zyl_test::near_relative;
using zyl_test::read_rows;

// The random-effect densities take their work from a pool of the host: a
// malloc-backed one.
struct MallocPool {
  MemoryPool abi{};
  std::vector<void*> blocks;
};

struct PoolEnvironment {
  HostEnvironment env{};
  HostEnvironment* saved = nullptr;
  int live = 0;

  static void* allocate(MemoryPool* pool, size_t size, uint32_t) {
    void* b = std::calloc(1, size ? size : 1);
    reinterpret_cast<MallocPool*>(pool)->blocks.push_back(b);
    return b;
  }
  static void destroy(MemoryPool* pool) {
    auto* p = reinterpret_cast<MallocPool*>(pool);
    for (void* b : p->blocks) std::free(b);
    --static_cast<PoolEnvironment*>(p->abi.host_private)->live;
    delete p;
  }
  static MemoryPool* create(HostEnvironment* env, const PoolParams*, int32_t, const char*) {
    auto* p = new MallocPool();
    p->abi.allocate = &allocate;
    p->abi.destroy = &destroy;
    p->abi.host_private = env->host_private;
    ++static_cast<PoolEnvironment*>(env->host_private)->live;
    return &p->abi;
  }
  PoolEnvironment() {
    env.host_private = this;
    env.create_pool = &create;
    saved = g_module.environment;
    g_module.environment = &env;
  }
  ~PoolEnvironment() { g_module.environment = saved; }
};

// Rows held in memory in partitions of given sizes, read through the
// partitioned-data operations.
struct MemoryRows {
  PartitionedDataOps ops{};
  DataPartitionOps part_ops{};
  PartitionedData data{};
  std::vector<DataPartition> parts;
  std::vector<double> values;

  MemoryRows(std::vector<double> rows, int32_t stride, const std::vector<int32_t>& sizes)
      : values(std::move(rows)) {
    ops.partition = [](PartitionedData* d, int32_t i) -> DataPartition* {
      auto* self = static_cast<MemoryRows*>(d->host_private);
      return i < static_cast<int32_t>(self->parts.size()) ? &self->parts[i] : nullptr;
    };
    data.ops = &ops;
    data.host_private = this;
    data.partition_count = static_cast<int32_t>(sizes.size());
    int64_t start = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      DataPartition p{};
      p.ops = &part_ops;
      p.rows = values.data() + start * stride;
      p.row_count = sizes[i];
      p.row_stride = stride;
      p.index = static_cast<int32_t>(i);
      parts.push_back(p);
      start += sizes[i];
    }
    data.row_count = static_cast<int32_t>(start);
  }
  MemoryRows(const MemoryRows&) = delete;
};

ResponseFamily make_family(uint32_t dist, uint32_t link, bool free) {
  ResponseFamily f;
  std::memset(&f, 0, sizeof f);
  f.distribution = dist;
  f.link = link;
  f.objective_kind = OBJECTIVE_NEGLOGLIK;
  f.dispersion_input = free ? missing_value() : 1.0;
  EXPECT_EQ(fam_configure(&f), 0);
  return f;
}

double reference(int id, int which) {
  for (const auto& r : read_rows("log_posterior_refs.txt")) {
    if (static_cast<int>(r[0]) == id) return r[which];
  }
  ADD_FAILURE() << "no fixture " << id;
  return 0;
}

// Poisson with an offset and a random intercept over three subjects (as in the
// R script).
struct PoissonModel {
  PoolEnvironment host;
  std::vector<double> x = {0.3, -1.2, 0.8, 2.0, -0.4, 1.1, 0.0, -2.2, 0.6, 1.5};
  std::vector<double> y = {2, 0, 3, -1, 1, 4, 2, 0, 1, 5};
  std::vector<double> off = {0.1, 0, -0.2, 0.3, 0, 0.05, 0, -0.1, 0.2, 0};
  std::vector<double> code = {0, 0, 1, 1, -2, 2, 2, 0, 1, 2};
  ResponseFamily family = make_family(DIST_POISSON, LINK_LOG, false);
  std::vector<double> theta = {0.4, 0.35, 0.5, -0.3, 0.2, 0.45, 0.0};
  double mean = 0.0, g = 0.5, scale = 2.0, work[64] = {};
  int32_t vc_end = 1;
  PosteriorRandom random{};
  PosteriorModel model{};
  std::unique_ptr<MemoryRows> rows;

  PoissonModel() {
    std::vector<double> stored;
    for (int i = 0; i < 10; ++i) {
      stored.insert(stored.end(),
                    {1.0, x[i], i == 3 ? missing_value() : y[i], off[i], 1.0, code[i]});
    }
    rows = std::make_unique<MemoryRows>(stored, 6, std::vector<int32_t>{6, 4});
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
    model.family = &family;
    model.rows = &rows->data;
    model.layout = PosteriorRowLayout{2, -1, 3, -1};
    model.p = 2;
    model.fixed_scale_count = 2;
    model.total_params = 6;
    model.coef_prior =
        CoefPriorView{1, COEF_PRIOR_COMMON_PRECISION, 2, 0.01, nullptr, nullptr, nullptr};
    model.random = &random;
    model.random_count = 1;
    model.work = work;
  }
};

TEST(LogPosterior, PoissonWithRandomInterceptAgreesWithR) {
  PoissonModel m;
  ASSERT_LE(post_log_posterior_work_size(m.model), 64);
  PosteriorEval e{};
  double out = 0;
  ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &out), 0);
  // Without priors the out value is the log-likelihood without its constants.
  EXPECT_EQ(out, m.theta[6]);
  EXPECT_EQ(e.log_likelihood, out);
  e.with_priors = true;
  ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &out), 0);
  EXPECT_TRUE(near_relative(m.theta[6], reference(1, 1), 1e-12));
  EXPECT_TRUE(near_relative(out, reference(1, 2), 1e-12));
  EXPECT_EQ(m.host.live, 0);  // every density's work pool went back
  // A flat coefficient prior adds nothing even with a table kind set.
  m.model.coef_prior.kind = 0;
  double flat = 0;
  ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &flat), 0);
  EXPECT_NEAR(out - flat,
              -2 * 0.9189385332046728 + std::log(0.01) - 0.005 * (0.4 * 0.4 + 0.35 * 0.35), 1e-12);
}

TEST(LogPosterior, PartitioningDoesNotChangeTheValue) {
  PoissonModel m;
  PosteriorEval e{};
  e.with_priors = true;
  double whole = 0;
  ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &whole), 0);
  std::vector<double> values(m.rows->values);
  for (const std::vector<int32_t>& sizes :
       {std::vector<int32_t>{10}, std::vector<int32_t>{1, 2, 3, 4},
        std::vector<int32_t>{0, 10, 0}}) {
    MemoryRows other(values, 6, sizes);
    m.model.rows = &other.data;
    double v = 0;
    ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &v), 0);
    EXPECT_NEAR(v, whole, 1e-12);
  }
}

TEST(LogPosterior, VarianceOfEachRowComesFromItsSubjectsGroup) {
  // Two R-side groups, one variance each; the rows hold the R-side subject,
  // whose group decides.
  const double x[] = {0.5, 1.5, -0.5, 2.5, 1.0, -1.0, 0.2, 0.9};
  const double y[] = {1.2, 2.9, 0.1, 4.4, 2.2, -0.3, 0.8, 1.6};
  const double rs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  std::vector<double> stored;
  for (int i = 0; i < 8; ++i) stored.insert(stored.end(), {1.0, x[i], y[i], 0.0, rs[i]});
  MemoryRows rows(stored, 5, {3, 5});
  ResponseFamily family = make_family(DIST_NORMAL, LINK_IDENTITY, true);
  const int32_t groups[] = {0, 1, 1, 0};
  const double rscale = 2.0;
  double work[16] = {};
  PosteriorModel model{};
  model.family = &family;
  model.rows = &rows.data;
  model.layout = PosteriorRowLayout{2, -1, -1, 4};
  model.p = 2;
  model.fixed_scale_count = 4;
  model.total_params = 4;
  model.normal_identity = true;
  model.scale_count = 2;
  model.rside_params_per_group = 1;
  model.rside_groups = 2;
  model.rside_subject_count = 4;
  model.rside_subject_group = groups;
  model.rside_dimension = 1;
  model.rside_type = COV_VC;
  model.rside_nu = 4;
  model.rside_scale = &rscale;
  model.work = work;
  double theta[] = {0.7, 1.3, 0.4, 1.7, 0.0};
  PosteriorEval e{};
  e.with_priors = true;
  double out = 0;
  ASSERT_EQ(post_log_posterior(theta, model, &e, &out), 0);
  EXPECT_TRUE(near_relative(theta[4], reference(2, 1), 1e-12));
  EXPECT_TRUE(near_relative(out, reference(2, 2), 1e-12));
  // A subject outside the R side's subjects, or a subject without a group,
  // fails the evaluation.
  rows.values[4 * 5 + 4] = 7;
  EXPECT_EQ(post_log_posterior(theta, model, &e, &out), -1);
  rows.values[4 * 5 + 4] = 2;
  const int32_t lost[] = {0, 1, -1, 0};
  model.rside_subject_group = lost;
  EXPECT_EQ(post_log_posterior(theta, model, &e, &out), -1);
  // Without the rows' R-side subjects the variances cannot be told apart.
  model.rside_subject_group = groups;
  model.layout.repeated_subject = -1;
  EXPECT_EQ(post_log_posterior(theta, model, &e, &out), -1);
}

TEST(LogPosterior, GradientAndHessianMatchCentralDifferences) {
  // Gamma with a log link and a free shape: the block is (b0, b1, phi).
  const double x[] = {0.2, -0.7, 1.1, 0.4, -1.5, 0.9, 0.0, 1.8, -0.3, 0.6};
  const double y[] = {1.3, 0.4, 3.1, 1.9, 0.2, 2.6, 1.0, 5.2, 0.7, 1.4};
  std::vector<double> stored;
  for (int i = 0; i < 10; ++i) stored.insert(stored.end(), {1.0, x[i], y[i]});
  MemoryRows rows(stored, 3, {4, 6});
  ResponseFamily family = make_family(DIST_GAMMA, LINK_LOG, true);
  double work[8] = {};
  PosteriorModel model{};
  model.family = &family;
  model.rows = &rows.data;
  model.layout = PosteriorRowLayout{2, -1, -1, -1};
  model.p = 2;
  model.fixed_scale_count = 3;
  model.total_params = 3;
  model.scale_count = 1;
  model.scale_prior = ScalePriorView{SCALE_PRIOR_GAMMA, 0, 0};
  model.work = work;
  auto eval = [&](const std::vector<double>& point, std::vector<double>* g,
                  std::vector<double>* H) {
    std::vector<double> theta = point;
    theta.push_back(0);
    g->assign(3, 99.0);
    H->assign(6, 99.0);
    PosteriorEval e{};
    e.with_gradient = true;
    e.gradient = g->data();
    e.hessian = H->data();
    double out = 0;
    EXPECT_EQ(post_log_posterior(theta.data(), model, &e, &out), 0);
    return out;
  };
  const std::vector<double> at = {0.15, 0.6, 2.5};
  std::vector<double> g, H, gh, Hh;
  const double value = eval(at, &g, &H);
  for (int k = 0; k < 3; ++k) {
    auto moved = [&](double v) {
      std::vector<double> p = at;
      p[k] = v;
      return p;
    };
    const double h = 1e-4 * (k == 2 ? at[2] : 1.0);
    const double dk = five_point([&](double v) { return eval(moved(v), &gh, &Hh); }, at[k], h);
    EXPECT_TRUE(near_relative(g[k], dk, 1e-6, 1e-8 * (1 + std::fabs(value)))) << "gradient " << k;
    for (int j = 0; j < 3; ++j) {
      const double hjk = five_point(
          [&](double v) {
            eval(moved(v), &gh, &Hh);
            return gh[j];
          },
          at[k], h);
      EXPECT_TRUE(near_relative(H[pk_index(j, k)], hjk, 1e-6, 1e-8 * (1 + std::fabs(value))))
          << "Hessian " << j << ", " << k;
    }
  }
  // Without the gradient flag the block is still zeroed.
  std::vector<double> theta = at;
  theta.push_back(0);
  PosteriorEval e{};
  e.gradient = g.data();
  e.hessian = H.data();
  double out = 0;
  ASSERT_EQ(post_log_posterior(theta.data(), model, &e, &out), 0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  for (double v : H) EXPECT_EQ(v, 0.0);
  // The scale prior joins with the priors: gamma(4, 4) at phi, and -1e15 at a
  // negative phi.
  e.with_priors = true;
  double with = 0;
  ASSERT_EQ(post_log_posterior(theta.data(), model, &e, &with), 0);
  EXPECT_NEAR(with - theta[3], 3 * std::log(2.5) - 4 * std::log(0.25) - std::lgamma(4.0) - 10,
              1e-12);
}

TEST(LogPosterior, FailuresLeaveTheOutValueUnwritten) {
  PoissonModel m;
  PosteriorEval e{};
  e.with_priors = true;
  double out = 123;
  // A log link driven to a zero mean.
  std::vector<double> theta = m.theta;
  theta[0] = -800;
  EXPECT_EQ(post_log_posterior(theta.data(), m.model, &e, &out), -1);
  EXPECT_EQ(out, 123);
  // A row without a response is not read further, whatever its subject code says.
  double good = 0;
  m.rows->values[3 * 6 + 5] = 99;
  ASSERT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &good), 0);
  EXPECT_TRUE(near_relative(good, reference(1, 2), 1e-12));
  // A subject code beyond the statement's subjects.
  m.rows->values[5 * 6 + 5] = 3;
  EXPECT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &out), -1);
  m.rows->values[5 * 6 + 5] = 2;
  // A G matrix that is not positive definite.
  m.g = -0.5;
  EXPECT_EQ(post_log_posterior(m.theta.data(), m.model, &e, &out), -1);
  EXPECT_EQ(out, 123);
}

TEST(LogPosterior, RSideLikelihoodFromElsewhereAndItsInverseWishart) {
  // Normal identity with an unstructured 2 x 2 R side: the log-likelihood
  // arrives negated from the R-side update; the prior is the inverse Wishart of
  // each R block.
  ResponseFamily family = make_family(DIST_NORMAL, LINK_IDENTITY, true);
  const int32_t groups[] = {0};
  const double S[] = {1.0, 0.2, 1.0}, R[] = {2.0, 0.5, 1.5};
  double work[64] = {};
  PosteriorModel model{};
  model.family = &family;
  model.p = 1;
  model.fixed_scale_count = 4;
  model.total_params = 4;
  model.normal_identity = true;
  model.scale_count = 3;
  model.rside_params_per_group = 3;
  model.rside_groups = 1;
  model.rside_subject_count = 1;
  model.rside_subject_group = groups;
  model.rside_dimension = 2;
  model.rside_type = COV_UN;
  model.rside_band = 2;
  model.rside_nu = 5;
  model.rside_scale = S;
  model.r_blocks = R;
  model.work = work;
  double theta[] = {0.0, 2.0, 0.5, 1.5, 0.0};
  PosteriorEval e{};
  e.with_priors = true;
  e.log_likelihood = 7.5;
  double out = 0;
  ASSERT_EQ(post_log_posterior(theta, model, &e, &out), 0);
  EXPECT_EQ(theta[4], -7.5);
  EXPECT_NEAR(out + 7.5, post_wishart_logpdf(R, S, 2, 5, work), 1e-12);
  // An R block that is not positive definite stops the evaluation, and the log says why.
  test::linked_zorvproc();
  HostTask* saved_task = zyl_current_task;
  HostEnvironment* saved_environment = g_module.environment;
  zyl_current_task = test::linked_zorvproc().task;
  g_module.environment = host::environment();
  host::state().log.clear();
  const double bad[] = {1.0, 2.0, 1.0};
  model.r_blocks = bad;
  e.log_likelihood = 7.5;
  EXPECT_EQ(post_log_posterior(theta, model, &e, &out), -1);
  EXPECT_EQ(e.message, kMsgInverseWishartPrior);
  zyl_current_task = saved_task;
  g_module.environment = saved_environment;
  const std::vector<std::string> log = host::state().log.lines();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::string("ERROR: Invalid specification for the parameters in an inverse Wishart prior.")),
            1);
}

}  // namespace
}  // namespace zyl
