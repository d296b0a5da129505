// The eta routines of every distribution and link pair against finite differences in eta of
// the objective through the inverse link.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_eta.h"
#include "numerics/link.h"
#include "test_family_support.h"

namespace zyl {
namespace {

using zyl_test::central_difference;
using zyl_test::configured_family;
using zyl_test::matches_difference;

struct Observation {
  uint32_t dist;
  double y, theta, trials;
};

const Observation kObservations[] = {
    {DIST_NORMAL, 0.9, 1.3, 1},   {DIST_EXPONENTIAL, 0.6, 1, 1}, {DIST_GAMMA, 0.6, 2.2, 1},
    {DIST_INVGAUSS, 0.6, 0.7, 1}, {DIST_BINOMIAL, 3, 1, 7},      {DIST_BINARY, 1, 1, 1},
    {DIST_BINARY, 0, 1, 1},       {DIST_GEOMETRIC, 2, 1, 1},     {DIST_NEGBIN, 2, 0.4, 1},
    {DIST_POISSON, 2, 1, 1},
};

// The closed forms read the dispersion value from the caller: the normal variance, the
// reciprocal of the gamma shape.
double caller_scale(const ResponseFamily& f) {
  if (f.distribution == DIST_NORMAL) return f.parameter;
  if (f.distribution == DIST_GAMMA || f.distribution == DIST_EXPONENTIAL) return 1 / f.parameter;
  return 1;
}

class EtaCase {
 public:
  EtaCase(const Observation& o, uint32_t link, int32_t kind, double dispersion_input, double mu)
      : f_(configured_family(o.dist, link, kind, dispersion_input)) {
    f_.response = o.y;
    f_.parameter = o.theta;
    f_.trials = o.trials;
    f_.mean = mu;
    eta_ = f_.slots.link(mu);
    const double room = std::fmin(mu, 1 - mu);
    h_ = 1e-3 * room / std::fabs(f_.slots.mu_d1(mu));
  }

  // An eta routine's result at the mean h(eta), after the objective.
  double result(FamEtaFn routine, double eta, int which, FamObjectiveFn objective) const {
    ResponseFamily f = f_;
    f.mean = f.slots.inverse_link(eta);
    objective(&f);
    f.result1 = f.result2 = f.result3 = 12345.0;
    routine(nullptr, &f, nullptr, caller_scale(f));
    return which == 1 ? f.result1 : which == 2 ? f.result2 : f.result3;
  }

  // fn(record) at the mean h(eta), after the objective.
  double value(FamObjectiveFn objective, FamObjectiveFn fn, double eta) const {
    ResponseFamily f = f_;
    f.mean = f.slots.inverse_link(eta);
    objective(&f);
    return fn(&f);
  }

  zyl_test::Difference derivative(const std::function<double(double)>& fn) const {
    return central_difference(fn, eta_, h_);
  }

  const ResponseFamily& family() const { return f_; }
  double eta() const { return eta_; }

 private:
  ResponseFamily f_;
  double eta_, h_;
};

std::string describe(const Observation& o, uint32_t link, int kind, double mu) {
  return "distribution " + std::to_string(o.dist) + ", y = " + std::to_string(o.y) + ", link " +
         std::to_string(link) + ", kind " + std::to_string(kind) + ", mu = " + std::to_string(mu);
}

// The selected gradient and Hessian are minus the first two derivatives of the selected
// objective; the Pearson kind gives the gradient alone.
TEST(FamilyEta, SelectedGradientAndHessianMatchDifferences) {
  for (const auto& o : kObservations) {
    for (uint32_t link = LINK_IDENTITY; link <= LINK_POWER_M2; ++link) {
      for (const int32_t kind : {1, 2, 3}) {
        for (const double mu : {0.35, 0.8}) {
          const EtaCase c(o, link, kind, 1.0, mu);
          const FamilySlots& s = c.family().slots;
          const std::string what = describe(o, link, kind, mu);
          const auto objective = [&](double eta) {
            ResponseFamily f = c.family();
            f.mean = f.slots.inverse_link(eta);
            return -f.slots.objective(&f);
          };
          const double grad = c.result(s.eta_grad, c.eta(), 1, s.objective);
          EXPECT_TRUE(matches_difference(grad, c.derivative(objective))) << "gradient: " << what;
          EXPECT_DOUBLE_EQ(c.result(s.eta_hess, c.eta(), 1, s.objective), grad) << what;
          if (kind == 3) {
            EXPECT_EQ(c.result(s.eta_hess, c.eta(), 2, s.objective), 12345.0) << what;
            continue;
          }
          const auto gradient = [&](double eta) {
            return c.result(s.eta_hess, eta, 1, s.objective);
          };
          EXPECT_TRUE(matches_difference(c.result(s.eta_hess, c.eta(), 2, s.objective),
                                         c.derivative(gradient)))
              << "hessian: " << what;
        }
      }
    }
  }
}

// With an estimated dispersion the Hessian adds minus the cross derivative in eta and theta.
TEST(FamilyEta, DispersionCrossDerivativeMatchesDifferences) {
  for (const auto& o : kObservations) {
    for (uint32_t link = LINK_IDENTITY; link <= LINK_POWER_M2; ++link) {
      for (const double mu : {0.35, 0.8}) {
        const EtaCase c(o, link, 1, missing_value(), mu);
        const FamilySlots& s = c.family().slots;
        if (!s.negloglik_dphi || o.dist == DIST_EXPONENTIAL || o.dist == DIST_GEOMETRIC) continue;
        const auto dtheta = [&](double eta) {
          return -c.value(s.negloglik, s.negloglik_dphi, eta);
        };
        EXPECT_TRUE(
            matches_difference(c.result(s.eta_hess, c.eta(), 3, s.negloglik), c.derivative(dtheta)))
            << describe(o, link, 1, mu);
      }
    }
  }
}

// The third and fourth derivatives of the deviance in eta, against differences of the
// deviance Hessian and of the third derivative. The chain rule sums terms of order 1 that
// cancel where the deviance is a polynomial in eta, hence an absolute floor.
TEST(FamilyEta, DevianceThirdAndFourthDerivativesMatchDifferences) {
  for (const auto& o : kObservations) {
    for (uint32_t link = LINK_IDENTITY; link <= LINK_POWER_M2; ++link) {
      for (const double mu : {0.35, 0.8}) {
        const EtaCase c(o, link, 2, 1.0, mu);
        const FamilySlots& s = c.family().slots;
        const std::string what = describe(o, link, 2, mu);
        const auto second = [&](double eta) {
          return -c.result(s.deviance_eta_hess, eta, 2, s.deviance);
        };
        const auto third = [&](double eta) {
          return c.result(s.deviance_eta_d3, eta, 1, s.deviance);
        };
        const double d3 = c.result(s.deviance_eta_d3, c.eta(), 1, s.deviance);
        EXPECT_TRUE(matches_difference(d3, c.derivative(second), 1e-10)) << "d3: " << what;
        EXPECT_EQ(c.result(s.deviance_eta_d34, c.eta(), 1, s.deviance), d3) << what;
        EXPECT_TRUE(matches_difference(c.result(s.deviance_eta_d34, c.eta(), 2, s.deviance),
                                       c.derivative(third), 1e-10))
            << "d4: " << what;
      }
    }
  }
}

TEST(FamilyEta, ClosedFormsReadTheCallersScaleAndWeight) {
  ResponseFamily n = configured_family(DIST_NORMAL, LINK_IDENTITY);
  n.response = 3;
  n.mean = 1;
  n.weight = 0.5;
  n.slots.negloglik_eta_hess(nullptr, &n, nullptr, 4.0);
  EXPECT_EQ(n.result1, 0.25);
  EXPECT_EQ(n.result2, -0.125);

  ResponseFamily g = configured_family(DIST_GAMMA, LINK_RECIPROCAL);
  g.response = 3;
  g.mean = 2;
  g.slots.negloglik_eta_hess(nullptr, &g, nullptr, 0.5);
  EXPECT_EQ(g.result1, -2.0);
  EXPECT_EQ(g.result2, -8.0);  // w m1 / s with m1 = -mu^2

  ResponseFamily b = configured_family(DIST_BINOMIAL, LINK_LOGIT);
  b.response = 3;
  b.trials = 10;
  b.mean = 0.2;
  b.weight = 2;
  b.slots.negloglik_eta_hess(nullptr, &b, nullptr, 99.0);
  EXPECT_DOUBLE_EQ(b.result1, 2.0);
  EXPECT_DOUBLE_EQ(b.result2, -3.2);
}

// At the bounds of the mean the chain routines work with the mean clamped into [e, 1 - e].
TEST(FamilyEta, ChainRoutinesClampTheMean) {
  ResponseFamily b = configured_family(DIST_BINARY, LINK_PROBIT);
  b.response = 0;
  b.mean = 1;
  b.slots.negloglik_eta_hess(nullptr, &b, nullptr, 1.0);
  EXPECT_TRUE(std::isfinite(b.result1));
  EXPECT_TRUE(std::isfinite(b.result2));
  const double p1 = 1 - b.epsilon;
  EXPECT_EQ(b.result1, -link_probit_dmu(1.0) / (1 - p1));

  ResponseFamily p = configured_family(DIST_POISSON, LINK_IDENTITY);
  p.response = 2;
  p.mean = 0;
  p.slots.negloglik_eta_grad(nullptr, &p, nullptr, 1.0);
  EXPECT_DOUBLE_EQ(p.result1, 2 / p.epsilon - 1);
}

}  // namespace
}  // namespace zyl
