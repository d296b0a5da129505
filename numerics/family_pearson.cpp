// The Pearson term w r^2 / V of every family and its derivatives in mu: one logic over the family's
// variance function V(mu, k) and its derivatives, a row per family.
#include "numerics/family_objectives.h"

namespace zyl {

namespace {

// The residual: of the response, or (binomial) of the proportion y/n.
double residual(const ResponseFamily* f) { return f->response - f->mean; }
double proportion_residual(const ResponseFamily* f) { return f->response / f->trials - f->mean; }
// k of the variance function: none, theta without phi (negative binomial), or the trials.
double no_k(const ResponseFamily*) { return 0.0; }
double theta_k(const ResponseFamily* f) { return f->parameter; }
double trials_k(const ResponseFamily* f) { return f->trials; }

}  // namespace

#define ZYL_FAM_PEARSON_OVER_VARIANCE(fam, R, K, V, V1, V2)                                   \
  double fam_##fam##_pearson(ResponseFamily* f) { return fam_pearson_term(f, R(f), V(f->mean, K(f))); } \
  double fam_##fam##_pearson_d1(ResponseFamily* f) { return fam_pearson_term_d1(f, V1(f->mean, K(f))); } \
  double fam_##fam##_pearson_d2(ResponseFamily* f) {                                          \
    return fam_pearson_term_d2(f, V1(f->mean, K(f)), V2(f->mean, K(f)));                     \
  }

// clang-format off
ZYL_FAM_PEARSON_OVER_VARIANCE(normal, residual, no_k, fam_normal_variance, fam_zero, fam_zero)
ZYL_FAM_PEARSON_OVER_VARIANCE(binary, residual, no_k,
                              fam_binary_variance, fam_binary_variance_d1, fam_binary_variance_d2)
ZYL_FAM_PEARSON_OVER_VARIANCE(binomial, proportion_residual, trials_k,
                              fam_binomial_variance, fam_binomial_variance_d1, fam_binomial_variance_d2)
ZYL_FAM_PEARSON_OVER_VARIANCE(poisson, residual, no_k, num_identity, fam_poisson_variance_d1, fam_zero)
ZYL_FAM_PEARSON_OVER_VARIANCE(gamma, residual, no_k,
                              fam_gamma_variance, fam_gamma_variance_d1, fam_gamma_variance_d2)
ZYL_FAM_PEARSON_OVER_VARIANCE(invgauss, residual, no_k,
                              fam_invgauss_variance, fam_invgauss_variance_d1, fam_invgauss_variance_d2)
ZYL_FAM_PEARSON_OVER_VARIANCE(negbin, residual, theta_k,
                              fam_negbin_variance, fam_negbin_variance_d1, fam_negbin_variance_d2)
// clang-format on

}  // namespace zyl
