// Log prior densities of the model's parameters: the fixed-effect coefficient prior, the scale
// prior, the inverse Wishart and inverse gamma terms, and the COVPRIOR= prior of one covariance
// block. Pure functions over plain arguments; none allocates.
#pragma once
#include <cstdint>

#include "sampling/cov_structure.h"

namespace zyl {

// The value of a scale or variance outside its prior's support: very low but finite, so that a
// log posterior still sums.
inline constexpr double kPriorOutsideSupport = -1e15;

// COVPRIOR= kinds.
enum CovPriorKind : int32_t {
  COVPRIOR_IWISHART = kCovPriorIWishart,
  COVPRIOR_IGAMMA = kCovPriorIGamma,
  COVPRIOR_UNIFORM = kCovPriorUniform,
  COVPRIOR_HALFCAUCHY = kCovPriorHalfCauchy,
  COVPRIOR_HALFNORMAL = kCovPriorHalfNormal,
  COVPRIOR_SIWISHART = kCovPriorSIWishart,
};

// Table kinds of the coefficient prior.
enum CoefPriorTable : int32_t {
  COEF_PRIOR_COMMON_PRECISION = 1,  // N(0, I/t)
  COEF_PRIOR_PRECISIONS = 2,        // N(0, diag(1/t_i))
  COEF_PRIOR_CHOLESKY = 3,          // N(0, L L')
  COEF_PRIOR_MEAN_CHOLESKY = 4,     // N(m, L L')
  COEF_PRIOR_MEAN_PRECISIONS = 5,   // N(m, diag(1/t_i))
};

// The coefficient prior as the prior set-up leaves it.
struct CoefPriorView {
  int32_t kind;              // 0 flat, else a prior is set
  int32_t table_kind;        // CoefPriorTable
  int32_t p;                 // fixed column count
  double precision;          // table kind 1
  const double* precisions;  // table kinds 2 and 5: p values
  const double* mean;        // table kinds 4 and 5: p values
  const double* cholesky;    // table kinds 3 and 4: packed lower factor of the covariance
};

// log density of the coefficient prior at beta (p values); 0 for a flat prior or another table
// kind. work holds p doubles (table kinds 3 and 4). A zero diagonal of the factor (a singular
// covariance) gives z_i = 0 and leaves that direction out of the determinant and the constant.
double post_coef_prior_logpdf(const CoefPriorView& prior, const double* beta, double* work);

// Scale prior kinds.
enum ScalePriorKind : int32_t {
  SCALE_PRIOR_IMPROPER = 1,  // 1/x
  SCALE_PRIOR_GAMMA = 2,     // shape a, inverse scale b
  SCALE_PRIOR_IGAMMA = 3,    // shape a, scale b
};

struct ScalePriorView {
  int32_t kind;
  double shape;   // a; 0 means 4
  double second;  // b, the inverse scale (gamma) or scale (inverse gamma); 0 means 4
};

// log density of the scale prior at x; kPriorOutsideSupport for x < 0, 0 for other kinds.
double post_scale_prior_logpdf(const ScalePriorView& prior, double x);

// IG(x; alpha, beta) = alpha log beta - lgamma(alpha) - beta / x - (alpha + 1) log x.
double post_inverse_gamma_logpdf(double x, double alpha, double beta);

// log density of N(log delta; 0, v) for delta > 0, the prior of a scaled inverse Wishart scale
// factor; kPriorOutsideSupport for delta <= 0.
double post_lognormal_logpdf(double delta, double v);

// The inverse Wishart log density IW(X; nu, S) with S and X packed of order p:
// nu/2 log|S| - nu p/2 log 2 - log Gamma_p(nu/2) - (nu + p + 1)/2 log|X| - tr(S X^-1)/2.
// work holds at least 7 p(p+1)/2 doubles. MissingValue when S or X is not positive definite or
// nu <= p - 1.
double post_wishart_logpdf(const double* X, const double* S, int32_t p, double nu, double* work);

// The prior of the R-side blocks of a normal model with REPEATED TYPE=UN (other types: 0), R
// holding `groups` packed blocks of order d one after another: with band 1 the inverse gamma
// terms IG(R_jj; nu/2, S_jj/2) on every diagonal element, with band d the inverse Wishart
// IW(R_g; nu, S) of every block, other bands 0. work holds 7 d(d+1)/2 doubles. MissingValue when
// an inverse Wishart term cannot be evaluated.
double post_rside_prior_logpdf(const double* R, int32_t groups, int32_t d, int32_t type,
                               int32_t band, double nu, const double* S, double* work);

// The variance bounds that go with COVPRIOR=UNIFORM(a, b): the standard deviation is uniform on
// [max(a, 0), b], so the variance lies in [max(a, 0)^2, b^2]. The sampler's box and the log
// prior below both use this.
void cov_uniform_variance_bounds(double a, double b, double* lower, double* upper);

// The COVPRIOR= prior of one covariance block.
struct CovPriorView {
  int32_t kind;              // CovPriorKind; other values add nothing
  CovBlockShape shape;       // structure, order q, band, P and the VC effects
  double nu;                 // prior degrees of freedom
  const double* scale;       // S, packed of order q
  double a, b;               // uniform bounds; half-Cauchy scale (a); half-normal variance (a)
  double c;                  // variance of the log scale factors (kind 6)
  const double* siw_scales;  // kind 6: delta per VC variance or per column; null: all 1
};

// Log prior of one GROUP= level with matrix G (packed, order q) and parameters theta (P values).
// Kinds 1 and 2 score inverse gamma terms on variances or the inverse Wishart on a full UN;
// kinds 3 to 5 the variances; kind 6 the unscaled matrix Q = D^-1 G D^-1 under the inverse
// Wishart (or inverse gamma terms) and each scale factor under its log-normal prior, the joint
// density of what the sampler draws. Structures without a term add 0. work holds 8 q(q+1)/2
// doubles. MissingValue when an inverse Wishart term cannot be evaluated.
double post_covprior_logpdf(const CovPriorView& prior, const double* G, const double* theta,
                            double* work);

}  // namespace zyl
