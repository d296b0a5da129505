// The per-observation routines of the response distributions that fam_configure installs.
//
// Objective, derivative and constant routines read the record's inputs: mean mu, response y,
// parameter theta, weight w, dispersion multiplier phi, trials n, epsilon e and frequency f. The
// derivative routines of an objective must follow that objective for the same inputs; the
// negative binomial d2/dtheta2 also follows d/dtheta. None allocates; outside its domain a
// routine answers MissingValue where one is listed and follows the arithmetic elsewhere.
#pragma once

#include "numerics/family.h"
#include "numerics/family_shared.h"

namespace zyl {

// normal
double fam_normal_negloglik(ResponseFamily* family);
double fam_normal_negloglik_d1(ResponseFamily* family);
double fam_normal_negloglik_d2(ResponseFamily* family);
double fam_normal_negloglik_dphi(ResponseFamily* family);
double fam_normal_negloglik_dphi2(ResponseFamily* family);
double fam_normal_negloglik_dmu_dphi(ResponseFamily* family);
double fam_normal_deviance(ResponseFamily* family);
double fam_normal_deviance_d1(ResponseFamily* family);
double fam_normal_deviance_d2(ResponseFamily* family);
double fam_normal_pearson(ResponseFamily* family);
double fam_normal_pearson_d1(ResponseFamily* family);
double fam_normal_pearson_d2(ResponseFamily* family);
void fam_normal_logconst(double* accumulator, ResponseFamily* family);
double fam_normal_variance(double mu, double k_or_n);
double fam_normal_variance_w(double mu, double, const double* scale, const double* trials, double,
                             double floor);

// binary
double fam_binary_negloglik(ResponseFamily* family);
double fam_binary_negloglik_d1(ResponseFamily* family);
double fam_binary_negloglik_d2(ResponseFamily* family);
double fam_binary_deviance(ResponseFamily* family);
double fam_binary_deviance_d1(ResponseFamily* family);
double fam_binary_deviance_d2(ResponseFamily* family);
double fam_binary_deviance_d3(ResponseFamily* family);
double fam_binary_deviance_d4(ResponseFamily* family);
double fam_binary_pearson(ResponseFamily* family);
double fam_binary_pearson_d1(ResponseFamily* family);
double fam_binary_pearson_d2(ResponseFamily* family);
double fam_binary_variance(double mu, double k_or_n);
double fam_binary_variance_d1(double mu, double k_or_n);
double fam_binary_variance_d2(double mu, double k_or_n);
double fam_binary_variance_w(double mu, double, const double* scale, const double* trials, double,
                             double floor);

// binomial
double fam_binomial_negloglik(ResponseFamily* family);
double fam_binomial_negloglik_d1(ResponseFamily* family);
double fam_binomial_negloglik_d2(ResponseFamily* family);
double fam_binomial_deviance(ResponseFamily* family);
double fam_binomial_deviance_d1(ResponseFamily* family);
double fam_binomial_deviance_d2(ResponseFamily* family);
double fam_binomial_deviance_d3(ResponseFamily* family);
double fam_binomial_deviance_d4(ResponseFamily* family);
double fam_binomial_pearson(ResponseFamily* family);
double fam_binomial_pearson_d1(ResponseFamily* family);
double fam_binomial_pearson_d2(ResponseFamily* family);
void fam_binomial_logconst(double* accumulator, ResponseFamily* family);
double fam_binomial_variance(double mu, double k_or_n);
double fam_binomial_variance_d1(double mu, double k_or_n);
double fam_binomial_variance_d2(double mu, double k_or_n);
double fam_binomial_variance_w(double mu, double, const double* scale, const double* trials, double,
                               double floor);

// poisson
double fam_poisson_negloglik(ResponseFamily* family);
double fam_poisson_negloglik_d1(ResponseFamily* family);
double fam_poisson_negloglik_d2(ResponseFamily* family);
double fam_poisson_deviance(ResponseFamily* family);
double fam_poisson_deviance_d1(ResponseFamily* family);
double fam_poisson_deviance_d2(ResponseFamily* family);
double fam_poisson_deviance_d3(ResponseFamily* family);
double fam_poisson_deviance_d4(ResponseFamily* family);
double fam_poisson_pearson(ResponseFamily* family);
double fam_poisson_pearson_d1(ResponseFamily* family);
double fam_poisson_pearson_d2(ResponseFamily* family);
void fam_poisson_logconst(double* accumulator, ResponseFamily* family);
double fam_poisson_variance_d1(double mu, double k_or_n);
double fam_poisson_variance_w(double mu, double, const double* scale, const double* trials, double,
                              double floor);

// gamma
double fam_gamma_negloglik(ResponseFamily* family);
double fam_gamma_negloglik_d1(ResponseFamily* family);
double fam_gamma_negloglik_d2(ResponseFamily* family);
double fam_gamma_negloglik_dphi(ResponseFamily* family);
double fam_gamma_negloglik_dphi2(ResponseFamily* family);
double fam_gamma_negloglik_dmu_dphi(ResponseFamily* family);
double fam_gamma_deviance(ResponseFamily* family);
double fam_gamma_deviance_d1(ResponseFamily* family);
double fam_gamma_deviance_d2(ResponseFamily* family);
double fam_gamma_deviance_d3(ResponseFamily* family);
double fam_gamma_deviance_d4(ResponseFamily* family);
double fam_gamma_pearson(ResponseFamily* family);
double fam_gamma_pearson_d1(ResponseFamily* family);
double fam_gamma_pearson_d2(ResponseFamily* family);
void fam_gamma_logconst(double* accumulator, ResponseFamily* family);
double fam_gamma_variance(double mu, double k_or_n);
double fam_gamma_variance_d1(double mu, double k_or_n);
double fam_gamma_variance_d2(double mu, double k_or_n);
double fam_gamma_variance_w(double mu, double, const double* scale, const double* trials, double,
                            double floor);

// invgauss
double fam_invgauss_negloglik(ResponseFamily* family);
double fam_invgauss_negloglik_d1(ResponseFamily* family);
double fam_invgauss_negloglik_d2(ResponseFamily* family);
double fam_invgauss_negloglik_dphi(ResponseFamily* family);
double fam_invgauss_negloglik_dphi2(ResponseFamily* family);
double fam_invgauss_negloglik_dmu_dphi(ResponseFamily* family);
double fam_invgauss_deviance(ResponseFamily* family);
double fam_invgauss_deviance_d1(ResponseFamily* family);
double fam_invgauss_deviance_d2(ResponseFamily* family);
double fam_invgauss_deviance_d3(ResponseFamily* family);
double fam_invgauss_deviance_d4(ResponseFamily* family);
double fam_invgauss_pearson(ResponseFamily* family);
double fam_invgauss_pearson_d1(ResponseFamily* family);
double fam_invgauss_pearson_d2(ResponseFamily* family);
void fam_invgauss_logconst(double* accumulator, ResponseFamily* family);
double fam_invgauss_variance(double mu, double k_or_n);
double fam_invgauss_variance_d1(double mu, double k_or_n);
double fam_invgauss_variance_d2(double mu, double k_or_n);
double fam_invgauss_variance_w(double mu, double, const double* scale, const double* trials, double,
                               double floor);

// negbin
double fam_negbin_negloglik(ResponseFamily* family);
double fam_negbin_negloglik_d1(ResponseFamily* family);
double fam_negbin_negloglik_d2(ResponseFamily* family);
double fam_negbin_negloglik_dphi(ResponseFamily* family);
double fam_negbin_negloglik_dphi2(ResponseFamily* family);
double fam_negbin_negloglik_dmu_dphi(ResponseFamily* family);
double fam_negbin_deviance(ResponseFamily* family);
double fam_negbin_deviance_d1(ResponseFamily* family);
double fam_negbin_deviance_d2(ResponseFamily* family);
double fam_negbin_deviance_d3(ResponseFamily* family);
double fam_negbin_deviance_d4(ResponseFamily* family);
double fam_negbin_pearson(ResponseFamily* family);
double fam_negbin_pearson_d1(ResponseFamily* family);
double fam_negbin_pearson_d2(ResponseFamily* family);
void fam_negbin_logconst(double* accumulator, ResponseFamily* family);
double fam_negbin_variance(double mu, double k_or_n);
double fam_negbin_variance_d1(double mu, double k_or_n);
double fam_negbin_variance_d2(double mu, double k_or_n);
double fam_negbin_variance_w(double mu, double, const double* scale, const double* trials, double,
                             double floor);

}  // namespace zyl
