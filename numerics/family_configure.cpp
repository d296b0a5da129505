#include "host/abi/types.h"
#include "numerics/family.h"
#include "numerics/family_eta.h"
#include "numerics/family_objectives.h"
#include "numerics/family_shared.h"
#include "numerics/link.h"

namespace zyl {

namespace {

enum class Dispersion { kSet, kClear, kLeave };

// The routines one distribution puts into the record.
struct DistributionRoutines {
  Dispersion dispersion;
  uint32_t canonical_link;  // 0: no closed forms
  bool dispersion_hessian;  // takes the dispersion-aware Hessian when the dispersion is estimated
  FamObjectiveFn negloglik, negloglik_d1, negloglik_d2;
  FamObjectiveFn negloglik_dphi, negloglik_dphi2, negloglik_dmu_dphi;
  FamObjectiveFn deviance, deviance_d1, deviance_d2, deviance_d3, deviance_d4;
  FamObjectiveFn pearson, pearson_d1, pearson_d2;
  FamConstantFn logconst;
  FamVarianceScaledFn variance_scaled;
  FamVarianceFn variance, variance_d1, variance_d2;
  FamCheckFn check_response, check_mean_open, check_mean_closed;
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

// clang-format off
const DistributionRoutines kNormal = {
    Dispersion::kSet, LINK_IDENTITY, true,
    fam_normal_negloglik, fam_normal_negloglik_d1, fam_normal_negloglik_d2,
    fam_normal_negloglik_dphi, fam_normal_negloglik_dphi2, fam_normal_negloglik_dmu_dphi,
    fam_normal_deviance, fam_normal_deviance_d1, fam_normal_deviance_d2, kZeroObjective,
    kZeroObjective,
    fam_normal_pearson, fam_normal_pearson_d1, fam_normal_pearson_d2,
    fam_normal_logconst, fam_normal_variance_w,
    fam_normal_variance, kZeroVariance, kZeroVariance,
    fam_check_any, fam_check_any, fam_check_any,
    {fam_normal_eta_grad, fam_normal_eta_hess, fam_normal_dev_eta_grad, fam_normal_dev_eta_hess,
     fam_normal_eta_d3, fam_normal_eta_d34},
    fam_normal_eta_hess_phi,
    fam_chain_eta_grad, fam_chain_eta_hess};

const DistributionRoutines kGamma = {
    Dispersion::kSet, LINK_RECIPROCAL, true,
    fam_gamma_negloglik, fam_gamma_negloglik_d1, fam_gamma_negloglik_d2,
    fam_gamma_negloglik_dphi, fam_gamma_negloglik_dphi2, fam_gamma_negloglik_dmu_dphi,
    fam_gamma_deviance, fam_gamma_deviance_d1, fam_gamma_deviance_d2, fam_gamma_deviance_d3,
    fam_gamma_deviance_d4,
    fam_gamma_pearson, fam_gamma_pearson_d1, fam_gamma_pearson_d2,
    fam_gamma_logconst, fam_gamma_variance_w,
    fam_gamma_variance, fam_gamma_variance_d1, fam_gamma_variance_d2,
    fam_check_positive, fam_check_positive, fam_check_positive,
    {fam_gamma_eta_grad, fam_gamma_eta_hess, fam_gamma_dev_eta_grad, fam_gamma_dev_eta_hess,
     fam_gamma_eta_d3, fam_gamma_eta_d34},
    fam_gamma_eta_hess_phi,
    fam_chain_eta_grad, fam_chain_eta_hess};

// The exponential is the gamma without an estimated shape.
const DistributionRoutines kExponential = [] {
  DistributionRoutines r = kGamma;
  r.dispersion = Dispersion::kClear;
  r.dispersion_hessian = false;
  return r;
}();

const DistributionRoutines kInvGauss = {
    Dispersion::kSet, 0, true,
    fam_invgauss_negloglik, fam_invgauss_negloglik_d1, fam_invgauss_negloglik_d2,
    fam_invgauss_negloglik_dphi, fam_invgauss_negloglik_dphi2, fam_invgauss_negloglik_dmu_dphi,
    fam_invgauss_deviance, fam_invgauss_deviance_d1, fam_invgauss_deviance_d2,
    fam_invgauss_deviance_d3, fam_invgauss_deviance_d4,
    fam_invgauss_pearson, fam_invgauss_pearson_d1, fam_invgauss_pearson_d2,
    fam_invgauss_logconst, fam_invgauss_variance_w,
    fam_invgauss_variance, fam_invgauss_variance_d1, fam_invgauss_variance_d2,
    fam_check_positive, fam_check_positive, fam_check_positive,
    {}, nullptr,
    fam_chain_eta_grad, fam_chain_eta_hess};

const DistributionRoutines kBinomial = {
    Dispersion::kLeave, LINK_LOGIT, false,
    fam_binomial_negloglik, fam_binomial_negloglik_d1, fam_binomial_negloglik_d2,
    nullptr, nullptr, nullptr,
    fam_binomial_deviance, fam_binomial_deviance_d1, fam_binomial_deviance_d2,
    fam_binomial_deviance_d3, fam_binomial_deviance_d4,
    fam_binomial_pearson, fam_binomial_pearson_d1, fam_binomial_pearson_d2,
    fam_binomial_logconst, fam_binomial_variance_w,
    fam_binomial_variance, fam_binomial_variance_d1, fam_binomial_variance_d2,
    fam_check_any, fam_check_open_unit, fam_check_closed_unit,
    {fam_binomial_eta_grad, fam_binomial_eta_hess, fam_binomial_dev_eta_grad,
     fam_binomial_dev_eta_hess, fam_binomial_eta_d3, fam_binomial_eta_d34},
    nullptr,
    fam_binomial_chain_eta_grad, fam_binomial_chain_eta_hess};

const DistributionRoutines kBinary = {
    Dispersion::kLeave, LINK_LOGIT, false,
    fam_binary_negloglik, fam_binary_negloglik_d1, fam_binary_negloglik_d2,
    nullptr, nullptr, nullptr,
    fam_binary_deviance, fam_binary_deviance_d1, fam_binary_deviance_d2,
    fam_binary_deviance_d3, fam_binary_deviance_d4,
    fam_binary_pearson, fam_binary_pearson_d1, fam_binary_pearson_d2,
    kNoConstant, fam_binary_variance_w,
    fam_binary_variance, fam_binary_variance_d1, fam_binary_variance_d2,
    fam_check_any, fam_check_open_unit, fam_check_closed_unit,
    {fam_canonical_eta_grad, fam_binary_eta_hess, fam_binary_dev_eta_grad,
     fam_binary_dev_eta_hess, fam_binary_eta_d3, fam_binary_eta_d34},
    nullptr,
    fam_binary_chain_eta_grad, fam_binary_chain_eta_hess};

const DistributionRoutines kNegBin = {
    Dispersion::kSet, 0, true,
    fam_negbin_negloglik, fam_negbin_negloglik_d1, fam_negbin_negloglik_d2,
    fam_negbin_negloglik_dphi, fam_negbin_negloglik_dphi2, fam_negbin_negloglik_dmu_dphi,
    fam_negbin_deviance, fam_negbin_deviance_d1, fam_negbin_deviance_d2,
    fam_negbin_deviance_d3, fam_negbin_deviance_d4,
    fam_negbin_pearson, fam_negbin_pearson_d1, fam_negbin_pearson_d2,
    fam_negbin_logconst, fam_negbin_variance_w,
    fam_negbin_variance, fam_negbin_variance_d1, fam_negbin_variance_d2,
    fam_check_nonneg, fam_check_nonneg, fam_check_nonneg,
    {}, nullptr,
    fam_chain_eta_grad, fam_chain_eta_hess};

// The geometric is the negative binomial with k fixed.
const DistributionRoutines kGeometric = [] {
  DistributionRoutines r = kNegBin;
  r.dispersion = Dispersion::kClear;
  r.dispersion_hessian = false;
  return r;
}();

const DistributionRoutines kPoisson = {
    Dispersion::kLeave, LINK_LOG, false,
    fam_poisson_negloglik, fam_poisson_negloglik_d1, fam_poisson_negloglik_d2,
    nullptr, nullptr, nullptr,
    fam_poisson_deviance, fam_poisson_deviance_d1, fam_poisson_deviance_d2,
    fam_poisson_deviance_d3, fam_poisson_deviance_d4,
    fam_poisson_pearson, fam_poisson_pearson_d1, fam_poisson_pearson_d2,
    fam_poisson_logconst, fam_poisson_variance_w,
    kIdentityVariance, fam_poisson_variance_d1, kZeroVariance,
    fam_check_nonneg, fam_check_positive, fam_check_nonneg,
    {fam_canonical_eta_grad, fam_poisson_eta_hess, fam_poisson_dev_eta_grad,
     fam_poisson_dev_eta_hess, fam_poisson_eta_d3, fam_poisson_eta_d34},
    nullptr,
    fam_poisson_chain_eta_grad, fam_poisson_chain_eta_hess};

// clang-format on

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
      return nullptr;  // 2, 6, 7, 13-15 and codes outside 1-15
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
  if (code < LINK_IDENTITY || code > LINK_POWER_M2) return nullptr;  // 9-11 and outside 1-11
  return &kLinks[code - LINK_IDENTITY];
}

}  // namespace

int32_t fam_configure(ResponseFamily* f) {
  const DistributionRoutines* d = distribution_routines(f->distribution);
  if (!d) return -1;
  FamilySlots& s = f->slots;

  s.negloglik = d->negloglik;
  s.deviance = d->deviance;
  s.pearson = d->pearson;
  s.negloglik_d1 = d->negloglik_d1;
  s.negloglik_d2 = d->negloglik_d2;
  s.negloglik_dphi = d->negloglik_dphi;
  s.negloglik_dphi2 = d->negloglik_dphi2;
  s.negloglik_dmu_dphi = d->negloglik_dmu_dphi;
  s.deviance_d1 = d->deviance_d1;
  s.deviance_d2 = d->deviance_d2;
  s.deviance_d3 = d->deviance_d3;
  s.deviance_d4 = d->deviance_d4;
  s.pearson_d1 = d->pearson_d1;
  s.pearson_d2 = d->pearson_d2;
  s.logconst = d->logconst;
  s.variance_scaled = d->variance_scaled;
  s.variance = d->variance;
  s.variance_d1 = d->variance_d1;
  s.variance_d2 = d->variance_d2;
  s.check_response = d->check_response;
  s.check_mean_open = d->check_mean_open;
  s.check_mean_closed = d->check_mean_closed;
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
      s.objective = s.negloglik;
      s.objective_d1 = s.negloglik_d1;
      s.objective_d2 = s.negloglik_d2;
      s.eta_grad = s.negloglik_eta_grad;
      s.eta_hess = s.negloglik_eta_hess;
      break;
    case OBJECTIVE_DEVIANCE:
      s.objective = s.deviance;
      s.objective_d1 = s.deviance_d1;
      s.objective_d2 = s.deviance_d2;
      s.eta_grad = s.deviance_eta_grad;
      s.eta_hess = s.deviance_eta_hess;
      break;
    case OBJECTIVE_PEARSON:
      // No Hessian: both eta slots give the gradient alone.
      s.objective = s.pearson;
      s.objective_d1 = s.pearson_d1;
      s.objective_d2 = s.pearson_d2;
      s.eta_grad = fam_chain_eta_grad;
      s.eta_hess = fam_chain_eta_grad;
      break;
    default:
      break;
  }

  if (is_missing(f->epsilon) || !(f->epsilon > 0.0)) f->epsilon = kFamilyDefaultEpsilon;
  return 0;
}

}  // namespace zyl
