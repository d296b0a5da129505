// fam_configure: which routines each distribution, link and objective kind installs, the flags
// it sets and the codes it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_eta.h"
#include "numerics/family_objectives.h"
#include "numerics/family_shared.h"
#include "numerics/link.h"
#include "test_family_support.h"

namespace zyl {
namespace {

using zyl_test::configured_family;

const uint32_t kDistributions[] = {DIST_NORMAL,    DIST_EXPONENTIAL, DIST_GAMMA,
                                   DIST_INVGAUSS,  DIST_BINOMIAL,    DIST_BINARY,
                                   DIST_GEOMETRIC, DIST_NEGBIN,      DIST_POISSON};

// True where the dispersion derivative slots are filled. The exponential and geometric count
// because they borrow the gamma and negative binomial routines, although fam_configure leaves
// their has_dispersion flag at 0.
bool has_dispersion_parameter(uint32_t d) {
  return d == DIST_NORMAL || d == DIST_GAMMA || d == DIST_INVGAUSS || d == DIST_NEGBIN ||
         d == DIST_EXPONENTIAL || d == DIST_GEOMETRIC;
}

ResponseFamily zeroed(uint32_t dist, uint32_t link, int32_t kind = 1) {
  ResponseFamily f;
  // Clearing the whole object, padding included, makes untouched slots null and allows records to
  // be compared bytewise.
  std::memset(&f, 0, sizeof f);
  f.distribution = dist;
  f.link = link;
  f.objective_kind = kind;
  f.dispersion_input = 1.0;
  return f;
}

// Views the slot structure as a plain array of pointers, so a test can walk it by index. This
// relies on the structure being made up of equally sized function pointers without gaps.
const void* const* slot_array(const ResponseFamily& f) {
  return reinterpret_cast<const void* const*>(&f.slots);
}

// Every distribution and link pair configures under every objective kind, with every slot
// filled but the dispersion derivatives of the distributions without a dispersion parameter.
TEST(FamilyConfigure, EveryValidPairConfigures) {
  for (const uint32_t dist : kDistributions) {
    // The loop relies on the link codes being consecutive from LINK_IDENTITY to LINK_POWER_M2.
    for (uint32_t link = LINK_IDENTITY; link <= LINK_POWER_M2; ++link) {
      for (const int32_t kind : {1, 2, 3}) {
        // Both a given and a missing dispersion must configure, since they can select different
        // Hessian routines.
        for (const double input : {1.0, missing_value()}) {
          ResponseFamily f = zeroed(dist, link, kind);
          f.dispersion_input = input;
          ASSERT_EQ(fam_configure(&f), 0) << dist << " " << link << " " << kind;
          const void* const* slots = slot_array(f);
          for (int i = 0; i < 40; ++i) {
            // Indices count from 0 while the failure message counts from 1, so 7 to 9 are reported
            // as slots 8 to 10.
            const bool dispersion_slot = i >= 7 && i <= 9;
            // Comparing two booleans checks both directions: the Poisson, for instance, must have
            // null at indices 7 to 9, and a filled slot there fails just as a null one elsewhere
            // does.
            EXPECT_EQ(slots[i] != nullptr, !dispersion_slot || has_dispersion_parameter(dist))
                << "slot " << i + 1 << " of distribution " << dist << ", link " << link;
          }
          EXPECT_EQ(f.epsilon, kFamilyDefaultEpsilon);
        }
      }
    }
  }
}

TEST(FamilyConfigure, RefusedDistributionLeavesTheRecordUntouched) {
  for (const uint32_t dist : {0u, 2u, 6u, 7u, 13u, 14u, 15u, 16u, 0xFFFFFFFFu}) {
    ResponseFamily f = zeroed(dist, LINK_LOG);
    // A nonzero flag makes it visible if the flag is cleared before the distribution has been
    // accepted.
    f.has_dispersion = 1;
    const ResponseFamily before = f;
    EXPECT_EQ(fam_configure(&f), -1) << dist;
    EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0) << dist;
  }
}

// The distribution routines are installed before the link is examined, so a bad link leaves the
// record partly filled: the distribution slots are set, while the link, start and objective slots
// and epsilon keep their zeros. After -1 a caller cannot assume an unchanged record.
TEST(FamilyConfigure, RefusedLinkComesAfterTheDistribution) {
  for (const uint32_t link : {0u, 9u, 10u, 11u, 12u}) {
    ResponseFamily f = zeroed(DIST_POISSON, link);
    EXPECT_EQ(fam_configure(&f), -1) << link;
    EXPECT_EQ(f.slots.negloglik, fam_poisson_negloglik);
    EXPECT_EQ(f.slots.deviance_d4, fam_poisson_deviance_d4);
    EXPECT_EQ(f.slots.check_mean_closed, fam_check_nonneg);
    EXPECT_EQ(f.slots.inverse_link, nullptr);
    EXPECT_EQ(f.slots.link, nullptr);
    EXPECT_EQ(f.slots.start, nullptr);
    EXPECT_EQ(f.slots.objective, nullptr);
    EXPECT_EQ(f.epsilon, 0.0);
  }
}

// The cases of the calling contract: closed forms for canonical pairs, the chain rule
// otherwise, the dispersion-aware Hessian and the starting means.
TEST(FamilyConfigure, SlotSelection) {
  // The response itself serves as the starting mean. The typed pointer lets the shared
  // num_identity be compared with a slot of this function type.
  const FamStartFn start_response = num_identity;
  // input is the dispersion given to the call and preset_shortcut the flag value before it; the
  // fields after them are expected results. The slot numbers count from 1: 22 and 23 are the eta
  // gradient and Hessian of the negative log-likelihood, 24 and 25 those of the deviance, 26 and
  // 27 its higher eta derivatives.
  struct Case {
    uint32_t dist, link;
    double input;
    uint8_t preset_shortcut;
    uint8_t shortcut, canonical, has_dispersion;
    FamEtaFn slot22, slot23, slot24, slot25, slot26, slot27;
    FamStartFn start;
  };
  const double m = missing_value();
  // The _phi Hessian is expected only when the dispersion is missing and the distribution sets
  // has_dispersion: gamma with a missing input gets it, gamma with 1.0 does not, and the
  // exponential does not even with a missing input. Closed forms follow the shortcut flag, not
  // canonical_link, which is 0 for the gamma reciprocal pair although its shortcuts are on. The
  // inverse Gaussian and negative binomial rows preset the flag to 1 and expect it cleared, with
  // chain-rule routines installed.
  const Case cases[] = {
      {DIST_NORMAL, LINK_IDENTITY, m, 0, 1, 1, 1, fam_normal_eta_grad, fam_normal_eta_hess_phi,
       fam_normal_dev_eta_grad, fam_normal_dev_eta_hess, fam_normal_eta_d3, fam_normal_eta_d34,
       start_response},
      {DIST_NORMAL, LINK_IDENTITY, 1.0, 0, 1, 1, 1, fam_normal_eta_grad, fam_normal_eta_hess,
       fam_normal_dev_eta_grad, fam_normal_dev_eta_hess, fam_normal_eta_d3, fam_normal_eta_d34,
       start_response},
      {DIST_NORMAL, LINK_LOG, m, 0, 0, 0, 1, fam_chain_eta_grad, fam_chain_eta_hess_phi,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3, fam_chain_eta_d34,
       fam_start_positive},
      {DIST_EXPONENTIAL, LINK_RECIPROCAL, m, 0, 1, 0, 0, fam_gamma_eta_grad, fam_gamma_eta_hess,
       fam_gamma_dev_eta_grad, fam_gamma_dev_eta_hess, fam_gamma_eta_d3, fam_gamma_eta_d34,
       fam_start_positive},
      {DIST_GAMMA, LINK_RECIPROCAL, m, 0, 1, 0, 1, fam_gamma_eta_grad, fam_gamma_eta_hess_phi,
       fam_gamma_dev_eta_grad, fam_gamma_dev_eta_hess, fam_gamma_eta_d3, fam_gamma_eta_d34,
       fam_start_positive},
      {DIST_GAMMA, LINK_LOG, 1.0, 0, 0, 0, 1, fam_chain_eta_grad, fam_chain_eta_hess,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3, fam_chain_eta_d34,
       fam_start_positive},
      {DIST_BINOMIAL, LINK_PROBIT, m, 0, 0, 0, 0, fam_binomial_chain_eta_grad,
       fam_binomial_chain_eta_hess, fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3,
       fam_chain_eta_d34, fam_start_binomial},
      {DIST_BINOMIAL, LINK_LOGIT, 1.0, 0, 1, 0, 0, fam_binomial_eta_grad, fam_binomial_eta_hess,
       fam_binomial_dev_eta_grad, fam_binomial_dev_eta_hess, fam_binomial_eta_d3,
       fam_binomial_eta_d34, fam_start_binomial},
      {DIST_BINARY, LINK_LOGIT, m, 0, 1, 0, 0, fam_canonical_eta_grad, fam_binary_eta_hess,
       fam_binary_dev_eta_grad, fam_binary_dev_eta_hess, fam_binary_eta_d3, fam_binary_eta_d34,
       fam_start_binomial},
      {DIST_BINARY, LINK_IDENTITY, 1.0, 0, 0, 0, 0, fam_binary_chain_eta_grad,
       fam_binary_chain_eta_hess, fam_chain_eta_grad, fam_chain_eta_hess, fam_identity_eta_d3,
       fam_identity_eta_d34, fam_start_binomial},
      {DIST_POISSON, LINK_LOG, 1.0, 0, 1, 0, 0, fam_canonical_eta_grad, fam_poisson_eta_hess,
       fam_poisson_dev_eta_grad, fam_poisson_dev_eta_hess, fam_poisson_eta_d3, fam_poisson_eta_d34,
       fam_start_positive},
      {DIST_POISSON, LINK_IDENTITY, 1.0, 0, 0, 0, 0, fam_poisson_chain_eta_grad,
       fam_poisson_chain_eta_hess, fam_chain_eta_grad, fam_chain_eta_hess, fam_identity_eta_d3,
       fam_identity_eta_d34, start_response},
      // A caller that presets the flag gets the closed forms for any link.
      {DIST_POISSON, LINK_IDENTITY, 1.0, 1, 1, 0, 0, fam_canonical_eta_grad, fam_poisson_eta_hess,
       fam_poisson_dev_eta_grad, fam_poisson_dev_eta_hess, fam_poisson_eta_d3, fam_poisson_eta_d34,
       start_response},
      {DIST_INVGAUSS, LINK_IDENTITY, m, 1, 0, 0, 1, fam_chain_eta_grad, fam_chain_eta_hess_phi,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_identity_eta_d3, fam_identity_eta_d34,
       start_response},
      {DIST_INVGAUSS, LINK_POWER_M2, 1.0, 0, 0, 0, 1, fam_chain_eta_grad, fam_chain_eta_hess,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3, fam_chain_eta_d34,
       fam_start_positive},
      {DIST_NEGBIN, LINK_LOG, m, 1, 0, 0, 1, fam_chain_eta_grad, fam_chain_eta_hess_phi,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3, fam_chain_eta_d34,
       fam_start_positive},
      {DIST_GEOMETRIC, LINK_LOG, m, 0, 0, 0, 0, fam_chain_eta_grad, fam_chain_eta_hess,
       fam_chain_eta_grad, fam_chain_eta_hess, fam_chain_eta_d3, fam_chain_eta_d34,
       fam_start_positive},
  };
  for (const auto& c : cases) {
    ResponseFamily f = zeroed(c.dist, c.link);
    f.dispersion_input = c.input;
    f.canonical_shortcuts = c.preset_shortcut;
    // The flag starts at 0 where the distribution writes it, so an expected 1 must come from the
    // call. For the other three it starts at 1, which shows that they leave it alone.
    f.has_dispersion = has_dispersion_parameter(c.dist) ? 0 : 1;
    ASSERT_EQ(fam_configure(&f), 0);
    const std::string what =
        "distribution " + std::to_string(c.dist) + ", link " + std::to_string(c.link);
    EXPECT_EQ(f.canonical_shortcuts, c.shortcut) << what;
    EXPECT_EQ(f.canonical_link, c.canonical) << what;
    EXPECT_EQ(f.reserved_flag, 0) << what;
    // The binomial, binary and Poisson keep the allocator's flag (1 here).
    const uint8_t want_dispersion =
        c.dist == DIST_BINOMIAL || c.dist == DIST_BINARY || c.dist == DIST_POISSON
            ? 1
            : c.has_dispersion;
    EXPECT_EQ(f.has_dispersion, want_dispersion) << what;
    EXPECT_EQ(f.slots.negloglik_eta_grad, c.slot22) << what;
    EXPECT_EQ(f.slots.negloglik_eta_hess, c.slot23) << what;
    EXPECT_EQ(f.slots.deviance_eta_grad, c.slot24) << what;
    EXPECT_EQ(f.slots.deviance_eta_hess, c.slot25) << what;
    EXPECT_EQ(f.slots.deviance_eta_d3, c.slot26) << what;
    EXPECT_EQ(f.slots.deviance_eta_d34, c.slot27) << what;
    EXPECT_EQ(f.slots.start, c.start) << what;
    // Objective kind 1 selects the negative log-likelihood and its eta routines.
    EXPECT_EQ(f.slots.eta_grad, c.slot22) << what;
    EXPECT_EQ(f.slots.eta_hess, c.slot23) << what;
  }
}

TEST(FamilyConfigure, DistributionAndLinkRoutines) {
  // These typed pointers let the shared num_identity and fam_zero be compared with slots of
  // several function types.
  const FamVarianceFn identity_variance = num_identity;
  const FamVarianceFn zero_variance = fam_zero;
  const FamConstantFn no_constant = num_identity;
  const FamObjectiveFn zero_objective = fam_zero;
  const FamLinkFn identity = num_identity, zero = fam_zero;

  const ResponseFamily n = configured_family(DIST_NORMAL, LINK_IDENTITY);
  // The normal deviance is quadratic in the mean, so its third and fourth derivatives vanish; its
  // variance does not depend on the mean, so the variance derivative vanishes too.
  EXPECT_EQ(n.slots.deviance_d3, zero_objective);
  EXPECT_EQ(n.slots.deviance_d4, zero_objective);
  EXPECT_EQ(n.slots.variance, fam_normal_variance);
  EXPECT_EQ(n.slots.variance_d1, zero_variance);
  EXPECT_EQ(n.slots.check_response, fam_check_any);
  EXPECT_EQ(n.slots.inverse_link, identity);
  EXPECT_EQ(n.slots.link, identity);
  EXPECT_EQ(n.slots.mu_d1, link_identity_dmu);
  EXPECT_EQ(n.slots.mu_d4, zero);

  const ResponseFamily p = configured_family(DIST_POISSON, LINK_LOG);
  // The Poisson variance equals the mean, which makes the variance routine the identity and its
  // second derivative zero.
  EXPECT_EQ(p.slots.variance, identity_variance);
  EXPECT_EQ(p.slots.variance_d1, fam_poisson_variance_d1);
  EXPECT_EQ(p.slots.variance_d2, zero_variance);
  EXPECT_EQ(p.slots.negloglik_dphi, nullptr);
  EXPECT_EQ(p.slots.inverse_link, link_log_inverse);
  // With mu = exp(eta), every derivative of mu with respect to eta is mu again, so the same
  // identity routine serves all four orders.
  for (const FamLinkFn m : {p.slots.mu_d1, p.slots.mu_d2, p.slots.mu_d3, p.slots.mu_d4})
    EXPECT_EQ(m, identity);

  const ResponseFamily b = configured_family(DIST_BINARY, LINK_CLOGLOG);
  EXPECT_EQ(b.slots.logconst, no_constant);
  EXPECT_EQ(b.slots.variance_d2, fam_binary_variance_d2);
  EXPECT_EQ(b.slots.check_mean_open, fam_check_open_unit);
  EXPECT_EQ(b.slots.link, link_cloglog);
  EXPECT_EQ(b.slots.mu_d3, link_cloglog_dmu3);

  // The exponential and geometric share the gamma and negative binomial routines.
  const ResponseFamily e = configured_family(DIST_EXPONENTIAL, LINK_LOGLOG);
  EXPECT_EQ(e.slots.negloglik, fam_gamma_negloglik);
  EXPECT_EQ(e.slots.variance_d2, fam_gamma_variance_d2);
  // The start routine depends on the link as well as the distribution: the exponential uses
  // fam_start_positive with the reciprocal link but fam_start_loglog here.
  EXPECT_EQ(e.slots.start, fam_start_loglog);
  const ResponseFamily g = configured_family(DIST_GEOMETRIC, LINK_PROBIT);
  EXPECT_EQ(g.slots.negloglik_dphi2, fam_negbin_negloglik_dphi2);
  // The probit link selects its own start for the geometric, whereas the binomial keeps
  // fam_start_binomial under the same link.
  EXPECT_EQ(g.slots.start, fam_start_probit);
  EXPECT_EQ(g.slots.mu_d2, link_probit_dmu2);
}

TEST(FamilyConfigure, ObjectiveSelection) {
  ResponseFamily d = zeroed(DIST_GAMMA, LINK_LOG, OBJECTIVE_DEVIANCE);
  ASSERT_EQ(fam_configure(&d), 0);
  EXPECT_EQ(d.slots.objective, fam_gamma_deviance);
  EXPECT_EQ(d.slots.objective_d1, fam_gamma_deviance_d1);
  EXPECT_EQ(d.slots.objective_d2, fam_gamma_deviance_d2);
  // The generic eta slots must point to the deviance routines, so code calling through them
  // follows the chosen objective without testing the kind.
  EXPECT_EQ(d.slots.eta_grad, d.slots.deviance_eta_grad);
  EXPECT_EQ(d.slots.eta_hess, d.slots.deviance_eta_hess);

  ResponseFamily p = zeroed(DIST_POISSON, LINK_LOG, OBJECTIVE_PEARSON);
  ASSERT_EQ(fam_configure(&p), 0);
  EXPECT_EQ(p.slots.objective, fam_poisson_pearson);
  EXPECT_EQ(p.slots.objective_d1, fam_poisson_pearson_d1);
  EXPECT_EQ(p.slots.objective_d2, fam_poisson_pearson_d2);
  EXPECT_EQ(p.slots.eta_grad, fam_chain_eta_grad);
  EXPECT_EQ(p.slots.eta_hess, fam_chain_eta_grad);

  // An unknown objective kind is not refused: the call returns 0 and the five objective slots stay
  // null, while the negative log-likelihood routines are installed as usual. Success therefore
  // does not mean that the objective slots can be called.
  for (const int32_t kind : {0, 4, -1}) {
    ResponseFamily o = zeroed(DIST_NORMAL, LINK_IDENTITY, kind);
    ASSERT_EQ(fam_configure(&o), 0);
    EXPECT_EQ(o.slots.objective, nullptr);
    EXPECT_EQ(o.slots.objective_d1, nullptr);
    EXPECT_EQ(o.slots.objective_d2, nullptr);
    EXPECT_EQ(o.slots.eta_grad, nullptr);
    EXPECT_EQ(o.slots.eta_hess, nullptr);
    EXPECT_NE(o.slots.negloglik_eta_hess, nullptr);
  }
}

TEST(FamilyConfigure, EpsilonDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double given, want;
  };
  // Zero, negative, missing and NaN values are replaced by the default 1e-13, while a positive
  // value such as 1e-10 is kept exactly.
  const Case cases[] = {
      {0.0, 1e-13}, {-1.0, 1e-13}, {missing_value(), 1e-13}, {nan, 1e-13}, {1e-10, 1e-10}};
  for (const auto& c : cases) {
    ResponseFamily f = zeroed(DIST_BINARY, LINK_LOGIT);
    f.epsilon = c.given;
    ASSERT_EQ(fam_configure(&f), 0);
    EXPECT_EQ(f.epsilon, c.want) << c.given;
  }
}

}  // namespace
}  // namespace zyl
