// The choice log likelihoods and priors: the multinomial logit against R's conditional logit, the
// closed forms of small sets, overflow, allocation and MaxDiff data, the nested logit with unit
// lambdas, the coefficient priors against dnorm and dmvnorm, the lambda prior, the inverse
// Wishart term against MCMCpack::diwish and the bounded transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "choice/choice_probabilities.h"
#include "choice/log_posterior.h"
#include "records/kestran_model_spec.h"
#include "choice/stages.h"
#include "host/abi/types.h"
#include "model_capture.h"
#include "numerics/cholesky.h"

// Heap requests of the calling thread, so that a test can show a density takes no memory of its
// own: memory the failure switch of the host could never refuse.
thread_local int64_t t_heap_requests = 0;
void* operator new(size_t n) {
  ++t_heap_requests;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++t_heap_requests;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every form that can free what the forms above return frees it the same way (the sanitizers
// check that new and delete pair up). g++ cannot see that the replaced forms pair malloc with free
// and warns at each inlined delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zyl {
namespace {


// Runs a step and calls `body` with the group's context once the choice summary has run.
std::function<void(ChoiceRunContext*)> g_body;
int32_t hook_log_posterior(const char* stage, ChoiceRunContext* ctx, int32_t) {
  if (std::string(stage) == "par_setup_group" && g_body) g_body(ctx);
  return 0;
}

class LogPosteriorTest : public ::testing::Test {
 protected:
  void SetUp() override { test::linked_kestproc(); }
  void TearDown() override {
    ch_set_stage_hook(nullptr);
    g_body = nullptr;
  }
  // The log likelihood at each b (coefficients in design order).
  std::vector<double> loglik(const std::string& data, const std::vector<std::string>& statements,
                             const std::vector<std::vector<double>>& bs) {
    work_.write("d.csv", data);
    std::vector<double> out;
    g_body = [&](ChoiceRunContext* ctx) {
      auto* spec = ctx->model_spec;
      for (const auto& b : bs) {
        std::vector<double> params(b);
        params.resize(b.size() + 64, 0.0);
        spec->current_parameters = params.data();
        const int32_t r = spec->model_type == 2 ? ch_post_nested_logit_loglik(ctx) : ch_post_logit_loglik(ctx);
        EXPECT_EQ(r, 0);
        out.push_back(spec->log_value);
      }
      spec->current_parameters = nullptr;
    };
    ch_set_stage_hook(&hook_log_posterior);
    test::StepCapture r = test::run_readers(statements);
    EXPECT_EQ(r.code, 0) << test::joined(r.log);
    return out;
  }
  test::WorkFolder work_;
};

TEST_F(LogPosteriorTest, MultinomialLogitEqualsTheConditionalLogitOfR) {
  const std::string data = test::data_file("mnl_sets.csv");
  std::vector<std::vector<double>> bs;
  std::vector<double> expected;
  for (const auto& row : test::reference_rows("mnl_loglik.csv")) {
    bs.push_back({std::stod(row[0]), std::stod(row[1])});
    expected.push_back(std::stod(row[2]));
  }
  ASSERT_EQ(bs.size(), 5u);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::vector<double> got = loglik(data,
                                     {"proc kestran data=d seed=1 nthreads=" + std::to_string(threads), "class set",
                                      "model choice = x1 x2 / choiceset=(set)"},
                                     bs);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-11 * std::fabs(expected[i])) << i;
  }
}

TEST_F(LogPosteriorTest, SmallSetsHaveTheirClosedForms) {
  const std::vector<std::string> model = {"proc kestran data=d seed=1", "class set",
                                          "model choice = x / choiceset=(set)"};
  // Two alternatives, the last one chosen: -log(1 + e^(u1 - u2)).
  std::vector<double> ll = loglik("set,choice,x\n1,0,2\n1,1,0.5\n2,1,1\n2,0,3\n", model, {{0.7}});
  ASSERT_EQ(ll.size(), 1u);
  EXPECT_NEAR(ll[0], -std::log1p(std::exp(0.7 * 1.5)) - std::log1p(std::exp(0.7 * 2)), 1e-14);

  // A utility difference beyond the exponential's range makes the whole likelihood -1e15.
  ll = loglik("set,choice,x\n1,0,2\n1,1,0.5\n2,1,1\n2,0,3\n", model, {{480}});
  EXPECT_EQ(ll[0], -1e15);

  // Allocation shares with the default total 10: 10 x the sum of share x log probability.
  ll = loglik("set,choice,x\n1,0.2,1\n1,0.3,2\n1,0.5,0\n2,0.6,1\n2,0.4,-1\n",
              {"proc kestran data=d seed=1", "class set", "model choice = x / choiceset=(set) choicetype=allocation"},
              {{0.4}});
  auto log_p = [](std::vector<double> u, size_t k) {
    double s = 0;
    for (double v : u) s += std::exp(v);
    return u[k] - std::log(s);
  };
  const double expected =
      10 * (0.2 * log_p({0.4, 0.8, 0}, 0) + 0.3 * log_p({0.4, 0.8, 0}, 1) + 0.5 * log_p({0.4, 0.8, 0}, 2)) +
      10 * (0.6 * log_p({0.4, -0.4}, 0) + 0.4 * log_p({0.4, -0.4}, 1));
  EXPECT_NEAR(ll[0], expected, 1e-12);

  // MaxDiff: the best choice among the attributes and the worst among the negated ones.
  ll = loglik("set,choice,x\n1,1,1\n1,0,2\n1,-1,4\n",
              {"proc kestran data=d seed=1", "class set", "model choice = x / choiceset=(set) choicetype=maxdiff"},
              {{0.3}});
  EXPECT_NEAR(ll[0], log_p({0.3, 0.6, 1.2}, 0) + log_p({-0.3, -0.6, -1.2}, 2), 1e-14);
}

TEST_F(LogPosteriorTest, NestedLogitWithUnitLambdasIsTheMultinomialLogit) {
  const std::string data = "set,alt,choice,x\n1,1,1,1\n1,2,0,2\n1,3,0,4\n2,1,0,3\n2,2,1,5\n2,3,0,1\n";
  const std::vector<double> mnl =
      loglik(data, {"proc kestran data=d seed=1", "class set", "model choice = x / choiceset=(set)"}, {{0.25}});
  // Nests (1 2) and (3): one free lambda, set to 1.
  const std::vector<double> nl = loglik(data,
                                        {"proc kestran data=d seed=1", "class set",
                                         "model choice = x / choiceset=(set) type=nlogit nest=(1 1 2) alteridx=alt"},
                                        {{0.25, 1.0}});
  ASSERT_EQ(nl.size(), 1u);
  EXPECT_NEAR(nl[0], mnl[0], 1e-13);

  // A lambda of 0.5 in nest 1: the nested logit's own closed form.
  const std::vector<double> half = loglik(data,
                                          {"proc kestran data=d seed=1", "class set",
                                           "model choice = x / choiceset=(set) type=nlogit nest=(1 1 2) alteridx=alt"},
                                          {{0.25, 0.5}});
  auto set_ll = [](double u1, double u2, double u3, int chosen) {
    const double l = 0.5, s1 = std::exp(u1 / l) + std::exp(u2 / l), s2 = std::exp(u3);
    const double D = std::pow(s1, l) + s2;
    const double u[] = {u1, u2, u3};
    return chosen < 2 ? u[chosen] / l + (l - 1) * std::log(s1) - std::log(D) : u3 - std::log(D);
  };
  EXPECT_NEAR(half[0], set_ll(0.25, 0.5, 1.0, 0) + set_ll(0.75, 1.25, 0.25, 1), 1e-13);

  // A utility below the exponential's range: 0 in the nested logit's sums gives -1e15 there, while
  // the multinomial logit, which works with differences, stays finite.
  const std::string far = "set,alt,choice,x\n1,1,1,1000\n1,2,0,1001\n1,3,0,999\n";
  const std::vector<std::string> logit = {"proc kestran data=d seed=1", "class set", "model choice = x / choiceset=(set)"};
  EXPECT_GT(loglik(far, logit, {{-1.0}})[0], -5);
  EXPECT_EQ(loglik(far,
                   {"proc kestran data=d seed=1", "class set",
                    "model choice = x / choiceset=(set) type=nlogit nest=(1 1 2) alteridx=alt"},
                   {{-1.0, 1.0}})[0],
            -1e15);
}

// A spec with a coefficient block of `a` and the prior arrays of the type.
struct PriorFixture {
  ChoiceRunContext ctx{};
  ChoiceModelSpec spec{};
  std::vector<double> means{0.1, -0.5, 1.0}, precisions{0.5, 2.0, 0.04}, factor, work{0, 0, 0};
  explicit PriorFixture(int32_t type) {
    ctx.model_spec = &spec;
    spec.model_type = 1;
    spec.parameter_counts[0] = spec.parameter_counts[1] = 3;
    spec.prior_type = type;
    spec.coeff_prior_kind = 1;
    spec.prior_means = means.data();
    spec.prior_precisions = precisions.data();
    // Packed lower Cholesky factor of the covariance the R script uses.
    factor = {2.0, 0.3, 1.0, -0.2, 0.1, 0.5};
    double diag[3];
    std::vector<double> cov = factor;
    pk_cholesky_rel(cov.data(), factor.data(), diag, 3);
    spec.prior_cholesky = factor.data();
    spec.prior_work = work.data();
  }
};

TEST_F(LogPosteriorTest, CoefficientPriorsMatchDnormAndDmvnorm) {
  // Type 1: one zero coefficient, common precision 0.01.
  {
    ChoiceRunContext ctx{};
    ChoiceModelSpec spec{};
    ctx.model_spec = &spec;
    spec.parameter_counts[1] = 1;
    spec.prior_type = 1;
    spec.common_precision = 0.01;
    const double b = 0;
    EXPECT_DOUBLE_EQ(ch_post_coef_prior_logpdf(&ctx, &b), -3.2215236261987186);
  }
  const double b[3] = {0.3, -1.1, 2.0};
  for (const auto& row : test::reference_rows("prior_logpdf.csv")) {
    SCOPED_TRACE(row[0]);
    PriorFixture f(row[0].back() - '0');
    EXPECT_NEAR(ch_post_coef_prior_logpdf(&f.ctx, b), std::stod(row[1]), 1e-13);
  }
  // A flat prior adds nothing.
  PriorFixture flat(0);
  EXPECT_EQ(ch_post_coef_prior_logpdf(&flat.ctx, b), 0);
}

TEST_F(LogPosteriorTest, LambdaPriorBranches) {
  ChoiceModelSpec spec{};
  spec.design_width = 1;
  spec.free_lambda_count = 1;
  struct Case {
    double p, lambda, expected;
  };
  const Case cases[] = {
      {0.8, 0.5, std::log(0.8)}, {0, 0.5, std::log(0.8)},  // 0 is read as 0.8
      {0.6, 1.0, std::log(0.6)}, {0.6, 2.5, std::log(0.6) - 1.5 * 0.6 / 0.4},
      {0.6, 5.0, -1e15},         {0.6, 0.0, -1e15},
      {1.0, 1.5, -1e15},
  };
  for (const Case& c : cases) {
    spec.lambda_prior_a = c.p;
    EXPECT_DOUBLE_EQ(ch_post_lambda_logprior(&spec, &c.lambda), c.expected) << c.p << " " << c.lambda;
  }
}

TEST_F(LogPosteriorTest, InverseWishartTermIsTheDensityOfDiwish) {
  ChoiceRunContext ctx{};
  ChoiceModelSpec spec{};
  ChoiceRandomEffects re{};
  ctx.model_spec = &spec;
  ctx.random_effects = &re;
  ctx.random_statements = 1;
  ctx.logpost_evaluated = 1;
  re.q = 2;
  double covariance[3] = {1.5, 0.4, 0.8};
  double scale[3] = {2.0, -0.3, 1.2};
  double mean[2] = {0, 0};
  double scratch[16] = {};
  ChoiceSamplerWork work{covariance, mean, scale, 0, scratch, nullptr, 0};
  for (const auto& row : test::reference_rows("iwish_logpdf.csv")) {
    work.prior_df = std::stod(row[0]);
    double parameters[4] = {};
    EXPECT_NEAR(ch_post_log_posterior(parameters, &ctx, &work), std::stod(row[1]), 1e-12) << row[0];
  }
  // Left out without the sampler's work (the start-value search's objective), and while the
  // evaluated byte is clear.
  double parameters[4] = {};
  EXPECT_EQ(ch_post_log_posterior(parameters, &ctx, nullptr), 0);
  EXPECT_EQ(ch_post_fixed_log_posterior(parameters, &ctx), 0);
  ctx.logpost_evaluated = 0;
  EXPECT_EQ(ch_post_log_posterior(parameters, &ctx, &work), 0);
}

// The nested logit's lambdas and nest sums and the inverse Wishart term's scratch come from the
// group's arrays, not from a heap the failure switch cannot see: a first call on a fresh thread
// asks the heap for nothing.
TEST_F(LogPosteriorTest, DensitiesTakeNoMemoryOfTheirOwn) {
  const std::string data = "set,alt,choice,x\n1,1,1,0.25\n1,2,0,0.5\n1,3,0,1\n2,1,0,0.75\n2,2,1,1.25\n2,3,0,0.25\n";
  work_.write("d.csv", data);
  int64_t nested_requests = -1;
  g_body = [&](ChoiceRunContext* ctx) {
    auto* spec = ctx->model_spec;
    std::vector<double> params(64, 0.0);
    params[0] = 0.25;
    params[1] = 0.5;
    spec->current_parameters = params.data();
    std::thread([&] {
      const int64_t before = t_heap_requests;
      EXPECT_EQ(ch_post_nested_logit_loglik(ctx), 0);
      nested_requests = t_heap_requests - before;
    }).join();
    spec->current_parameters = nullptr;
  };
  ch_set_stage_hook(&hook_log_posterior);
  test::StepCapture r = test::run_readers(
      {"proc kestran data=d seed=1", "class set", "model choice = x / choiceset=(set) type=nlogit nest=(1 1 2) alteridx=alt"});
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(nested_requests, 0);

  ChoiceRunContext ctx{};
  ChoiceModelSpec spec{};
  ChoiceRandomEffects re{};
  ctx.model_spec = &spec;
  ctx.random_effects = &re;
  ctx.random_statements = 1;
  ctx.logpost_evaluated = 1;
  re.q = 2;
  double covariance[3] = {1.5, 0.4, 0.8}, scale[3] = {2.0, -0.3, 1.2}, mean[2] = {0, 0}, scratch[10] = {};
  ChoiceSamplerWork work{covariance, mean, scale, 4, scratch, nullptr, 0};
  int64_t wishart_requests = -1;
  double value = 0;
  std::thread([&] {
    double parameters[4] = {};
    const int64_t before = t_heap_requests;
    value = ch_post_log_posterior(parameters, &ctx, &work);
    wishart_requests = t_heap_requests - before;
  }).join();
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_EQ(wishart_requests, 0);
}

// The probit probabilities of large sets integrate on the stack: a first call on a fresh thread asks
// the heap for nothing, and a set beyond the rule's order has no probabilities.
TEST_F(LogPosteriorTest, ProbitProbabilitiesTakeNoMemoryOfTheirOwn) {
  for (const int32_t n : {3, 6, 21, 22}) {
    SCOPED_TRACE(n);
    const int32_t m = n - 1;
    std::vector<double> u(static_cast<size_t>(n)), sigma(static_cast<size_t>(m * (m + 1) / 2)), p(u.size());
    for (int32_t i = 0; i < n; ++i) u[static_cast<size_t>(i)] = 0.1 * i;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j <= i; ++j) sigma[static_cast<size_t>(i * (i + 1) / 2 + j)] = i == j ? 1.0 : 0.5;
    int64_t requests = -1;
    bool ok = false;
    std::thread([&] {
      const int64_t before = t_heap_requests;
      ok = ch_probit_probabilities(u.data(), n, sigma.data(), p.data());
      requests = t_heap_requests - before;
    }).join();
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(ok, n <= 21);
    if (ok) {
      double sum = 0;
      for (double x : p) sum += x;
      EXPECT_NEAR(sum, 1.0, 1e-12);
      // With independent utilities the highest one is the likeliest.
      if (n <= 6) {
        EXPECT_EQ(std::max_element(p.begin(), p.end()) - p.begin(), n - 1);
      }
    }
  }
}

TEST_F(LogPosteriorTest, GuardedNormalDensity) {
  EXPECT_DOUBLE_EQ(ch_post_normal_logpdf(1.0, 0.0, 2.0), -0.125 - 0.9189385332046728 - std::log(2.0));
  EXPECT_TRUE(is_missing(ch_post_normal_logpdf(1e300, 0.0, 1e-10)));
}

TEST_F(LogPosteriorTest, BoundedTransformKeepsCoefficientsInsideTheirBounds) {
  ChoiceRunContext ctx{};
  ChoiceModelSpec spec{};
  ctx.model_spec = &spec;
  spec.parameter_counts[0] = 4;
  int32_t p0 = 0, p1 = 1, order[2] = {2, 3};
  RestrictRecord interval{}, lower{}, ordering{};
  interval.nonzero_count = 1;
  interval.parameter_indices = &p0;
  interval.pair_first = 1;
  interval.lower = 0;
  interval.upper = 1;
  lower.nonzero_count = 1;
  lower.parameter_indices = &p1;
  lower.bound_relation = 3;
  lower.bound_rhs = 2;
  ordering.nonzero_count = 2;
  ordering.parameter_indices = order;
  ordering.ordering = order;
  RestrictRecord* slots[3] = {&interval, &lower, &ordering};
  RestrictTable table{};
  table.slots = slots;
  table.slot_count = 3;
  table.inequality_count = 3;
  ctx.restrict_table = &table;

  const double free_values[4] = {0, 0, 1.5, 0};
  double bounded[4];
  ASSERT_EQ(ch_smp_to_bounded(&ctx, free_values, bounded), 0);
  EXPECT_DOUBLE_EQ(bounded[0], 0.5);
  EXPECT_DOUBLE_EQ(bounded[1], 3.0);
  EXPECT_DOUBLE_EQ(bounded[2], 1.5);
  EXPECT_DOUBLE_EQ(bounded[3], 2.5);
  double back[4];
  ASSERT_EQ(ch_smp_bounded_transform(&ctx, bounded, back, 1), 0);
  EXPECT_NEAR(back[0], 0, 1e-15);
  EXPECT_NEAR(back[1], 0, 1e-15);
  // Values at or beyond a bound map to -5.
  const double outside[4] = {0, 2, 0, 0};
  EXPECT_EQ(ch_smp_bounded_transform(&ctx, outside, back, 1), 0);
  EXPECT_EQ(back[0], -5);
  EXPECT_EQ(back[1], -5);
  // An exponential beyond its range stops the transform.
  const double huge[4] = {0, 800, 0, 0};
  EXPECT_EQ(ch_smp_to_bounded(&ctx, huge, bounded), -1);
}

}  // namespace
}  // namespace zyl
