// The links against R's link functions, their mean derivatives against finite differences, the
// guards at the ends of their domains and the starting means.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/family.h"
#include "numerics/family_shared.h"
#include "numerics/link.h"
#include "test_family_support.h"
#include "test_special_table.h"

namespace zyl {
namespace {

using zyl_test::central_difference;
using zyl_test::configured_family;
using zyl_test::matches_difference;
using zyl_test::read_table;

constexpr double kEpsLink = std::numeric_limits<double>::epsilon();

// The link routines as fam_configure installs them.
FamilySlots link_slots(uint32_t link) { return configured_family(DIST_NORMAL, link).slots; }

bool unit_link(uint32_t link) { return link >= LINK_LOGIT && link <= LINK_CLOGLOG; }

TEST(Links, LinkAndMeanDerivativeAgreeWithR) {
  for (const auto& row : read_table("fam_link_mu.txt", 4)) {
    const uint32_t link = static_cast<uint32_t>(row[0]);
    const FamilySlots s = link_slots(link);
    const double mu = row[1];
    // The probit goes through the normal quantile, whose relative accuracy is some 1e-15 with an
    // absolute floor near its zero at 1/2.
    const double g = s.link(mu);
    EXPECT_NEAR(g, row[2], 16 * kEpsLink * std::fabs(row[2]) + 4 * kEpsLink)
        << "link " << link << ", mu = " << mu;
    EXPECT_NEAR(s.mu_d1(mu), row[3], 64 * kEpsLink * std::fabs(row[3]))
        << "link " << link << ", mu = " << mu;
  }
}

TEST(Links, InverseAgreesWithR) {
  for (const auto& row : read_table("fam_link_eta.txt", 3)) {
    const uint32_t link = static_cast<uint32_t>(row[0]);
    const double eta = row[1];
    // num_exp's relative error grows to some 5e-14 near 700 (the log-log inverse reaches such
    // arguments from small eta), and so does the normal cdf's far in the tail. A probability
    // is also allowed its absolute rounding: 1 - exp(-exp(eta)) keeps no more near 0.
    double tol = 2e-13 * std::fabs(row[2]);
    if (unit_link(link)) tol += 2 * kEpsLink;
    EXPECT_NEAR(link_slots(link).inverse_link(eta), row[2], tol)
        << "link " << link << ", eta = " << eta;
  }
}

// dmu/deta against the inverse, and each higher order against the order below, all as
// differences in eta at eta = g(mu).
TEST(Links, MeanDerivativesMatchDifferences) {
  const double unit_means[] = {1e-6, 0.03, 0.35, 0.5, 0.81, 0.999};
  const double positive_means[] = {1e-3, 0.4, 1.0, 2.7, 55.0};
  for (uint32_t link = LINK_IDENTITY; link <= LINK_POWER_M2; ++link) {
    const FamilySlots s = link_slots(link);
    const FamLinkFn orders[] = {s.inverse_link, s.mu_d1, s.mu_d2, s.mu_d3, s.mu_d4};
    const bool unit = unit_link(link);
    for (const double mu :
         unit ? std::vector<double>(std::begin(unit_means), std::end(unit_means))
              : std::vector<double>(std::begin(positive_means), std::end(positive_means))) {
      const double eta = s.link(mu);
      // A thousandth of the distance over which mu moves by a fraction of itself (or of 1 - mu).
      const double room = unit ? std::fmin(mu, 1 - mu) : mu;
      const double h = 1e-3 * room / std::fabs(s.mu_d1(mu));
      for (int k = 1; k <= 4; ++k) {
        const FamLinkFn below = orders[k - 1], order = orders[k];
        const auto fn = [&](double e) {
          const double m = s.inverse_link(e);
          return k == 1 ? m : below(m);
        };
        EXPECT_TRUE(matches_difference(order(mu), central_difference(fn, eta, h)))
            << "link " << link << ", order " << k << ", mu = " << mu;
      }
    }
  }
}

TEST(Links, GuardsAndDomains) {
  const uint64_t raised = fpx_raise_count();
  EXPECT_EQ(link_logit_inverse(800), 1.0);
  EXPECT_EQ(link_logit_inverse(-800), 0.0);
  EXPECT_TRUE(is_missing(link_log_inverse(710)));
  EXPECT_EQ(link_log_inverse(-710), 0.0);
  EXPECT_TRUE(is_missing(link_cloglog_inverse(710)));
  EXPECT_EQ(link_cloglog_inverse(700), 1.0);
  EXPECT_EQ(link_cloglog_inverse(-710), 0.0);
  EXPECT_TRUE(is_missing(link_loglog_inverse(-710)));
  EXPECT_EQ(link_loglog_inverse(-700), 0.0);
  EXPECT_EQ(link_loglog_inverse(710), 1.0);
  EXPECT_TRUE(is_missing(link_power_m2_inverse(0)));
  EXPECT_TRUE(is_missing(link_power_m2_inverse(-1)));
  EXPECT_TRUE(is_missing(link_reciprocal_inverse(0)));
  EXPECT_EQ(fpx_raise_count(), raised);

  EXPECT_EQ(link_log(0), -28.631021115928547);
  EXPECT_EQ(link_log(1e-12), (1e-12 - 1e-12) / 1e-12 - 27.631021115928547);
  EXPECT_EQ(link_cloglog_dmu(1), 0.0);
  EXPECT_EQ(link_cloglog_dmu4(1), 0.0);
  EXPECT_EQ(link_loglog_dmu(0), 0.0);
  EXPECT_EQ(link_loglog_dmu4(0), 0.0);
  EXPECT_EQ(link_identity_dmu(7.5), 1.0);

  const FamLinkFn unit_links[] = {link_logit, link_probit, link_cloglog, link_loglog};
  for (const FamLinkFn g : unit_links) {
    for (const double mu : {0.0, 1.0, -0.2, 1.5}) EXPECT_TRUE(is_missing(g(mu))) << mu;
  }
  EXPECT_TRUE(is_missing(link_reciprocal(0)));
  EXPECT_TRUE(is_missing(link_power_m2(0)));
  // Mean derivatives of means no inverse link can give.
  const FamLinkFn unit_derivatives[] = {link_probit_dmu,   link_probit_dmu4, link_cloglog_dmu,
                                        link_cloglog_dmu3, link_loglog_dmu2, link_loglog_dmu4};
  for (const FamLinkFn m : unit_derivatives) {
    for (const double mu : {-0.5, 1.5}) EXPECT_TRUE(is_missing(m(mu))) << mu;
  }
}

TEST(Links, StartingMeans) {
  const double ten = 10, one = 1, zero_trials = 0;
  struct Case {
    FamStartFn start;
    double y;
    const double* trials;
    double want;  // NaN: MissingValue
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {fam_start_binomial, 3, &ten, 0.3},
      {fam_start_binomial, 0, &ten, 0.25 / 10.5},
      {fam_start_binomial, 10, &ten, 10.25 / 10.5},
      {fam_start_logit, 0.4, nullptr, 0.4},
      {fam_start_probit, 1, nullptr, 1.25 / 1.5},
      {fam_start_cloglog, 0, &one, 0.25 / 1.5},
      // y/(y + 1) when the shrunk proportion is still outside.
      {fam_start_loglog, 5, &one, 5.0 / 6.0},
      {fam_start_binomial, -3, &one, nan},
      {fam_start_binomial, 2, &zero_trials, 2.0 / 3.0},
      {fam_start_positive, 4, nullptr, 4},
      {fam_start_positive, 4, &ten, 0.4},
      {fam_start_positive, 0, nullptr, 0.25},
      {fam_start_positive, 0, &ten, 0.25 / 10.25},
  };
  for (const auto& c : cases) {
    const double got = c.start(c.y, 1e-8, c.trials, 0.25);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(is_missing(got)) << "y = " << c.y;
    } else {
      EXPECT_DOUBLE_EQ(got, c.want) << "y = " << c.y;
    }
  }
  // The identity link starts at the response.
  EXPECT_EQ(link_slots(LINK_IDENTITY).start(-3.5, 1e-8, &ten, 0.25), -3.5);
}

}  // namespace
}  // namespace zyl
