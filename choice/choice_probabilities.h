// The model probabilities of the alternatives of one choice set, given their utilities: the
// multinomial logit, the nested logit by its own formula, and the multinomial probit as normal
// orthant probabilities of the utilities differenced against the last alternative (exact forms up to
// three differences, deterministic lattice integration beyond; no random numbers). The hit probabilities and the predictive output use
// them alike.
#pragma once
#include <cstdint>

namespace zyl {

// p_i = exp(u_i) / sum exp(u_j). False when an exponent would overflow.
[[nodiscard]] bool ch_logit_probabilities(const double* u, int32_t n, double* p);

// nest[i] is the 0-based nest of alternative i and lambda[k] the lambda of nest k; sums holds
// nests doubles of scratch. p_i = exp(u_i / l) I_k^(l - 1) / sum_k I_k^l_k. False when an
// exponent or the sum overflows, or a nest sum is 0.
[[nodiscard]] bool ch_nested_logit_probabilities(const double* u, int32_t n, const int32_t* nest, const double* lambda,
                                   int32_t nests, double* sums, double* p);

// P(X > 0 componentwise) for X ~ N(mean, cov), cov packed lower of order m (row by row). Orders 1
// to 3 by exact forms (the normal distribution function, Genz's bivariate algorithm, Plackett's
// reduction of the trivariate), within 1e-12 of mvtnorm's TVPACK; higher orders by Genz's
// separation of variables over a fixed Richtmyer lattice (deterministic), within 1e-4.
// MissingValue when cov is not positive definite.
double ch_mvn_orthant(const double* mean, const double* cov_packed, int32_t m);

// Multinomial probit: w_i = U_i - U_last ~ N(u_i - u_last, sigma) for i < n - 1 (sigma packed lower
// of order n - 1); alternative k < n - 1 is chosen when w_k > max(0, w_other), the last when all
// w < 0. False when sigma is not positive definite.
[[nodiscard]] bool ch_probit_probabilities(const double* u, int32_t n, const double* sigma_packed, double* p);

}  // namespace zyl
