// The link functions of the response families: g(mu) -> eta, the inverse h(eta) -> mu, the
// derivatives dmu/deta to d4mu/deta4 expressed in mu, and the starting means.
//
// Links and inverses answer MissingValue outside their domains and never raise; every
// exponential is guarded (MissingValue above 709.782712893384, 0 below -708.3964185). The
// identity link is num_identity (family_shared.h) with link_identity_dmu and fam_zero; the log
// link's mean derivatives are num_identity (each equals mu).
#pragma once

namespace zyl {

double link_log(double mu);
double link_logit(double mu);
double link_probit(double mu);
double link_cloglog(double mu);
double link_loglog(double mu);
double link_reciprocal(double mu);
double link_power_m2(double mu);

double link_log_inverse(double eta);
double link_logit_inverse(double eta);
double link_probit_inverse(double eta);
double link_cloglog_inverse(double eta);
double link_loglog_inverse(double eta);
double link_reciprocal_inverse(double eta);
double link_power_m2_inverse(double eta);

double link_identity_dmu(double mu);

double link_logit_dmu(double mu);
double link_logit_dmu2(double mu);
double link_logit_dmu3(double mu);
double link_logit_dmu4(double mu);
double link_probit_dmu(double mu);
double link_probit_dmu2(double mu);
double link_probit_dmu3(double mu);
double link_probit_dmu4(double mu);
double link_cloglog_dmu(double mu);
double link_cloglog_dmu2(double mu);
double link_cloglog_dmu3(double mu);
double link_cloglog_dmu4(double mu);
double link_loglog_dmu(double mu);
double link_loglog_dmu2(double mu);
double link_loglog_dmu3(double mu);
double link_loglog_dmu4(double mu);
double link_reciprocal_dmu(double mu);
double link_reciprocal_dmu2(double mu);
double link_reciprocal_dmu3(double mu);
double link_reciprocal_dmu4(double mu);
double link_power_m2_dmu(double mu);
double link_power_m2_dmu2(double mu);
double link_power_m2_dmu3(double mu);
double link_power_m2_dmu4(double mu);

// Starting means (y, e, trials or null, c). The probability links and the binomial families
// take the first of y/n, (y + c)/(n + 2c) and y/(y + 1) that lies strictly inside (e, 1 - e),
// MissingValue when none does; the positive links take y/n for y > 0, else c/(n + c).
double fam_start_logit(double y, double e, const double* trials, double c);
double fam_start_probit(double y, double e, const double* trials, double c);
double fam_start_cloglog(double y, double e, const double* trials, double c);
double fam_start_loglog(double y, double e, const double* trials, double c);
double fam_start_binomial(double y, double e, const double* trials, double c);
double fam_start_positive(double y, double e, const double* trials, double c);

}  // namespace zyl
