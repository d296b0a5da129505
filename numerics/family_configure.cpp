#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_eta.h"
#include "numerics/family_objectives.h"
#include "numerics/family_shared.h"
#include "numerics/link.h"

namespace zyl {

namespace {

enum class Dispersion { kSet, kClear, kLeave };

// The record's slots a distribution fills as they are, in the order of DistributionRoutines'
// first members: X(type, slot).
#define ZYL_DISTRIBUTION_SLOTS(X)                                                                   \
  X(FamObjectiveFn, negloglik) X(FamObjectiveFn, negloglik_d1) X(FamObjectiveFn, negloglik_d2)     \
  X(FamObjectiveFn, negloglik_dphi) X(FamObjectiveFn, negloglik_dphi2)                             \
  X(FamObjectiveFn, negloglik_dmu_dphi) X(FamObjectiveFn, deviance) X(FamObjectiveFn, deviance_d1) \
  X(FamObjectiveFn, deviance_d2) X(FamObjectiveFn, deviance_d3) X(FamObjectiveFn, deviance_d4)     \
  X(FamObjectiveFn, pearson) X(FamObjectiveFn, pearson_d1) X(FamObjectiveFn, pearson_d2)           \
  X(FamConstantFn, logconst) X(FamVarianceScaledFn, variance_scaled) X(FamVarianceFn, variance)    \
  X(FamVarianceFn, variance_d1) X(FamVarianceFn, variance_d2) X(FamCheckFn, check_response)        \
  X(FamCheckFn, check_mean_open) X(FamCheckFn, check_mean_closed)

// The routines one distribution puts into the record.
struct DistributionRoutines {
  Dispersion dispersion;
  uint32_t canonical_link;  // 0: no closed forms
  bool dispersion_hessian;  // takes the dispersion-aware Hessian when the dispersion is estimated
#define ZYL_SLOT_MEMBER(type, slot) type slot;
  ZYL_DISTRIBUTION_SLOTS(ZYL_SLOT_MEMBER)
#undef ZYL_SLOT_MEMBER
  // Closed-form eta routines of the canonical link (slots 22 to 27) and of its estimated
  // dispersion (slot 23), and the chain routines of slots 22 and 23.
  FamEtaFn shortcut[6];
  FamEtaFn shortcut_hess_phi;
  FamEtaFn chain_grad, chain_hess;
};

constexpr FamObjectiveFn kZeroObjective = fam_zero;
constexpr FamVarianceFn kZeroVariance = fam_zero;
constexpr FamVarianceFn kIdentityVariance = num_identity;
constexpr FamConstantFn kNoConstant = num_identity;

// Entries of a distribution's objective slots: its own routine, none, or zero.
#define ROUTINE(fam, routine) fam_##fam##_##routine,
#define NO_ROUTINE(fam, routine) nullptr,
#define ZERO_ROUTINE(fam, routine) kZeroObjective,
// The 14 objective slots; DISPERSION and D34 say how the dispersion derivatives and the third and
// fourth deviance derivatives are filled.
#define OBJECTIVES(fam, DISPERSION, D34)                                                     \
  ZYL_FAM_NEGLOGLIK_ROUTINES(ROUTINE, fam) ZYL_FAM_DISPERSION_ROUTINES(DISPERSION, fam)     \
  ZYL_FAM_DEVIANCE_ROUTINES(ROUTINE, fam) ZYL_FAM_DEVIANCE_D34_ROUTINES(D34, fam)           \
  ZYL_FAM_PEARSON_ROUTINES(ROUTINE, fam)
#define VARIANCES(fam) fam_##fam##_variance, fam_##fam##_variance_d1, fam_##fam##_variance_d2,
// Every routine of a family with an estimated dispersion, from the objectives to the variances.
#define ALL_ROUTINES(fam) \
  OBJECTIVES(fam, ROUTINE, ROUTINE) fam_##fam##_logconst, fam_##fam##_variance_w, VARIANCES(fam)
// The closed forms of the canonical link; `grad` is the negative log-likelihood's gradient.
#define SHORTCUTS(fam, grad)                                                                      \
  {grad, fam_##fam##_eta_hess, fam_##fam##_dev_eta_grad, fam_##fam##_dev_eta_hess, fam_##fam##_eta_d3, \
   fam_##fam##_eta_d34}
// No closed forms: the chain rule alone.
#define CHAIN_RULE_ONLY {}, nullptr, fam_chain_eta_grad, fam_chain_eta_hess

// A row: dispersion, canonical link, dispersion Hessian; the slots' routines; the domain checks
// of the response and the mean (open, closed); the closed forms and the chain routines.
// clang-format off
const DistributionRoutines kNormal = {Dispersion::kSet, LINK_IDENTITY, true,
    OBJECTIVES(normal, ROUTINE, ZERO_ROUTINE)
    fam_normal_logconst, fam_normal_variance_w, fam_normal_variance, kZeroVariance, kZeroVariance,
    fam_check_any, fam_check_any, fam_check_any,
    SHORTCUTS(normal, fam_normal_eta_grad), fam_normal_eta_hess_phi, fam_chain_eta_grad, fam_chain_eta_hess};
const DistributionRoutines kGamma = {Dispersion::kSet, LINK_RECIPROCAL, true, ALL_ROUTINES(gamma)
    fam_check_positive, fam_check_positive, fam_check_positive,
    SHORTCUTS(gamma, fam_gamma_eta_grad), fam_gamma_eta_hess_phi, fam_chain_eta_grad, fam_chain_eta_hess};
const DistributionRoutines kInvGauss = {Dispersion::kSet, 0, true, ALL_ROUTINES(invgauss)
    fam_check_positive, fam_check_positive, fam_check_positive, CHAIN_RULE_ONLY};
const DistributionRoutines kNegBin = {Dispersion::kSet, 0, true, ALL_ROUTINES(negbin)
    fam_check_nonneg, fam_check_nonneg, fam_check_nonneg, CHAIN_RULE_ONLY};
const DistributionRoutines kBinomial = {Dispersion::kLeave, LINK_LOGIT, false,
    OBJECTIVES(binomial, NO_ROUTINE, ROUTINE) fam_binomial_logconst, fam_binomial_variance_w, VARIANCES(binomial)
    fam_check_any, fam_check_open_unit, fam_check_closed_unit,
    SHORTCUTS(binomial, fam_binomial_eta_grad), nullptr, fam_binomial_chain_eta_grad, fam_binomial_chain_eta_hess};
const DistributionRoutines kBinary = {Dispersion::kLeave, LINK_LOGIT, false,
    OBJECTIVES(binary, NO_ROUTINE, ROUTINE) kNoConstant, fam_binary_variance_w, VARIANCES(binary)
    fam_check_any, fam_check_open_unit, fam_check_closed_unit,
    SHORTCUTS(binary, fam_canonical_eta_grad), nullptr, fam_binary_chain_eta_grad, fam_binary_chain_eta_hess};
const DistributionRoutines kPoisson = {Dispersion::kLeave, LINK_LOG, false,
    OBJECTIVES(poisson, NO_ROUTINE, ROUTINE) fam_poisson_logconst, fam_poisson_variance_w,
    kIdentityVariance, fam_poisson_variance_d1, kZeroVariance,
    fam_check_nonneg, fam_check_positive, fam_check_nonneg,
    SHORTCUTS(poisson, fam_canonical_eta_grad), nullptr, fam_poisson_chain_eta_grad, fam_poisson_chain_eta_hess};
// clang-format on

// The exponential is the gamma, and the geometric the negative binomial, with the dispersion fixed.
DistributionRoutines with_fixed_dispersion(DistributionRoutines r) {
  r.dispersion = Dispersion::kClear;
  r.dispersion_hessian = false;
  return r;
}
const DistributionRoutines kExponential = with_fixed_dispersion(kGamma);
const DistributionRoutines kGeometric = with_fixed_dispersion(kNegBin);

#undef ROUTINE
#undef NO_ROUTINE
#undef ZERO_ROUTINE
#undef OBJECTIVES
#undef VARIANCES
#undef ALL_ROUTINES
#undef SHORTCUTS
#undef CHAIN_RULE_ONLY

// Each distribution's routines: a new row of numerics/response_codes.h needs its own here.
static_assert(kDistributionCount == 9, "a new distribution row needs its routines here");

const DistributionRoutines* distribution_routines(uint32_t code) {
  switch (code) {
    case DIST_NORMAL:
      return &kNormal;
    case DIST_EXPONENTIAL:
      return &kExponential;
    case DIST_GAMMA:
      return &kGamma;
    case DIST_INVGAUSS:
      return &kInvGauss;
    case DIST_BINOMIAL:
      return &kBinomial;
    case DIST_BINARY:
      return &kBinary;
    case DIST_GEOMETRIC:
      return &kGeometric;
    case DIST_NEGBIN:
      return &kNegBin;
    case DIST_POISSON:
      return &kPoisson;
    default:
      return nullptr;  // a code without a row
  }
}

// The routines one link puts into the record.
struct LinkRoutines {
  FamLinkFn inverse, link, mu_d1, mu_d2, mu_d3, mu_d4;
  FamStartFn start;
};

constexpr FamLinkFn kIdentity = num_identity;
constexpr FamLinkFn kZero = fam_zero;
constexpr FamStartFn kStartResponse = num_identity;

const LinkRoutines* link_routines(uint32_t code) {
  static const LinkRoutines kLinks[] = {
      {kIdentity, kIdentity, link_identity_dmu, kZero, kZero, kZero, kStartResponse},
      {link_log_inverse, link_log, kIdentity, kIdentity, kIdentity, kIdentity, fam_start_positive},
      {link_logit_inverse, link_logit, link_logit_dmu, link_logit_dmu2, link_logit_dmu3,
       link_logit_dmu4, fam_start_logit},
      {link_probit_inverse, link_probit, link_probit_dmu, link_probit_dmu2, link_probit_dmu3,
       link_probit_dmu4, fam_start_probit},
      {link_loglog_inverse, link_loglog, link_loglog_dmu, link_loglog_dmu2, link_loglog_dmu3,
       link_loglog_dmu4, fam_start_loglog},
      {link_cloglog_inverse, link_cloglog, link_cloglog_dmu, link_cloglog_dmu2, link_cloglog_dmu3,
       link_cloglog_dmu4, fam_start_cloglog},
      {link_reciprocal_inverse, link_reciprocal, link_reciprocal_dmu, link_reciprocal_dmu2,
       link_reciprocal_dmu3, link_reciprocal_dmu4, fam_start_positive},
      {link_power_m2_inverse, link_power_m2, link_power_m2_dmu, link_power_m2_dmu2,
       link_power_m2_dmu3, link_power_m2_dmu4, fam_start_positive},
  };
  // One routine row per link row, in code order: a new link row needs its routines here.
  static_assert(sizeof kLinks / sizeof kLinks[0] == kLinkCount);
  static_assert(LINK_IDENTITY == 1 && LINK_POWER_M2 == kLinkCount);
  if (code < LINK_IDENTITY || code > LINK_POWER_M2) return nullptr;  // a code without a row
  return &kLinks[code - LINK_IDENTITY];
}

// The objective the caller chose, with its derivatives and eta routines.
void use_objective(FamilySlots& s, FamObjectiveFn objective, FamObjectiveFn d1, FamObjectiveFn d2, FamEtaFn grad,
                   FamEtaFn hess) {
  s.objective = objective;
  s.objective_d1 = d1;
  s.objective_d2 = d2;
  s.eta_grad = grad;
  s.eta_hess = hess;
}

}  // namespace

int32_t fam_configure(ResponseFamily* f) {
  const DistributionRoutines* d = distribution_routines(f->distribution);
  if (!d) return -1;
  FamilySlots& s = f->slots;

#define ZYL_COPY_SLOT(type, slot) s.slot = d->slot;
  ZYL_DISTRIBUTION_SLOTS(ZYL_COPY_SLOT)
#undef ZYL_COPY_SLOT
  if (d->dispersion == Dispersion::kSet) f->has_dispersion = 1;
  if (d->dispersion == Dispersion::kClear) f->has_dispersion = 0;

  // A caller may ask for the closed forms itself by setting the flag before the call; the
  // distributions without closed forms refuse it.
  if (d->canonical_link == 0) {
    f->canonical_shortcuts = 0;
  } else if (f->link == d->canonical_link) {
    f->canonical_shortcuts = 1;
    if (f->distribution == DIST_NORMAL) f->canonical_link = 1;
  }
  if (f->canonical_shortcuts) {
    s.negloglik_eta_grad = d->shortcut[0];
    s.negloglik_eta_hess = d->shortcut[1];
    s.deviance_eta_grad = d->shortcut[2];
    s.deviance_eta_hess = d->shortcut[3];
    s.deviance_eta_d3 = d->shortcut[4];
    s.deviance_eta_d34 = d->shortcut[5];
  } else {
    s.negloglik_eta_grad = d->chain_grad;
    s.negloglik_eta_hess = d->chain_hess;
    s.deviance_eta_grad = fam_chain_eta_grad;
    s.deviance_eta_hess = fam_chain_eta_hess;
    const bool identity = f->link == LINK_IDENTITY;
    s.deviance_eta_d3 = identity ? fam_identity_eta_d3 : fam_chain_eta_d3;
    s.deviance_eta_d34 = identity ? fam_identity_eta_d34 : fam_chain_eta_d34;
  }
  if (d->dispersion_hessian && is_missing(f->dispersion_input)) {
    s.negloglik_eta_hess = f->canonical_shortcuts ? d->shortcut_hess_phi : fam_chain_eta_hess_phi;
  }

  const LinkRoutines* l = link_routines(f->link);
  if (!l) return -1;
  s.inverse_link = l->inverse;
  s.link = l->link;
  s.mu_d1 = l->mu_d1;
  s.mu_d2 = l->mu_d2;
  s.mu_d3 = l->mu_d3;
  s.mu_d4 = l->mu_d4;
  s.start = l->start;
  if (f->distribution == DIST_BINOMIAL || f->distribution == DIST_BINARY) {
    s.start = fam_start_binomial;
  }

  switch (f->objective_kind) {
    case OBJECTIVE_NEGLOGLIK:
      use_objective(s, s.negloglik, s.negloglik_d1, s.negloglik_d2, s.negloglik_eta_grad, s.negloglik_eta_hess);
      break;
    case OBJECTIVE_DEVIANCE:
      use_objective(s, s.deviance, s.deviance_d1, s.deviance_d2, s.deviance_eta_grad, s.deviance_eta_hess);
      break;
    case OBJECTIVE_PEARSON:
      // No Hessian: both eta slots give the gradient alone.
      use_objective(s, s.pearson, s.pearson_d1, s.pearson_d2, fam_chain_eta_grad, fam_chain_eta_grad);
      break;
    default:
      break;
  }

  if (is_missing(f->epsilon) || !(f->epsilon > 0.0)) f->epsilon = kFamilyDefaultEpsilon;
  return 0;
}

}  // namespace zyl
