// The standard normal distribution: distribution function, quantile, log tails and Mills ratio.
#pragma once

namespace zyl {

// Phi(x).
double num_normal_cdf(double x);

// z with Phi(z) = p for p in [0, 1]: -38.467405617144351 at 0 and 8.2095361516013927 at 1 lie
// just beyond the quantiles of the smallest positive p and of 1 - 2^-53; -37.51776241585513 when
// the refinement of a tiny p fails, MissingValue outside [0, 1]. Increasing up to its rounding
// only: in parts of (0, 1) (near 0.01, 0.05, 0.3 and 0.7, for example) up to about one pair of
// adjacent doubles p in a hundred gives values one or two units in the last place out of order.
// The samplers' draws depend on every bit of it, so it stays as it is; a caller that needs
// strict order must not rely on it.
double num_normal_quantile(double p);

// log Phi(x), log(1 - Phi(x)) and log phi(x); 1 when the Mills ratio behind a far tail did not
// converge (the values are still written), else 0.
[[nodiscard]] int num_normal_log_tails(double x, double* log_cdf, double* log_sf, double* log_pdf);

// (1 - Phi(x))/phi(x); 1 when the continued fraction does not converge (out is its last
// convergent) or when 1/phi(x) is beyond the doubles (out is MissingValue), else 0.
[[nodiscard]] int num_mills_ratio(double x, double* out);

}  // namespace zyl
