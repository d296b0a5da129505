// The IWLS proposal of the fixed-and-scale block over rows kept by the stand-in host's vxpdata
// (three partitions): at the MLE without a prior its mean is the MLE and its covariance vcov(glm)
// of R for canonical links; elsewhere its mean is one Newton step; a normal prior combines as
// (H + P0) m = H theta + g + P0 m0; a singular information is repaired at the current point and
// rejects a candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "numerics/packed_kernels.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "sampling/iwls.h"
#include "sampling/log_posterior.h"
#include "records/zorvel_model_spec.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::near_relative;

std::vector<std::vector<double>> csv(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/sampling/data/glm/" + name);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::istringstream f(line);
    std::string cell;
    while (std::getline(f, cell, ',')) r.push_back(std::strtod(cell.c_str(), nullptr));
    rows.push_back(r);
  }
  return rows;
}

// A GLM over vxpdata rows (fixed columns, then the response and the trials) with its thread
// records, families and the proposal's work.
class Glm {
 public:
  Glm(int dist, int link, int p, bool with_trials) : p_(p) {
    host::environment_init();
    host::state().log.set_echo(false);
    saved_ = g_module.environment;
    g_module.environment = host::environment();
    ext_ = host::load_extension("vxpdata");
    const int width = p + 1 + (with_trials ? 1 : 0);
    data_ = pdata_create(ext_, width * 8, 0, kThreads);
    std::memset(&family_, 0, sizeof family_);
    family_.distribution = static_cast<uint32_t>(dist);
    family_.link = static_cast<uint32_t>(link);
    family_.objective_kind = OBJECTIVE_NEGLOGLIK;
    EXPECT_EQ(fam_configure(&family_), 0);
    model_.family = &family_;
    model_.rows = data_;
    model_.layout = PosteriorRowLayout{p, with_trials ? p + 1 : -1, -1, -1};
    model_.p = p;
    model_.fixed_scale_count = p;
    model_.total_params = p;
    for (int i = 0; i < kThreads; ++i) {
      families_[i] = family_;
      blocks_[i].assign(static_cast<size_t>(2 * p + pk_length(p)), 0.0);
      records_[i].iwls_family = &families_[i];
      records_[i].iwls_gradient = blocks_[i].data();
      records_[i].iwls_information = blocks_[i].data() + p;
      threads_[i] = &records_[i];
    }
    work_.assign(static_cast<size_t>(gamerman_work_size(p)), 0.0);
    mask_.assign(static_cast<size_t>(p), '0');
    carve_gamerman_work(w_, p, work_.data(), mask_.data());
    w_.p = p;
    w_.cholesky_tolerance = 1e-10;
  }
  ~Glm() {
    pdata_release(&data_);
    ext_->release(ext_);
    g_module.environment = saved_;
  }
  void add(const std::vector<double>& row, int64_t key) {
    std::memcpy(data_->row_buffer, row.data(), sizeof(double) * row.size());
    ASSERT_EQ(pdata_add_row(data_, key), 0);
  }
  void finish() { ASSERT_EQ(pdata_finish_loading(data_), 0); }
  int32_t sums(const double* theta) {
    IwlsPass pass{&model_, threads_, theta, p_, &data_};
    return smp_iwls_sums(pass);
  }
  const ThreadWork* merged() const { return threads_[0]; }
  GamermanWork& work() { return w_; }
  double cov(int i, int j) const { return w_.cur_cov[i >= j ? pk_offset(i, j) : pk_offset(j, i)]; }

 private:
  static constexpr int kThreads = 3;
  int p_;
  HostEnvironment* saved_;
  ExtensionInstance* ext_;
  PartitionedData* data_;
  ResponseFamily family_;
  PosteriorModel model_{};
  ResponseFamily families_[kThreads];
  std::vector<double> blocks_[kThreads];
  ThreadWork records_[kThreads]{};
  ThreadWork* threads_[kThreads];
  std::vector<double> work_;
  std::vector<char> mask_;
  GamermanWork w_;
};

// warpbreaks.csv as Poisson rows: 1, woolB, tM, tH, breaks (an extra zero column when asked).
void load_warpbreaks(Glm& g, bool zero_column) {
  int64_t key = 0;
  for (const auto& r : csv("warpbreaks.csv")) {
    std::vector<double> row = {1.0, r[1], r[2], r[3]};
    if (zero_column) row.push_back(0.0);
    row.push_back(r[0]);
    g.add(row, key++);
  }
  g.finish();
}

TEST(Iwls, AtTheMleTheProposalIsTheMleWithTheCovarianceOfR) {
  struct Case {
    const char* file;
    int dist;
  };
  for (const Case& c : {Case{"iwls_poisson.txt", DIST_POISSON}, Case{"iwls_logit.txt", DIST_BINOMIAL}}) {
    SCOPED_TRACE(c.file);
    const auto ref = zyl_test::read_rows(std::string("glm/") + c.file);
    const int p = static_cast<int>(ref[0].size());
    Glm g(c.dist, c.dist == DIST_POISSON ? LINK_LOG : LINK_LOGIT, p, c.dist == DIST_BINOMIAL);
    if (c.dist == DIST_POISSON) {
      load_warpbreaks(g, false);
    } else {
      int64_t key = 0;
      for (const auto& r : csv("esoph.csv")) g.add({1.0, r[2], r[3], r[0], r[1]}, key++);
      g.finish();
    }
    const std::vector<double>& mle = ref[0];
    ASSERT_EQ(g.sums(mle.data()), 0);
    smp_iwls_current(g.work(), g.merged(), mle.data(), 0.0);
    for (int i = 0; i < p; ++i) {
      EXPECT_NEAR(g.work().cur_mean[i], mle[i], 1e-9 * (1 + std::fabs(mle[i])));
      for (int j = 0; j < p; ++j)
        EXPECT_TRUE(near_relative(g.cov(i, j), ref[1 + i][j], 1e-7, 1e-15)) << i << j;
    }
    EXPECT_EQ(g.work().ridge_repairs + g.work().identity_repairs, 0);
    // The candidate form gives the same proposal.
    ASSERT_EQ(smp_iwls_candidate(g.work(), g.merged(), mle.data(), 0.0), 0);
    for (int i = 0; i < p; ++i) EXPECT_DOUBLE_EQ(g.work().cand_mean[i], g.work().cur_mean[i]);
  }
}

TEST(Iwls, AwayFromTheMleTheMeanIsOneNewtonStep) {
  const auto ref = zyl_test::read_rows("glm/iwls_poisson.txt");
  Glm g(DIST_POISSON, LINK_LOG, 4, false);
  load_warpbreaks(g, false);
  const std::vector<double>& theta0 = ref[5];
  ASSERT_EQ(g.sums(theta0.data()), 0);
  smp_iwls_current(g.work(), g.merged(), theta0.data(), -2.5);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(g.work().cur_mean[i], ref[6][i], 1e-10);
  // The log posterior of the point is its log-likelihood plus the prior term given.
  double loglik = 0;
  for (const auto& r : csv("warpbreaks.csv")) {
    const double eta = theta0[0] + theta0[1] * r[1] + theta0[2] * r[2] + theta0[3] * r[3];
    loglik += r[0] * eta - std::exp(eta);
  }
  EXPECT_TRUE(near_relative(g.work().cur_logpost, loglik - 2.5, 1e-12));
}

TEST(Iwls, ANormalPriorCombinesWithTheInformation) {
  Glm g(DIST_POISSON, LINK_LOG, 4, false);
  load_warpbreaks(g, false);
  std::vector<double> P0(static_cast<size_t>(pk_length(4)), 0.0), P0m0 = {0.3, -0.1, 0.0, 0.2};
  for (int i = 0; i < 4; ++i) P0[static_cast<size_t>(pk_offset(i, i))] = 0.5 + i;
  P0[static_cast<size_t>(pk_offset(2, 1))] = 0.25;
  g.work().prior_precision = P0.data();
  g.work().prior_precision_mean = P0m0.data();
  const double theta[] = {3.5, 0.1, -0.2, -0.3};
  ASSERT_EQ(g.sums(theta), 0);
  smp_iwls_current(g.work(), g.merged(), theta, 0.0);
  // A = H + P0 with H = minus the log-likelihood Hessian; A m must equal H theta + g + P0 m0, and
  // A V = I.
  const ThreadWork* s = g.merged();
  auto A = [&](int i, int j) {
    const int64_t k = i >= j ? pk_offset(i, j) : pk_offset(j, i);
    return -s->iwls_information[k] + P0[static_cast<size_t>(k)];
  };
  auto H = [&](int i, int j) { return -s->iwls_information[i >= j ? pk_offset(i, j) : pk_offset(j, i)]; };
  for (int i = 0; i < 4; ++i) {
    double lhs = 0, rhs = s->iwls_gradient[i] + P0m0[static_cast<size_t>(i)];
    for (int j = 0; j < 4; ++j) {
      lhs += A(i, j) * g.work().cur_mean[j];
      rhs += H(i, j) * theta[j];
    }
    EXPECT_TRUE(near_relative(lhs, rhs, 1e-10, 1e-10)) << i;
    for (int j = 0; j < 4; ++j) {
      double av = 0;
      for (int k = 0; k < 4; ++k) av += A(i, k) * g.cov(k, j);
      EXPECT_NEAR(av, i == j ? 1.0 : 0.0, 1e-10);
    }
  }
}

TEST(Iwls, ASingularInformationIsRepairedAtTheCurrentPointAndRejectsACandidate) {
  Glm g(DIST_POISSON, LINK_LOG, 5, false);
  load_warpbreaks(g, true);
  const double theta[] = {3.5, 0.1, -0.2, -0.3, 0.0};
  ASSERT_EQ(g.sums(theta), 0);
  g.work().singularity_tolerance = 1e-12;
  smp_iwls_current(g.work(), g.merged(), theta, 0.0);
  EXPECT_EQ(g.work().ridge_repairs, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::isfinite(g.work().cur_mean[i]));
    EXPECT_GT(g.cov(i, i), 0.0);
  }
  EXPECT_EQ(smp_iwls_candidate(g.work(), g.merged(), theta, 0.0), -1);
}

TEST(Iwls, AFailedRowOnAnyThreadFailsThePass) {
  for (int64_t key : {0, 1, 2}) {
    SCOPED_TRACE(key);
    Glm g(DIST_POISSON, LINK_LOG, 4, false);
    int64_t k = 0;
    for (const auto& r : csv("warpbreaks.csv")) g.add({1.0, r[1], r[2], r[3], r[0]}, 3 * (k++));
    // One row, in partition key alone, whose mean underflows to 0.
    g.add({1.0, 0.0, 0.0, 900.0, 5.0}, key);
    g.finish();
    const double theta[] = {3.5, 0.1, -0.2, -0.5};
    EXPECT_EQ(g.sums(theta), -1);
  }
}

}  // namespace
}  // namespace zyl
