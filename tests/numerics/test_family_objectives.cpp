// The distribution routines against R's densities, deviances and variance functions, their
// derivatives against finite differences of the routines themselves, and their domains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_objectives.h"
#include "test_family_support.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::central_difference;
using zyl_test::configured_family;
using zyl_test::matches_difference;
using zyl_test::read_table;

constexpr double kEps = std::numeric_limits<double>::epsilon();

bool unit_mean(uint32_t dist) { return dist == DIST_BINOMIAL || dist == DIST_BINARY; }

// A record of one observation from a row of the reference tables (dist, y, mu, parameter,
// trials, value).
ResponseFamily observation(const std::vector<double>& row, double phi = 1.0) {
  ResponseFamily f = configured_family(static_cast<uint32_t>(row[0]), LINK_IDENTITY);
  f.response = row[1];
  f.mean = row[2];
  f.parameter = row[3];
  f.trials = row[4];
  f.dispersion_multiplier = phi;
  return f;
}

std::string describe_family_objectives(const std::vector<double>& row) {
  std::ostringstream s;
  s << "distribution " << row[0] << ", y = " << row[1] << ", mu = " << row[2]
    << ", parameter = " << row[3] << ", trials = " << row[4];
  return s.str();
}

TEST(FamilyObjectives, LogLikelihoodAgreesWithR) {
  // The negative log-likelihood less the normalising constant is the full one. The lgamma
  // differences of the binomial and negative binomial cancel up to the size of their terms.
  for (const auto& row : read_table("fam_loglik.txt", 6)) {
    ResponseFamily f = observation(row);
    const double nll = f.slots.negloglik(&f);
    double constant = 0.0;
    f.slots.logconst(&constant, &f);
    const double want = row[5];
    const double scale = std::fabs(want) + std::fabs(constant) + 1.0;
    EXPECT_NEAR(-(nll - constant), want, 64 * kEps * scale) << describe_family_objectives(row);
  }
}

TEST(FamilyObjectives, DevianceAgreesWithR) {
  for (const auto& row : read_table("fam_deviance.txt", 6)) {
    ResponseFamily f = observation(row);
    EXPECT_NEAR(f.slots.deviance(&f), row[5], 64 * kEps * (std::fabs(row[5]) + 1.0))
        << describe_family_objectives(row);
  }
}

TEST(FamilyObjectives, PearsonAgreesWithR) {
  for (const auto& row : read_table("fam_pearson.txt", 6)) {
    ResponseFamily f = observation(row);
    EXPECT_NEAR(f.slots.pearson(&f), row[5], 16 * kEps * (std::fabs(row[5]) + 1.0))
        << describe_family_objectives(row);
    // The variance function is the denominator at weight 1; the negative binomial's k is the
    // parameter itself and the binomial's second argument the trials.
    const double second = f.distribution == DIST_BINOMIAL ? f.trials : f.parameter;
    const double r =
        f.distribution == DIST_BINOMIAL ? f.response / f.trials - f.mean : f.response - f.mean;
    if (r != 0.0) {
      EXPECT_NEAR(f.slots.variance(f.mean, second), r * r / row[5], 1e-14 * (r * r / row[5]))
          << describe_family_objectives(row);
    }
  }
}

// Every derivative routine against a central difference of the routine one order below, at
// the reference points and with a dispersion multiplier of 1 and of 1.7.
TEST(FamilyObjectives, DerivativesMatchDifferences) {
  for (const auto& row : read_table("fam_loglik.txt", 6)) {
    for (const double phi : {1.0, 1.7}) {
      const ResponseFamily base = observation(row, phi);
      const uint32_t dist = base.distribution;
      const double mu0 = base.mean, theta0 = base.parameter;
      // Steps a thousandth of the distance to the nearest bound of mu's domain.
      const double hmu = 1e-3 * (unit_mean(dist) ? std::fmin(mu0, 1.0 - mu0) : std::fabs(mu0));
      const double htheta = 1e-3 * theta0;
      const std::string what = describe_family_objectives(row) + ", phi = " + std::to_string(phi);

      // fn evaluated after its objective at mean mu (or parameter theta).
      auto in_mu = [&](FamObjectiveFn objective, FamObjectiveFn fn) {
        return [=](double mu) {
          ResponseFamily f = base;
          f.mean = mu;
          objective(&f);
          return fn(&f);
        };
      };
      auto in_theta = [&](FamObjectiveFn first, FamObjectiveFn fn) {
        return [=](double theta) {
          ResponseFamily f = base;
          f.parameter = theta;
          f.slots.negloglik(&f);
          if (first) first(&f);
          return fn(&f);
        };
      };
      auto at_base = [&](FamObjectiveFn objective, FamObjectiveFn first, FamObjectiveFn fn) {
        ResponseFamily f = base;
        objective(&f);
        if (first) first(&f);
        return fn(&f);
      };
      const FamilySlots& s = base.slots;
      struct MuCase {
        const char* name;
        FamObjectiveFn objective, lower, derivative;
      };
      const MuCase mu_cases[] = {
          {"negloglik d1", s.negloglik, s.negloglik, s.negloglik_d1},
          {"negloglik d2", s.negloglik, s.negloglik_d1, s.negloglik_d2},
          {"deviance d1", s.deviance, s.deviance, s.deviance_d1},
          {"deviance d2", s.deviance, s.deviance_d1, s.deviance_d2},
          {"deviance d3", s.deviance, s.deviance_d2, s.deviance_d3},
          {"deviance d4", s.deviance, s.deviance_d3, s.deviance_d4},
          {"pearson d1", s.pearson, s.pearson, s.pearson_d1},
          {"pearson d2", s.pearson, s.pearson_d1, s.pearson_d2},
      };
      for (const auto& c : mu_cases) {
        const double got = at_base(c.objective, nullptr, c.derivative);
        EXPECT_TRUE(
            matches_difference(got, central_difference(in_mu(c.objective, c.lower), mu0, hmu)))
            << c.name << ": " << what;
      }

      const double second = dist == DIST_BINOMIAL ? base.trials : theta0;
      const auto v0 = [&](double mu) { return s.variance(mu, second); };
      const auto v1 = [&](double mu) { return s.variance_d1(mu, second); };
      EXPECT_TRUE(matches_difference(s.variance_d1(mu0, second), central_difference(v0, mu0, hmu)))
          << "V': " << what;
      EXPECT_TRUE(matches_difference(s.variance_d2(mu0, second), central_difference(v1, mu0, hmu)))
          << "V'': " << what;

      if (!s.negloglik_dphi) continue;
      // The negative binomial d2/dtheta2 reads what d/dtheta left.
      const FamObjectiveFn dphi = s.negloglik_dphi;
      EXPECT_TRUE(
          matches_difference(at_base(s.negloglik, nullptr, dphi),
                             central_difference(in_theta(nullptr, s.negloglik), theta0, htheta)))
          << "d/dtheta: " << what;
      EXPECT_TRUE(matches_difference(at_base(s.negloglik, dphi, s.negloglik_dphi2),
                                     central_difference(in_theta(nullptr, dphi), theta0, htheta)))
          << "d2/dtheta2: " << what;
      const double cross = at_base(s.negloglik, nullptr, s.negloglik_dmu_dphi);
      EXPECT_TRUE(matches_difference(
          cross, central_difference(in_theta(nullptr, s.negloglik_d1), theta0, htheta)))
          << "d2/dmu dtheta in theta: " << what;
      EXPECT_TRUE(matches_difference(cross, central_difference(in_mu(s.negloglik, dphi), mu0, hmu)))
          << "d2/dmu dtheta in mu: " << what;
    }
  }
}

// Below k = 1e-8 the negative binomial takes the Poisson limits; above, the full forms, both
// against mpmath's derivatives of the exact negative log-likelihood in k.
TEST(FamilyObjectives, NegativeBinomialDispersionDerivativesAgreeWithMpmath) {
  for (const auto& row : read_table("fam_negbin_refs.txt", 5)) {
    ResponseFamily f = configured_family(DIST_NEGBIN, LINK_LOG);
    f.response = row[0];
    f.mean = row[1];
    f.parameter = row[2];
    f.slots.negloglik(&f);
    const double d1 = f.slots.negloglik_dphi(&f), d2 = f.slots.negloglik_dphi2(&f);
    // The limits differ from the derivatives at k = 1e-9 by a relative O(k).
    const double tol = row[2] < 1e-8 ? 1e-7 : 1e-11;
    EXPECT_NEAR(d1, row[3], tol * std::fabs(row[3]))
        << "y = " << row[0] << ", mu = " << row[1] << ", k = " << row[2];
    EXPECT_NEAR(d2, row[4], tol * std::fabs(row[4]))
        << "y = " << row[0] << ", mu = " << row[1] << ", k = " << row[2];
  }
  // The limit of the negative log-likelihood itself is the Poisson one.
  ResponseFamily f = configured_family(DIST_NEGBIN, LINK_LOG);
  f.response = 3;
  f.mean = 2.5;
  f.parameter = 1e-9;
  ResponseFamily p = configured_family(DIST_POISSON, LINK_LOG);
  p.response = 3;
  p.mean = 2.5;
  EXPECT_EQ(f.slots.negloglik(&f), p.slots.negloglik(&p));
}

// The parameter combines with the multiplier as a variance, shape, dispersion or k; the binary,
// binomial and Poisson objectives are divided by it.
TEST(FamilyObjectives, DispersionMultiplierCombinesWithParameter) {
  struct Case {
    uint32_t dist;
    double y, mu, theta, phi, same_theta;  // same value at (same_theta, phi 1)
  };
  const Case cases[] = {
      {DIST_NORMAL, 1.5, 0.4, 2.0, 3.0, 6.0},
      {DIST_GAMMA, 1.5, 0.4, 2.0, 4.0, 0.5},
      {DIST_INVGAUSS, 1.5, 0.4, 2.0, 0.25, 0.5},
      {DIST_NEGBIN, 4, 2.5, 0.25, 2.0, 0.5},
  };
  for (const auto& c : cases) {
    ResponseFamily a = configured_family(c.dist, LINK_LOG), b = a;
    a.response = b.response = c.y;
    a.mean = b.mean = c.mu;
    a.parameter = c.theta;
    a.dispersion_multiplier = c.phi;
    b.parameter = c.same_theta;
    EXPECT_DOUBLE_EQ(a.slots.negloglik(&a), b.slots.negloglik(&b)) << "distribution " << c.dist;
    EXPECT_DOUBLE_EQ(a.slots.negloglik_d1(&a), b.slots.negloglik_d1(&b))
        << "distribution " << c.dist;
  }
  for (const uint32_t dist : {DIST_BINARY, DIST_BINOMIAL, DIST_POISSON}) {
    ResponseFamily a = configured_family(dist, LINK_LOGIT), b = a;
    a.response = b.response = 2;
    a.trials = b.trials = 5;
    a.mean = b.mean = 0.3;
    b.dispersion_multiplier = 2.5;
    EXPECT_DOUBLE_EQ(b.slots.negloglik(&b), a.slots.negloglik(&a) / 2.5) << "distribution " << dist;
    EXPECT_DOUBLE_EQ(b.slots.deviance(&b), a.slots.deviance(&a) / 2.5) << "distribution " << dist;
  }
}

// The normalising constant scales with the frequency (and the binomial and Poisson ones with
// the weight) and adds nothing where the response is outside the domain.
TEST(FamilyObjectives, NormalisingConstant) {
  struct Case {
    uint32_t dist;
    double y, frequency, weight, want;
  };
  const Case cases[] = {
      {DIST_NORMAL, 1.0, 2.0, 5.0, -2 * 0.9189385332046728},
      {DIST_BINARY, 1.0, 2.0, 5.0, 0.0},
      {DIST_POISSON, 3.0, 2.0, 0.5, -std::log(6.0)},
      {DIST_POISSON, -1.0, 2.0, 0.5, 0.0},
      {DIST_NEGBIN, 3.0, 2.0, 0.5, -2 * std::log(6.0)},
      {DIST_GEOMETRIC, -2.0, 1.0, 1.0, 0.0},
      {DIST_GAMMA, 0.5, 3.0, 9.0, -3 * std::log(0.5)},
      {DIST_EXPONENTIAL, 0.0, 1.0, 1.0, 0.0},
      // Below 1e-12 the logarithm continues along its tangent.
      {DIST_GAMMA, 5e-13, 1.0, 1.0, -((5e-13 - 1e-12) / 1e-12 - 27.631021115928547)},
      {DIST_INVGAUSS, 2.0, 2.0, 1.0, 2 * (-0.9189385332046728 - 1.5 * std::log(2.0))},
      {DIST_INVGAUSS, -1.0, 2.0, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    ResponseFamily f = configured_family(c.dist, LINK_IDENTITY);
    f.response = c.y;
    f.frequency = c.frequency;
    f.weight = c.weight;
    double acc = 1.25;
    f.slots.logconst(&acc, &f);
    EXPECT_NEAR(acc - 1.25, c.want, 1e-14) << "distribution " << c.dist << ", y = " << c.y;
  }
  ResponseFamily b = configured_family(DIST_BINOMIAL, LINK_LOGIT);
  b.response = 3;
  b.trials = 10;
  b.frequency = 2;
  b.weight = 0.5;
  double acc = 0;
  b.slots.logconst(&acc, &b);
  EXPECT_NEAR(acc, std::log(120.0), 1e-13);
}

// Outside their domains the objectives answer MissingValue; the guarded logarithm keeps the
// others finite.
TEST(FamilyObjectives, DomainEdges) {
  struct Case {
    uint32_t dist;
    double y, mu, theta;
  };
  const Case missing[] = {
      {DIST_NORMAL, 0.0, 1.35e154, 1.0}, {DIST_NORMAL, 1e154, -1e154, 1.0},
      {DIST_POISSON, 1.0, 0.0, 1.0},     {DIST_POISSON, 1.0, -0.5, 1.0},
      {DIST_POISSON, -1.0, 2.0, 1.0},    {DIST_GAMMA, 0.0, 1.0, 1.0},
      {DIST_GAMMA, 1.0, 0.0, 1.0},       {DIST_GAMMA, 1.0, 1.0, 0.0},
      {DIST_GAMMA, 1.0, 1.0, -2.0},      {DIST_EXPONENTIAL, -1.0, 1.0, 1.0},
      {DIST_INVGAUSS, 0.0, 1.0, 1.0},    {DIST_INVGAUSS, 1.0, -1.0, 1.0},
      {DIST_NEGBIN, -1.0, 1.0, 0.5},     {DIST_NEGBIN, 1.0, -1.0, 0.5},
      {DIST_NEGBIN, 1.0, 1.0, -0.5},     {DIST_GEOMETRIC, 1.0, -0.1, 1.0},
  };
  for (const auto& c : missing) {
    ResponseFamily f = configured_family(c.dist, LINK_IDENTITY);
    f.response = c.y;
    f.mean = c.mu;
    f.parameter = c.theta;
    EXPECT_TRUE(is_missing(f.slots.negloglik(&f))) << "distribution " << c.dist << ", y = " << c.y
                                                   << ", mu = " << c.mu << ", theta = " << c.theta;
  }

  // The residual just inside the bound still has a value.
  ResponseFamily n = configured_family(DIST_NORMAL, LINK_IDENTITY);
  n.mean = 1.3e154;
  EXPECT_FALSE(is_missing(n.slots.negloglik(&n)));

  ResponseFamily b = configured_family(DIST_BINARY, LINK_LOGIT);
  b.mean = 0.0;
  b.response = 0.0;
  EXPECT_EQ(b.slots.negloglik(&b), 0.0);
  b.response = 1.0;
  const double e = b.epsilon;
  EXPECT_DOUBLE_EQ(b.slots.negloglik(&b), -(std::log(e) - 1.0));

  ResponseFamily p = configured_family(DIST_POISSON, LINK_LOG);
  p.response = 0.0;
  p.mean = 3.5;
  p.dispersion_multiplier = 2.0;
  EXPECT_DOUBLE_EQ(p.slots.deviance(&p), 3.5);

  // Shapes at the trigamma's poles.
  for (const double theta : {0.0, -2.0}) {
    ResponseFamily g = configured_family(DIST_GAMMA, LINK_LOG);
    g.response = 1.0;
    g.mean = 1.0;
    g.parameter = theta;
    EXPECT_TRUE(is_missing(g.slots.negloglik_dphi2(&g))) << "theta = " << theta;
  }
}

TEST(FamilyObjectives, VarianceWithScaleAndTrials) {
  const double m = missing_value(), two = 2.0, zero = 0.0, ten = 10.0, floor = 1e-8;
  struct Case {
    uint32_t dist;
    double mu;
    const double* scale;
    const double* trials;
    double want;  // NaN: MissingValue
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {DIST_NORMAL, 3.0, &two, nullptr, 2.0},
      {DIST_NORMAL, 3.0, nullptr, nullptr, 1.0},
      {DIST_BINARY, 0.25, &two, &ten, 0.1875},
      {DIST_BINOMIAL, 0.25, nullptr, nullptr, 0.1875},
      {DIST_BINOMIAL, 0.25, nullptr, &ten, 0.01875},
      {DIST_BINOMIAL, 0.25, nullptr, &zero, 0.0},
      {DIST_BINOMIAL, 0.25, nullptr, &m, nan},
      {DIST_BINOMIAL, m, nullptr, &ten, nan},
      {DIST_POISSON, 3.0, nullptr, nullptr, 3.0},
      {DIST_POISSON, 0.0, nullptr, nullptr, floor},
      {DIST_GAMMA, 3.0, &two, nullptr, 18.0},
      {DIST_EXPONENTIAL, 3.0, nullptr, nullptr, 9.0},
      {DIST_INVGAUSS, 2.0, &two, nullptr, 16.0},
      {DIST_INVGAUSS, 2.0, nullptr, nullptr, 8.0},
      {DIST_NEGBIN, 3.0, &two, nullptr, 21.0},
      {DIST_GEOMETRIC, -1.0, &two, nullptr, floor + 2 * floor * floor},
  };
  for (const auto& c : cases) {
    const ResponseFamily f = configured_family(c.dist, LINK_IDENTITY);
    const double got = f.slots.variance_scaled(c.mu, c.mu, c.scale, c.trials, 1.0, floor);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(is_missing(got)) << "distribution " << c.dist;
    } else {
      EXPECT_DOUBLE_EQ(got, c.want) << "distribution " << c.dist << ", mu = " << c.mu;
    }
  }
}

TEST(FamilyObjectives, DomainChecks) {
  struct Case {
    uint32_t dist;
    double x;
    int response, open, closed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {DIST_NORMAL, -5.0, 1, 1, 1},    {DIST_NORMAL, nan, 1, 1, 1},
      {DIST_GAMMA, 0.0, 0, 0, 0},      {DIST_EXPONENTIAL, 0.1, 1, 1, 1},
      {DIST_INVGAUSS, -1.0, 0, 0, 0},  {DIST_BINOMIAL, 0.0, 1, 0, 1},
      {DIST_BINOMIAL, 1.0, 1, 0, 1},   {DIST_BINARY, 0.5, 1, 1, 1},
      {DIST_BINARY, 1.5, 1, 0, 0},     {DIST_POISSON, 0.0, 1, 0, 1},
      {DIST_POISSON, -1.0, 0, 0, 0},   {DIST_NEGBIN, 0.0, 1, 1, 1},
      {DIST_GEOMETRIC, -0.5, 0, 0, 0}, {DIST_GAMMA, nan, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const ResponseFamily f = configured_family(c.dist, LINK_IDENTITY);
    EXPECT_EQ(f.slots.check_response(c.x) != 0, c.response != 0) << c.dist << " " << c.x;
    EXPECT_EQ(f.slots.check_mean_open(c.x) != 0, c.open != 0) << c.dist << " " << c.x;
    EXPECT_EQ(f.slots.check_mean_closed(c.x) != 0, c.closed != 0) << c.dist << " " << c.x;
  }
}

// A derivative still reads its own objective's values after another objective ran.
TEST(FamilyObjectives, ObjectivesKeepTheirOwnScratch) {
  ResponseFamily f = configured_family(DIST_NEGBIN, LINK_LOG);
  f.response = 4;
  f.mean = 2.5;
  f.parameter = 0.4;
  f.slots.negloglik(&f);
  const double want = f.slots.negloglik_dphi(&f);
  f.slots.pearson(&f);
  f.slots.deviance(&f);
  EXPECT_EQ(f.slots.negloglik_dphi(&f), want);
}

}  // namespace
}  // namespace zyl
