// Eta routines: derivatives of an observation's objective with respect to the linear predictor,
// written into the record's results.
//
// The gradient and Hessian routines store minus the derivatives of their objective (for the
// negative log-likelihood, the log-likelihood's own): result 1 the first, result 2 the second,
// and the _phi variants result 3, the cross derivative with the dispersion parameter. The chain
// routines build them from the selected objective's derivatives in mu and the link's mean
// derivatives; the others are the closed forms of a canonical distribution and link pair, and
// only the normal and gamma forms read s, the caller's dispersion value. The d3/d34 routines
// store the deviance's own third (result 1) and fourth (result 2) derivatives in eta. Every
// routine follows its objective routine for the same observation.
#pragma once

#include "numerics/family.h"

namespace zyl {

// Chain rule over the selected objective.
void fam_chain_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_chain_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_chain_eta_hess_phi(void* context, ResponseFamily* family, void* model, double s);

// Negative log-likelihood, closed forms.
void fam_normal_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_normal_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_normal_eta_hess_phi(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_eta_hess_phi(void* context, ResponseFamily* family, void* model, double s);
void fam_canonical_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_eta_hess(void* context, ResponseFamily* family, void* model, double s);

// Negative log-likelihood by the chain rule with the mean clamped away from its bounds.
void fam_binary_chain_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_chain_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_chain_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_chain_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_chain_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_chain_eta_hess(void* context, ResponseFamily* family, void* model, double s);

// Deviance, closed forms.
void fam_normal_dev_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_normal_dev_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_dev_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_dev_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_dev_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_dev_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_dev_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_dev_eta_hess(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_dev_eta_grad(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_dev_eta_hess(void* context, ResponseFamily* family, void* model, double s);

// Third and fourth derivatives of the deviance.
void fam_chain_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_chain_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_identity_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_identity_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_normal_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_normal_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_gamma_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_binary_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_binomial_eta_d34(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_eta_d3(void* context, ResponseFamily* family, void* model, double s);
void fam_poisson_eta_d34(void* context, ResponseFamily* family, void* model, double s);

}  // namespace zyl
