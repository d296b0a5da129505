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

// Which routines each family has, as tables: every family has the core objectives; only some have
// the dispersion derivatives, the third and fourth deviance derivatives, a normalising constant
// or variance-function derivatives. ZYL_FAMILIES lists every family; the others its subsets.
#define ZYL_FAMILIES(X) X(normal) X(binary) X(binomial) X(poisson) X(gamma) X(invgauss) X(negbin)
#define ZYL_DISPERSION_FAMILIES(X) X(normal) X(gamma) X(invgauss) X(negbin)
#define ZYL_DEVIANCE_D34_FAMILIES(X) X(binary) X(binomial) X(poisson) X(gamma) X(invgauss) X(negbin)
#define ZYL_LOGCONST_FAMILIES(X) X(normal) X(binomial) X(poisson) X(gamma) X(invgauss) X(negbin)
#define ZYL_VARIANCE_FAMILIES(X) X(normal) X(binary) X(binomial) X(gamma) X(invgauss) X(negbin)
#define ZYL_VARIANCE_D1_FAMILIES(X) X(binary) X(binomial) X(poisson) X(gamma) X(invgauss) X(negbin)
#define ZYL_VARIANCE_D2_FAMILIES(X) X(binary) X(binomial) X(gamma) X(invgauss) X(negbin)

// The objective routines of one family, fam_<family>_<routine>, in groups; F(family, routine) is
// applied to each.
#define ZYL_FAM_NEGLOGLIK_ROUTINES(F, fam) F(fam, negloglik) F(fam, negloglik_d1) F(fam, negloglik_d2)
#define ZYL_FAM_DISPERSION_ROUTINES(F, fam) \
  F(fam, negloglik_dphi) F(fam, negloglik_dphi2) F(fam, negloglik_dmu_dphi)
#define ZYL_FAM_DEVIANCE_ROUTINES(F, fam) F(fam, deviance) F(fam, deviance_d1) F(fam, deviance_d2)
#define ZYL_FAM_DEVIANCE_D34_ROUTINES(F, fam) F(fam, deviance_d3) F(fam, deviance_d4)
#define ZYL_FAM_PEARSON_ROUTINES(F, fam) F(fam, pearson) F(fam, pearson_d1) F(fam, pearson_d2)

#define ZYL_FAM_DECLARE_OBJECTIVE(fam, routine) double fam_##fam##_##routine(ResponseFamily* family);
#define ZYL_FAM_DECLARE_CORE(fam)                           \
  ZYL_FAM_NEGLOGLIK_ROUTINES(ZYL_FAM_DECLARE_OBJECTIVE, fam) \
  ZYL_FAM_DEVIANCE_ROUTINES(ZYL_FAM_DECLARE_OBJECTIVE, fam)  \
  ZYL_FAM_PEARSON_ROUTINES(ZYL_FAM_DECLARE_OBJECTIVE, fam)
#define ZYL_FAM_DECLARE_DISPERSION(fam) ZYL_FAM_DISPERSION_ROUTINES(ZYL_FAM_DECLARE_OBJECTIVE, fam)
#define ZYL_FAM_DECLARE_DEVIANCE_D34(fam) ZYL_FAM_DEVIANCE_D34_ROUTINES(ZYL_FAM_DECLARE_OBJECTIVE, fam)
#define ZYL_FAM_DECLARE_LOGCONST(fam) void fam_##fam##_logconst(double* accumulator, ResponseFamily* family);
#define ZYL_FAM_DECLARE_VARIANCE(fam) double fam_##fam##_variance(double mu, double k_or_n);
#define ZYL_FAM_DECLARE_VARIANCE_D1(fam) double fam_##fam##_variance_d1(double mu, double k_or_n);
#define ZYL_FAM_DECLARE_VARIANCE_D2(fam) double fam_##fam##_variance_d2(double mu, double k_or_n);
#define ZYL_FAM_DECLARE_VARIANCE_W(fam)                                                            \
  double fam_##fam##_variance_w(double mu, double, const double* scale, const double* trials, double, \
                                double floor);

ZYL_FAMILIES(ZYL_FAM_DECLARE_CORE)
ZYL_DISPERSION_FAMILIES(ZYL_FAM_DECLARE_DISPERSION)
ZYL_DEVIANCE_D34_FAMILIES(ZYL_FAM_DECLARE_DEVIANCE_D34)
ZYL_LOGCONST_FAMILIES(ZYL_FAM_DECLARE_LOGCONST)
ZYL_VARIANCE_FAMILIES(ZYL_FAM_DECLARE_VARIANCE)
ZYL_VARIANCE_D1_FAMILIES(ZYL_FAM_DECLARE_VARIANCE_D1)
ZYL_VARIANCE_D2_FAMILIES(ZYL_FAM_DECLARE_VARIANCE_D2)
ZYL_FAMILIES(ZYL_FAM_DECLARE_VARIANCE_W)

}  // namespace zyl
