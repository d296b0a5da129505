// ResponseFamily: the per-response operation record of one distribution and one link.
//
// Callers fill the inputs of one observation and call the slots; they never branch on the
// distribution or the link themselves. fam_configure fills the slots once from the three codes.
// A record belongs to one thread: the objective routines write its scratch area and the eta
// routines its results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "numerics/response_codes.h"

namespace zyl {

// The codes by name, from the rows of numerics/response_codes.h.
enum DistributionCode : uint32_t {
  DIST_NORMAL = distribution_code("NORMAL"),
  DIST_EXPONENTIAL = distribution_code("EXPONENTIAL"),
  DIST_GAMMA = distribution_code("GAMMA"),
  DIST_INVGAUSS = distribution_code("IGAUSSIAN"),
  DIST_BINOMIAL = distribution_code("BINOMIAL"),
  DIST_BINARY = distribution_code("BINARY"),
  DIST_GEOMETRIC = distribution_code("GEOMETRIC"),
  DIST_NEGBIN = distribution_code("NEGBINOMIAL"),
  DIST_POISSON = distribution_code("POISSON"),
};
static_assert(kDistributionCount == 9, "a new distribution row gets its DIST_ name here");

enum LinkCode : uint32_t {
  LINK_IDENTITY = link_code("IDENTITY"),
  LINK_LOG = link_code("LOG"),
  LINK_LOGIT = link_code("LOGIT"),
  LINK_PROBIT = link_code("PROBIT"),
  LINK_LOGLOG = link_code("LOGLOG"),
  LINK_CLOGLOG = link_code("CLOGLOG"),
  LINK_RECIPROCAL = link_code("RECIPROCAL"),
  LINK_POWER_M2 = link_code("POWERMINUS2"),
};
static_assert(kLinkCount == 8, "a new link row gets its LINK_ name here");

enum ObjectiveKind : int32_t {
  OBJECTIVE_NEGLOGLIK = 1,
  OBJECTIVE_DEVIANCE = 2,
  OBJECTIVE_PEARSON = 3,
};

// Bit c for each DistributionCode c that the design set-up gives a dispersion parameter.
inline constexpr uint32_t kDispersionCodeMask = dispersion_code_mask();

// Floor of the guarded logarithms when the caller leaves the epsilon unset.
inline constexpr double kFamilyDefaultEpsilon = 1e-13;

struct ResponseFamily;

// Link, inverse link and the mean's derivatives in eta as functions of mu.
using FamLinkFn = double (*)(double);
// Objectives and their derivatives; they read the record's inputs.
using FamObjectiveFn = double (*)(ResponseFamily*);
// Adds the observation's log-likelihood constant to *accumulator.
using FamConstantFn = void (*)(double* accumulator, ResponseFamily*);
// Eta routines: write the record's results; only the record and s are read.
using FamEtaFn = void (*)(void* context, ResponseFamily*, void* model, double s);
// Variance with scale and trials: (mu, ignored, scale, trials, ignored, floor).
using FamVarianceScaledFn = double (*)(double, double, const double*, const double*, double,
                                       double);
// Variance function and its derivatives: (mu, k or n).
using FamVarianceFn = double (*)(double, double);
// Starting mean: (y, e, trials or null, c).
using FamStartFn = double (*)(double, double, const double*, double);
// Domain check: non-zero when x lies inside.
using FamCheckFn = int (*)(double);

struct FamilySlots {
  FamLinkFn inverse_link;               // 1
  FamObjectiveFn objective;             // 2
  FamObjectiveFn negloglik;             // 3
  FamObjectiveFn deviance;              // 4
  FamObjectiveFn pearson;               // 5
  FamObjectiveFn negloglik_d1;          // 6
  FamObjectiveFn negloglik_d2;          // 7
  FamObjectiveFn negloglik_dphi;        // 8
  FamObjectiveFn negloglik_dphi2;       // 9
  FamObjectiveFn negloglik_dmu_dphi;    // 10
  FamObjectiveFn deviance_d1;           // 11
  FamObjectiveFn deviance_d2;           // 12
  FamObjectiveFn deviance_d3;           // 13
  FamObjectiveFn deviance_d4;           // 14
  FamObjectiveFn pearson_d1;            // 15
  FamObjectiveFn pearson_d2;            // 16
  FamObjectiveFn objective_d1;          // 17
  FamObjectiveFn objective_d2;          // 18
  FamConstantFn logconst;               // 19
  FamEtaFn eta_grad;                    // 20
  FamEtaFn eta_hess;                    // 21
  FamEtaFn negloglik_eta_grad;          // 22
  FamEtaFn negloglik_eta_hess;          // 23
  FamEtaFn deviance_eta_grad;           // 24
  FamEtaFn deviance_eta_hess;           // 25
  FamEtaFn deviance_eta_d3;             // 26
  FamEtaFn deviance_eta_d34;            // 27
  FamVarianceScaledFn variance_scaled;  // 28
  FamLinkFn link;                       // 29
  FamLinkFn mu_d1;                      // 30
  FamLinkFn mu_d2;                      // 31
  FamLinkFn mu_d3;                      // 32
  FamLinkFn mu_d4;                      // 33
  FamVarianceFn variance;               // 34
  FamVarianceFn variance_d1;            // 35
  FamVarianceFn variance_d2;            // 36
  FamStartFn start;                     // 37
  FamCheckFn check_response;            // 38
  FamCheckFn check_mean_open;           // 39
  FamCheckFn check_mean_closed;         // 40
};
static_assert(sizeof(FamilySlots) == 40 * sizeof(void*));
static_assert(offsetof(FamilySlots, check_mean_closed) == 39 * sizeof(void*));

struct ResponseFamily {
  uint32_t distribution;   // DistributionCode
  uint32_t link;           // LinkCode
  int32_t objective_kind;  // ObjectiveKind
  double result1;          // eta routines: first derivative (third-order routines too)
  double result2;          // second derivative (fourth-order routines: the fourth)
  double result3;          // cross derivative with the dispersion parameter
  double result4;
  uint8_t has_dispersion;
  double dispersion_input;  // MissingValue when the dispersion is estimated
  double mean;
  double response;
  double parameter;  // the distribution's dispersion parameter theta
  double weight;
  double dispersion_multiplier;  // phi
  double trials;
  double epsilon;  // floor of the guarded logarithms
  double frequency;
  FamilySlots slots;
  double scratch[9];
  uint8_t canonical_link;
  uint8_t reserved_flag;
  uint8_t canonical_shortcuts;  // in-out: closed-form eta routines of the canonical link
};
static_assert(std::is_standard_layout_v<ResponseFamily>);
static_assert(offsetof(ResponseFamily, link) == 4);
static_assert(offsetof(ResponseFamily, objective_kind) == 8);
static_assert(offsetof(ResponseFamily, result1) == 16);
static_assert(offsetof(ResponseFamily, result4) == 40);
static_assert(offsetof(ResponseFamily, has_dispersion) == 48);
static_assert(offsetof(ResponseFamily, dispersion_input) == 56);
static_assert(offsetof(ResponseFamily, mean) == 64);
static_assert(offsetof(ResponseFamily, parameter) == 80);
static_assert(offsetof(ResponseFamily, frequency) == 120);
static_assert(offsetof(ResponseFamily, slots) == 128);
static_assert(offsetof(ResponseFamily, scratch) == 448);
static_assert(offsetof(ResponseFamily, canonical_link) == 520);
static_assert(offsetof(ResponseFamily, canonical_shortcuts) == 522);
static_assert(sizeof(ResponseFamily) == 528);

// Fills the slots and flags from the record's codes: 0, or -1 for a DistributionCode or
// LinkCode without routines (a refused link leaves the distribution's slots filled).
[[nodiscard]] int32_t fam_configure(ResponseFamily* family);

}  // namespace zyl
