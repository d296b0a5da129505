// The log-likelihood rows: values with constants against R for every distribution and link,
// the gradient and Hessian of the fixed-and-scale block against central differences, and the
// rows that are skipped or fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/special_packed_index.h"
#include "sampling/loglik_rows.h"
#include "test_sampling_support.h"

namespace zyl {
namespace {

using zyl_test::five_point;
using zyl_test::near_relative;
using zyl_test::read_rows;

struct Fixture {
  uint32_t dist, link;
  double phi;
  std::vector<double> y, eta, trials;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  const auto rows = read_rows("loglik_refs.txt");
  for (size_t i = 0; i < rows.size();) {
    const auto& h = rows[i];
    EXPECT_EQ(h.size(), 5u);
    Fixture f{static_cast<uint32_t>(h[0]), static_cast<uint32_t>(h[1]), h[2], {}, {}, {}};
    const int n = static_cast<int>(h[3]);
    for (int r = 1; r <= n; ++r) {
      f.y.push_back(rows[i + r][0]);
      f.eta.push_back(rows[i + r][1]);
      f.trials.push_back(rows[i + r][2]);
    }
    f.trials.push_back(h[4]);  // the reference sum rides at the end
    out.push_back(f);
    i += n + 1;
  }
  return out;
}

bool has_dispersion(uint32_t dist) { return (kDispersionCodeMask >> dist) & 1u; }

// A zero-filled record as the design set-up makes it, configured; with a free dispersion its
// input is MissingValue.
ResponseFamily family(uint32_t dist, uint32_t link, bool free, double phi) {
  ResponseFamily f;
  std::memset(&f, 0, sizeof f);
  f.distribution = dist;
  f.link = link;
  f.objective_kind = OBJECTIVE_NEGLOGLIK;
  f.dispersion_input = free ? missing_value() : phi;
  EXPECT_EQ(fam_configure(&f), 0);
  return f;
}

std::string describe(const Fixture& f) {
  return "distribution " + std::to_string(f.dist) + ", link " + std::to_string(f.link);
}

TEST(LoglikRows, WithConstantsAgreesWithR) {
  int count = 0;
  for (Fixture fx : fixtures()) {
    const double want = fx.trials.back();
    fx.trials.pop_back();
    for (bool free : {false, true}) {
      if (free && !has_dispersion(fx.dist)) continue;
      ResponseFamily fam = family(fx.dist, fx.link, free, fx.phi);
      LoglikPlan plan;
      ASSERT_EQ(loglik_plan(&plan, &fam, fx.phi, true), 0);
      EXPECT_EQ(plan.dispersion_free, free);
      const LoglikRows rows{10,      fx.eta.data(), fx.y.data(), fx.trials.data(),
                            nullptr, nullptr,       0,           0};
      FixedScaleSums sums{0.0, nullptr, nullptr};
      ASSERT_EQ(loglik_rows(plan, rows, false, &sums), 0) << describe(fx);
      EXPECT_TRUE(near_relative(sums.loglik, want, 1e-10))
          << describe(fx) << (free ? ", free" : "");
      // Without the constants the sum is the objective's alone.
      LoglikPlan bare;
      ASSERT_EQ(loglik_plan(&bare, &fam, fx.phi, false), 0);
      FixedScaleSums without{0.0, nullptr, nullptr};
      ASSERT_EQ(loglik_rows(bare, rows, false, &without), 0);
      double constants = 0.0;
      for (int i = 0; i < 10; ++i) {
        fam.trials = fx.trials[i];
        fam.response = fx.y[i];
        fam.frequency = fam.weight = 1.0;
        fam.slots.logconst(&constants, &fam);
      }
      EXPECT_TRUE(near_relative(without.loglik + constants, want, 1e-10)) << describe(fx);
    }
    ++count;
  }
  EXPECT_EQ(count, 21);
}

// The fixture's eta as an offset plus X beta over three columns (1, a_i, b_i).
struct Design {
  std::vector<double> x;  // 10 x 3
  std::vector<double> offset;
};

Design design(const Fixture& fx) {
  Design d;
  for (int i = 0; i < 10; ++i) {
    d.x.insert(d.x.end(), {1.0, std::sin(i + 1.0), 0.5 * std::cos(2.0 * i)});
  }
  d.offset = fx.eta;
  return d;
}

struct Evaluation {
  int32_t status;
  double value;
  std::vector<double> gradient, hessian;
};

// The log-likelihood at (beta, phi) with gradient and Hessian of order 3 (+1 when free).
Evaluation evaluate(const Fixture& fx, const Design& d, bool free, const std::vector<double>& beta,
                    double phi) {
  ResponseFamily fam = family(fx.dist, fx.link, free, phi);
  LoglikPlan plan;
  EXPECT_EQ(loglik_plan(&plan, &fam, phi, false), 0);
  std::vector<double> eta(10);
  for (int i = 0; i < 10; ++i) {
    eta[i] = d.offset[i];
    for (int j = 0; j < 3; ++j) eta[i] += d.x[3 * i + j] * beta[j];
  }
  const int m = free ? 4 : 3;
  Evaluation e{0, 0.0, std::vector<double>(m, 0.0), std::vector<double>(m * (m + 1) / 2, 0.0)};
  const LoglikRows rows{10, eta.data(), fx.y.data(), fx.trials.data(), nullptr, d.x.data(), 3, 3};
  FixedScaleSums sums{0.0, e.gradient.data(), e.hessian.data()};
  e.status = loglik_rows(plan, rows, true, &sums);
  e.value = sums.loglik;
  return e;
}

TEST(LoglikRows, GradientAndHessianMatchCentralDifferences) {
  const std::vector<double> beta = {0.01, 0.02, -0.015};
  for (Fixture fx : fixtures()) {
    fx.trials.pop_back();
    const Design d = design(fx);
    for (bool free : {false, true}) {
      if (free && !has_dispersion(fx.dist)) continue;
      const Evaluation e = evaluate(fx, d, free, beta, fx.phi);
      ASSERT_EQ(e.status, 0) << describe(fx);
      const int m = free ? 4 : 3;
      // Coordinate k of (beta, phi) moved to x.
      auto at = [&](int k, double x) {
        std::vector<double> b = beta;
        double phi = fx.phi;
        (k < 3 ? b[k] : phi) = x;
        return evaluate(fx, d, free, b, phi);
      };
      for (int k = 0; k < m; ++k) {
        const double x0 = k < 3 ? beta[k] : fx.phi;
        const double h = k < 3 ? 1e-4 : 1e-4 * fx.phi;
        const double g = five_point([&](double x) { return at(k, x).value; }, x0, h);
        EXPECT_TRUE(near_relative(e.gradient[k], g, 1e-6, 1e-8 * (1 + std::fabs(e.value))))
            << describe(fx) << (free ? ", free" : "") << ": gradient " << k;
        for (int j = 0; j < m; ++j) {
          const double hjk = five_point([&](double x) { return at(k, x).gradient[j]; }, x0, h);
          EXPECT_TRUE(
              near_relative(e.hessian[pk_index(j, k)], hjk, 1e-6, 1e-8 * (1 + std::fabs(e.value))))
              << describe(fx) << (free ? ", free" : "") << ": Hessian " << j << ", " << k;
        }
      }
    }
  }
}

// A single-row evaluation of one family at eta with response y.
int32_t one_row(uint32_t dist, uint32_t link, double y, double eta, double* value) {
  ResponseFamily fam = family(dist, link, false, 1.0);
  LoglikPlan plan;
  EXPECT_EQ(loglik_plan(&plan, &fam, 1.0, true), 0);
  const double trials = 1.0;
  const LoglikRows rows{1, &eta, &y, &trials, nullptr, nullptr, 0, 0};
  FixedScaleSums sums{0.0, nullptr, nullptr};
  const int32_t status = loglik_rows(plan, rows, false, &sums);
  *value = sums.loglik;
  return status;
}

TEST(LoglikRows, NormalMeanZeroIsAValidRow) {
  // A normal row whose mean is exactly 0, or tiny, is scored like any other.
  for (double eta : {0.0, 1e-160, -1e-300}) {
    double v = 0;
    ASSERT_EQ(one_row(DIST_NORMAL, LINK_IDENTITY, 0.5, eta, &v), 0) << eta;
    EXPECT_NEAR(v, -0.9189385332046728 - 0.125, 1e-15) << eta;
  }
  // Also with the gradient: d1 = y - mu, d2 = -1 at variance 1.
  ResponseFamily fam = family(DIST_NORMAL, LINK_IDENTITY, false, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
  LoglikRowTerms t{};
  ASSERT_EQ(loglik_row(plan, 0.5, 0.0, 1.0, 1.0, true, &t), 0);
  EXPECT_EQ(t.d1, 0.5);
  EXPECT_EQ(t.d2, -1.0);
}

TEST(LoglikRows, MeansOutsideTheirBoundsFail) {
  double v;
  // A log link driven to a zero mean fails instead of scoring minus infinity.
  EXPECT_EQ(one_row(DIST_POISSON, LINK_LOG, 2.0, -800.0, &v), -1);
  EXPECT_EQ(one_row(DIST_POISSON, LINK_LOG, 2.0, -360.0, &v), -1);  // mu/10 below the floor
  EXPECT_EQ(one_row(DIST_BINARY, LINK_LOGIT, 1.0, -800.0, &v), -1);
  EXPECT_EQ(one_row(DIST_GAMMA, LINK_LOG, 2.0, -800.0, &v), -1);
  // Above the ceiling, overflowing, or not a number.
  EXPECT_EQ(one_row(DIST_NORMAL, LINK_IDENTITY, 1.0, 1e103, &v), -1);
  EXPECT_EQ(one_row(DIST_POISSON, LINK_LOG, 1.0, 800.0, &v), -1);
  EXPECT_EQ(one_row(DIST_NORMAL, LINK_IDENTITY, 1.0, std::nan(""), &v), -1);
  // The reciprocal link at 0 has no mean.
  EXPECT_EQ(one_row(DIST_GAMMA, LINK_RECIPROCAL, 1.0, 0.0, &v), -1);
  // An objective without a value: a negative Poisson count.
  EXPECT_EQ(one_row(DIST_POISSON, LINK_LOG, -1.0, 0.5, &v), -1);
}

TEST(LoglikRows, FailureStopsAtTheFailingRow) {
  ResponseFamily fam = family(DIST_POISSON, LINK_LOG, false, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
  const double eta[] = {0.0, -800.0, 0.0};
  const double y[] = {1.0, 1.0, 1.0};
  const LoglikRows rows{3, eta, y, nullptr, nullptr, nullptr, 0, 0};
  FixedScaleSums sums{0.0, nullptr, nullptr};
  EXPECT_EQ(loglik_rows(plan, rows, false, &sums), -1);
  EXPECT_EQ(sums.loglik, -1.0);  // the first row's -mu + y log mu only
}

TEST(LoglikRows, MissingResponsesContributeNothing) {
  Fixture fx = fixtures()[0];  // normal, identity link
  fx.trials.pop_back();
  const Design d = design(fx);
  const std::vector<double> beta = {0.01, 0.02, -0.015};
  const Evaluation base = evaluate(fx, d, true, beta, fx.phi);
  // A missing response with an eta that would fail the row is skipped before the mean.
  Fixture more = fx;
  Design dm = d;
  more.y.insert(more.y.begin() + 3, missing_value());
  more.eta.insert(more.eta.begin() + 3, 1e200);
  more.trials.insert(more.trials.begin() + 3, 1.0);
  dm.offset = more.eta;
  dm.x.insert(dm.x.begin() + 9, {5.0, 6.0, 7.0});
  ResponseFamily fam = family(fx.dist, fx.link, true, fx.phi);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, fx.phi, false), 0);
  std::vector<double> eta(11), g(4, 0.0), H(10, 0.0);
  for (int i = 0; i < 11; ++i) {
    eta[i] = dm.offset[i];
    for (int j = 0; j < 3; ++j) eta[i] += dm.x[3 * i + j] * beta[j];
  }
  const LoglikRows rows{11, eta.data(), more.y.data(), more.trials.data(), nullptr, dm.x.data(),
                        3,  3};
  FixedScaleSums sums{0.0, g.data(), H.data()};
  ASSERT_EQ(loglik_rows(plan, rows, true, &sums), 0);
  EXPECT_DOUBLE_EQ(sums.loglik, base.value);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(g[k], base.gradient[k]);
  for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(H[k], base.hessian[k]);
}

TEST(LoglikRows, PerRowScalesServeSeveralGroups) {
  // Two groups with their own variances: the sum is that of two single-variance evaluations,
  // and no dispersion terms are formed.
  ResponseFamily fam = family(DIST_NORMAL, LINK_IDENTITY, true, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, true), 0);
  const double eta[] = {0.1, 0.2, 0.3, 0.4}, y[] = {0.0, 1.0, -1.0, 2.0};
  const double scale[] = {2.0, 2.0, 0.5, 0.5}, x[] = {1, 1, 1, 1};
  double g[2] = {0, 0}, H[3] = {0, 0, 0};
  const LoglikRows rows{4, eta, y, nullptr, scale, x, 1, 1};
  FixedScaleSums sums{0.0, g, H};
  ASSERT_EQ(loglik_rows(plan, rows, true, &sums), 0);
  double want = 0, dwant = 0, hwant = 0;
  for (int i = 0; i < 4; ++i) {
    const double r = y[i] - eta[i];
    want += -0.9189385332046728 - 0.5 * std::log(scale[i]) - r * r / (2 * scale[i]);
    dwant += r / scale[i];
    hwant -= 1 / scale[i];
  }
  EXPECT_NEAR(sums.loglik, want, 1e-14);
  EXPECT_NEAR(g[0], dwant, 1e-14);
  EXPECT_NEAR(H[0], hwant, 1e-14);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(H[1], 0.0);
  EXPECT_EQ(H[2], 0.0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A fixed stream of uniforms on [0, 1) for the rows of the sums' tests (xorshift64).
struct UnitStream {
  uint64_t state;
  double operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
};

// The Poisson rows are scored inline: the same status and bits as the family's slots give, at the
// counts and means that matter (zero counts, means about the logarithm's floor and the bounds).
TEST(LoglikRows, InlinePoissonRowsAreTheSlotsBitForBit) {
  ResponseFamily fam = family(DIST_POISSON, LINK_LOG, false, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
  ASSERT_TRUE(plan.poisson_rows);
  LoglikPlan with_constants;
  ASSERT_EQ(loglik_plan(&with_constants, &fam, 1.0, true), 0);
  EXPECT_FALSE(with_constants.poisson_rows);
  ResponseFamily binomial = family(DIST_BINOMIAL, LINK_LOGIT, false, 1.0);
  LoglikPlan other;
  ASSERT_EQ(loglik_plan(&other, &binomial, 1.0, false), 0);
  EXPECT_FALSE(other.poisson_rows);
  const double eps = fam.epsilon;
  const double means[] = {1.0, 0.3, 2.5e-7, eps, eps * 0.5, eps * 2, 1.5e-153, 1e-300, 4e102, 7.3e101, 0.0, -1.0,
                          std::nan("")};
  const double counts[] = {0.0, 1.0, 3.0, 2.5, 1e6, -1.0, std::nan("")};
  for (double mu : means) {
    for (double y : counts) {
      LoglikRowTerms fast{};
      const int32_t status = loglik_row_at_mean(plan, y, mu, 1.0, 1.0, true, &fast);
      // The slots as the general path calls them.
      ResponseFamily f = family(DIST_POISSON, LINK_LOG, false, 1.0);
      f.mean = mu;
      f.response = y;
      f.weight = f.dispersion_multiplier = f.trials = f.frequency = f.parameter = 1.0;
      const double a = std::fabs(mu);
      const bool bounded = !std::isnan(mu) && a <= kMeanCeiling && !(a / 10.0 < kMeanFloorTenth);
      const double nll = bounded ? f.slots.objective(&f) : std::nan("");
      SCOPED_TRACE("mu " + std::to_string(mu) + " y " + std::to_string(y));
      ASSERT_EQ(status, std::isnan(nll) ? -1 : 0);
      if (status != 0) continue;
      f.slots.eta_hess(nullptr, &f, nullptr, 1.0);
      EXPECT_TRUE(same_bits(fast.loglik, -nll));
      EXPECT_TRUE(same_bits(fast.d1, f.result1));
      EXPECT_TRUE(same_bits(fast.d2, f.result2));
      EXPECT_EQ(fast.d3, 0.0);
    }
  }
  // With the logarithm taken ahead of the row (the block's), the same status and bits.
  const double more_means[] = {1.491668147e-153, 1.4916681470000002e-153, 1e-152, 9.999999999999999e-153,
                               1.0000000000000001e-152};
  for (const double* list : {means, more_means}) {
    for (size_t m = 0; m < (list == means ? std::size(means) : std::size(more_means)); ++m) {
      const double mu = list[m];
      for (double y : counts) {
        SCOPED_TRACE("ahead: mu " + std::to_string(mu) + " y " + std::to_string(y));
        LoglikRowTerms row{}, ahead{};
        const int32_t status = loglik_row_at_mean(plan, y, mu, 1.0, 1.0, true, &row);
        double log_mu = 0.0;
        poisson_block_logs(plan, &y, &mu, &log_mu, 1);
        ASSERT_EQ(loglik_poisson_row(plan, y, mu, true, &ahead, &log_mu), status);
        const double a = std::fabs(mu);
        const bool bounded = !std::isnan(mu) && a <= kMeanCeiling && !(a / 10.0 < kMeanFloorTenth);
        if (!bounded) {
          EXPECT_EQ(status, -1);
        }
        if (status != 0) continue;
        EXPECT_TRUE(same_bits(ahead.loglik, row.loglik));
        EXPECT_TRUE(same_bits(ahead.d1, row.d1));
        EXPECT_TRUE(same_bits(ahead.d2, row.d2));
      }
    }
  }
}

// The block means the subject pass takes are the inverse link's values row by row.
TEST(LoglikRows, BlockMeansAreTheInverseLinkBitForBit) {
  std::vector<double> eta;
  for (int i = -400; i <= 400; ++i) eta.push_back(i * 1.7777);
  for (double v : {0.0, -0.0, 1e-20, -1e-20, 709.7, 709.8, 710.0, -708.3, -709.0, -745.2, -746.0, 36.8, -36.8})
    eta.push_back(v);
  eta.push_back(std::nan(""));
  std::vector<double> mu(eta.size());
  for (auto [kind, link] : {std::pair{1, LINK_LOG}, std::pair{2, LINK_LOGIT}}) {
    ResponseFamily fam = family(kind == 1 ? DIST_POISSON : DIST_BINARY, link, false, 1.0);
    LoglikPlan plan;
    ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
    ASSERT_EQ(plan.block_mean, kind);
    loglik_block_means(kind, eta.data(), mu.data(), static_cast<int64_t>(eta.size()));
    for (size_t i = 0; i < eta.size(); ++i)
      EXPECT_TRUE(same_bits(mu[i], fam.slots.inverse_link(eta[i]))) << kind << " at " << eta[i];
  }
}

// The Poisson rows' sums, taken with locals over the rows, are the bits of the row-by-row sums (each
// row's terms, the gradient and the rank-one Hessian update in row order) for every order with its own
// code and past it, over several blocks of means, with rows skipped (a missing count, a missing
// column) and a row that fails part-way: the sums then hold the rows before it.
TEST(LoglikRows, PoissonSumsAreTheRowByRowBits) {
  ResponseFamily fam = family(DIST_POISSON, LINK_LOG, false, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
  ASSERT_TRUE(plan.poisson_rows);
  const int64_t n = 600;
  for (int32_t p : {1, 3, 5, 6, 7, 9}) {
    for (bool fails : {false, true}) {
      std::vector<double> x(static_cast<size_t>(n * p)), eta(n), y(n);
      UnitStream unit{88172645463325252ull + static_cast<uint64_t>(p)};
      for (int64_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < p; ++j) x[static_cast<size_t>(i * p + j)] = j == 0 ? 1.0 : 2.0 * unit() - 1.0;
        eta[static_cast<size_t>(i)] = 1.5 * unit() - 0.5;
        y[static_cast<size_t>(i)] = std::floor(4.0 * unit());
      }
      y[17] = missing_value();
      x[static_cast<size_t>(300 * p + p - 1)] = missing_value();
      if (fails) eta[450] = 800.0;  // a mean past the ceiling
      const int64_t stop = fails ? 450 : n;
      // Row by row.
      const int64_t hn = pk_index(p, 0);
      double want_ll = 0.25;
      std::vector<double> want_g(static_cast<size_t>(p), 0.5), want_h(static_cast<size_t>(hn), -0.5);
      for (int64_t i = 0; i < stop; ++i) {
        if (is_missing(y[static_cast<size_t>(i)])) continue;
        LoglikRowTerms t{};
        ASSERT_EQ(loglik_row(plan, y[static_cast<size_t>(i)], eta[static_cast<size_t>(i)], 1.0, 1.0, true, &t), 0);
        want_ll += t.loglik;
        const double* xi = x.data() + i * p;
        for (int32_t j = 0; j < p; ++j) want_g[static_cast<size_t>(j)] += t.d1 * xi[j];
        bool complete = true;
        for (int32_t j = 0; j < p; ++j) complete = complete && !is_missing(xi[j]);
        if (!complete) continue;
        for (int32_t r = 0; r < p; ++r) {
          const double ar = t.d2 * xi[r];
          for (int32_t j = 0; j <= r; ++j) {
            double& h = want_h[static_cast<size_t>(pk_index(r, j))];
            h = ar * xi[j] + h;
          }
        }
      }
      double ll_start = 0.25;
      std::vector<double> g(static_cast<size_t>(p), 0.5), h(static_cast<size_t>(hn), -0.5);
      FixedScaleSums sums{ll_start, g.data(), h.data()};
      const LoglikRows rows{n, eta.data(), y.data(), nullptr, nullptr, x.data(), p, p};
      EXPECT_EQ(loglik_rows(plan, rows, true, &sums), fails ? -1 : 0) << p;
      EXPECT_TRUE(same_bits(sums.loglik, want_ll)) << "order " << p << (fails ? ", failing" : "");
      for (int32_t j = 0; j < p; ++j) EXPECT_TRUE(same_bits(g[static_cast<size_t>(j)], want_g[static_cast<size_t>(j)])) << p << " g" << j;
      for (int64_t k = 0; k < hn; ++k) EXPECT_TRUE(same_bits(h[static_cast<size_t>(k)], want_h[static_cast<size_t>(k)])) << p << " H" << k;
      // Without the gradient only the log-likelihood moves.
      FixedScaleSums bare{0.25, nullptr, nullptr};
      EXPECT_EQ(loglik_rows(plan, rows, false, &bare), fails ? -1 : 0);
      EXPECT_TRUE(same_bits(bare.loglik, want_ll)) << p;
    }
  }
}

// The subject sums the fixed-effect pass takes beside its own are the subject pass's scan, row by row
// (each owned subject's log-likelihood, gradient and information in the statement's columns, in row
// order), for statements of one and two columns: subjects in runs of rows and interleaved, rows of
// another thread's subjects and out-of-range codes left out, a missing count, and a row that fails
// part-way (the sums then hold the rows before it). The fixed-effect sums keep their bits.
TEST(LoglikRows, PoissonSubjectSumsAreTheScanBits) {
  ResponseFamily fam = family(DIST_POISSON, LINK_LOG, false, 1.0);
  LoglikPlan plan;
  ASSERT_EQ(loglik_plan(&plan, &fam, 1.0, false), 0);
  ASSERT_TRUE(loglik_rows_take_subjects(plan, 5));
  const int64_t n = 700;
  const int32_t subjects = 23;
  std::vector<int32_t> owner(subjects);
  for (int32_t s = 0; s < subjects; ++s) owner[static_cast<size_t>(s)] = s % 5 == 3 ? 1 : 0;
  for (int32_t q : {1, 2}) {
    for (int32_t p : {3, 5, 9}) {
      for (bool fails : {false, true}) {
        SCOPED_TRACE("q " + std::to_string(q) + " p " + std::to_string(p) + (fails ? ", failing" : ""));
        const int32_t ld = p + q + 1, position = p + q;
        std::vector<double> rows(static_cast<size_t>(n * ld)), eta(n), y(n);
        UnitStream unit{0x9E3779B97F4A7C15ull + static_cast<uint64_t>(7 * p + q)};
        for (int64_t i = 0; i < n; ++i) {
          double* r = rows.data() + i * ld;
          for (int32_t j = 0; j < p + q; ++j) r[j] = j == 0 || j == p ? 1.0 : 2.0 * unit() - 1.0;
          // Runs of 40 rows per subject in the first half, then subjects row by row.
          r[position] = static_cast<double>(i < n / 2 ? (i / 40) % subjects : (i * 7) % subjects);
          eta[static_cast<size_t>(i)] = 1.5 * unit() - 0.5;
          y[static_cast<size_t>(i)] = std::floor(4.0 * unit());
        }
        rows[static_cast<size_t>(101 * ld + position)] = -2.0;
        rows[static_cast<size_t>(102 * ld + position)] = subjects + 4.0;
        y[250] = missing_value();
        if (fails) eta[523] = 800.0;
        const int64_t stop = fails ? 523 : n;
        const int64_t q2 = q * (q + 1) / 2;
        // The scan's sums row by row, and the fixed-effect sums without subjects.
        std::vector<double> want_ll(subjects, 0.0), want_g(static_cast<size_t>(subjects * q), 0.0),
            want_info(static_cast<size_t>(subjects * q2), 0.0);
        for (int64_t i = 0; i < stop; ++i) {
          if (is_missing(y[static_cast<size_t>(i)])) continue;
          const double* r = rows.data() + i * ld;
          const auto s = static_cast<int32_t>(r[position]);
          if (s < 0 || s >= subjects || owner[static_cast<size_t>(s)] != 0) continue;
          LoglikRowTerms t{};
          ASSERT_EQ(loglik_row(plan, y[static_cast<size_t>(i)], eta[static_cast<size_t>(i)], 1.0, 1.0, true, &t), 0);
          want_ll[static_cast<size_t>(s)] += t.loglik;
          const double* z = r + p;
          for (int32_t a = 0; a < q; ++a) {
            want_g[static_cast<size_t>(s * q + a)] += t.d1 * z[a];
            for (int32_t b = 0; b <= a; ++b)
              want_info[static_cast<size_t>(s * q2 + a * (a + 1) / 2 + b)] -= t.d2 * z[a] * z[b];
          }
        }
        const int64_t hn = p * (p + 1) / 2;
        std::vector<double> g0(static_cast<size_t>(p), 0.5), h0(static_cast<size_t>(hn), -0.5);
        FixedScaleSums plain{0.25, g0.data(), h0.data()};
        const LoglikRows block{n, eta.data(), y.data(), nullptr, nullptr, rows.data(), ld, p};
        EXPECT_EQ(loglik_rows(plan, block, true, &plain), fails ? -1 : 0);
        std::vector<double> ll(subjects, 0.0), g(static_cast<size_t>(subjects * q), 0.0),
            info(static_cast<size_t>(subjects * q2), 0.0);
        const SubjectRowSums target{position, q, subjects, 0, owner.data(), ll.data(), g.data(), info.data()};
        std::vector<double> g1(static_cast<size_t>(p), 0.5), h1(static_cast<size_t>(hn), -0.5);
        FixedScaleSums with{0.25, g1.data(), h1.data()};
        // In two calls, as a partition's blocks come: a subject's run crosses them.
        const LoglikRows first{300, eta.data(), y.data(), nullptr, nullptr, rows.data(), ld, p};
        const LoglikRows rest{n - 300,  eta.data() + 300, y.data() + 300, nullptr,
                              nullptr, rows.data() + 300 * ld, ld, p};
        ASSERT_EQ(loglik_rows(plan, first, true, &with, &target), 0);
        EXPECT_EQ(loglik_rows(plan, rest, true, &with, &target), fails ? -1 : 0);
        EXPECT_TRUE(same_bits(with.loglik, plain.loglik));
        const auto all_same = [&](const std::vector<double>& got, const std::vector<double>& want, const char* what) {
          ASSERT_EQ(got.size(), want.size());
          for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(same_bits(got[k], want[k])) << what << " " << k;
        };
        all_same(g1, g0, "g");
        all_same(h1, h0, "H");
        all_same(ll, want_ll, "subject loglik");
        all_same(g, want_g, "subject gradient");
        all_same(info, want_info, "subject information");
      }
    }
  }
  // Only a Poisson plan takes them.
  ResponseFamily binomial = family(DIST_BINOMIAL, LINK_LOGIT, false, 1.0);
  LoglikPlan other;
  ASSERT_EQ(loglik_plan(&other, &binomial, 1.0, false), 0);
  EXPECT_FALSE(loglik_rows_take_subjects(other, 5));
}

TEST(LoglikRows, PlanRefusesAnUnconfiguredFamily) {
  ResponseFamily fam;
  std::memset(&fam, 0, sizeof fam);
  LoglikPlan plan;
  EXPECT_EQ(loglik_plan(&plan, &fam, 1.0, false), -1);
  EXPECT_EQ(loglik_plan(&plan, nullptr, 1.0, false), -1);
  // A family configured for the deviance scores something else.
  ResponseFamily deviance = family(DIST_POISSON, LINK_LOG, false, 1.0);
  deviance.objective_kind = OBJECTIVE_DEVIANCE;
  ASSERT_EQ(fam_configure(&deviance), 0);
  EXPECT_EQ(loglik_plan(&plan, &deviance, 1.0, false), -1);
}

}  // namespace
}  // namespace zyl
