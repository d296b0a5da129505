/*
 * Evaluates log prior densities term by term, so that a caller can add them to a log posterior.
 * The covariance prior first decides from the block's structure which variances carry a term, then
 * sums inverse gamma, inverse Wishart or variance densities over them. The R-side prior shares the
 * same two building blocks. Values outside a support give a large negative number, while a failed
 * Wishart evaluation gives a missing value, which is passed up at once instead of being summed.
 * Scratch space comes from the caller and is overwritten.
 */
#include "sampling/prior_density.h"

#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "numerics/cholesky.h"
#include "numerics/special_lgamma.h"
#include "numerics/special_packed_index.h"
#include "numerics/wishart.h"

namespace zyl {

namespace {

constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kHalfLog2 = 0.34657359027997264;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kPi = 3.141592653589793;

// A band outside 1..order means the full band: for order 3, bands 0 and 7 both become 3.
int32_t capped_band(const CovBlockShape& s) {
  return (s.band < 1 || s.band > s.order) ? s.order : s.band;
}

// First column of each VC effect.
int32_t vc_first_column(const CovBlockShape& s, int32_t k) {
  // effect_ends holds running ends, one past each effect's last column: with ends 2 and 5, effect
  // 1 starts at column 2.
  return k == 0 ? 0 : s.effect_ends[k - 1];
}

double delta_of(const CovPriorView& v, int32_t i) { return v.siw_scales ? v.siw_scales[i] : 1.0; }

// Inverse gamma terms IG(x_i / delta_i^2; nu/2, S_ii/2) over the variances that the structure
// gives one: VC per effect, UN of order 1 and the full UN's diagonal per column, TOEP(1) one.
enum class Variances { kNone, kVcEffects, kColumns, kFirst };

// Stops the build when a structure is added, because the default below would silently leave its
// variances without a term.
static_assert(kCovTypeCount == 14, "a new TYPE= row: which variances the inverse gamma terms score");

// all_un_columns asks for the diagonal of a UN block whatever its band. Without it only band 1
// qualifies, so a band strictly between 1 and the order yields no term here.
Variances scored_variances(const CovBlockShape& s, bool all_un_columns) {
  switch (s.type) {
    case COV_VC:
      return Variances::kVcEffects;
    case COV_UN:
      return all_un_columns || capped_band(s) == 1 ? Variances::kColumns : Variances::kNone;
    case COV_TOEP:
      return s.param_count == 1 ? Variances::kFirst : Variances::kNone;
    default:
      return Variances::kNone;
  }
}

int32_t variance_count(const CovBlockShape& s, Variances which) {
  switch (which) {
    case Variances::kVcEffects:
      return s.effect_count < s.param_count ? s.effect_count : s.param_count;
    case Variances::kColumns:
      return s.order;
    case Variances::kFirst:
      return 1;
    default:
      return 0;
  }
}

// Diagonal position of variance i.
int32_t variance_column(const CovBlockShape& s, Variances which, int32_t i) {
  // The columns of a VC effect share one variance, so its first column stands for all of them and
  // the variance is scored once.
  return which == Variances::kVcEffects ? vc_first_column(s, i) : i;
}

double ig_terms(const CovPriorView& v, const double* G, Variances which, bool scaled) {
  const CovBlockShape& s = v.shape;
  double sum = 0.0;
  for (int32_t i = 0, n = variance_count(s, which); i < n; ++i) {
    const int32_t d = variance_column(s, which, i);
    double x = G[pk_index(d, d)];
    if (scaled) {
      const double delta = delta_of(v, i);
      // Takes the scale factor out of the variance: G = 8 with delta = 2 scores 2.
      x /= delta * delta;
    }
    sum += post_inverse_gamma_logpdf(x, v.nu / 2.0, v.scale[pk_index(d, d)] / 2.0);
  }
  return sum;
}

// The values kinds 3 to 5 score: the diagonal of a UN block, the parameters of VC and TOEP(1).
template <class Fn>
double variance_terms(const CovPriorView& v, const double* G, const double* theta, Fn term) {
  const CovBlockShape& s = v.shape;
  double sum = 0.0;
  // UN reads the diagonal of G, since its theta also holds covariances. The others read theta,
  // where each variance appears once. Any other structure adds 0.
  if (s.type == COV_UN) {
    for (int32_t j = 0; j < s.order; ++j) sum += term(G[pk_index(j, j)]);
  } else if (s.type == COV_VC || (s.type == COV_TOEP && s.param_count == 1)) {
    for (int32_t k = 0; k < s.param_count; ++k) sum += term(theta[k]);
  }
  return sum;
}

}  // namespace

// x, alpha and beta must be positive; nothing here checks them.
double post_inverse_gamma_logpdf(double x, double alpha, double beta) {
  return alpha * std::log(beta) - num_lgamma(alpha) - beta / x - (alpha + 1.0) * std::log(x);
}

double post_lognormal_logpdf(double delta, double v) {
  // Written as a negation so that a NaN is also rejected.
  if (!(delta > 0.0)) return kPriorOutsideSupport;
  const double l = std::log(delta);
  // The leading -l is the Jacobian of the logarithm, making this a density in delta and not in log
  // delta.
  return -l - kHalfLog2Pi - 0.5 * std::log(v) - l * l / (2.0 * v);
}

double post_coef_prior_logpdf(const CoefPriorView& prior, const double* beta, double* work) {
  if (prior.kind == 0) return 0.0;
  const int32_t p = prior.p;
  const double base = -p * kHalfLog2Pi;
  // Sums of logarithms rather than the logarithm of a product, which over- or underflows for
  // long coefficient vectors.
  switch (prior.table_kind) {
    case COEF_PRIOR_COMMON_PRECISION: {
      double ss = 0.0;
      for (int32_t i = 0; i < p; ++i) ss += beta[i] * beta[i];
      // With p = 2, precision 4 and beta = (1, 0), the terms are -1.838 + 1.386 - 2 = -2.452.
      return base + 0.5 * p * std::log(prior.precision) - 0.5 * prior.precision * ss;
    }
    case COEF_PRIOR_PRECISIONS:
    case COEF_PRIOR_MEAN_PRECISIONS: {
      const bool centred = prior.table_kind == COEF_PRIOR_MEAN_PRECISIONS;
      double logs = 0.0, ss = 0.0;
      for (int32_t i = 0; i < p; ++i) {
        const double r = centred ? beta[i] - prior.mean[i] : beta[i];
        logs += std::log(prior.precisions[i]);
        ss += prior.precisions[i] * r * r;
      }
      return base + 0.5 * logs - 0.5 * ss;
    }
    case COEF_PRIOR_CHOLESKY:
    case COEF_PRIOR_MEAN_CHOLESKY: {
      const bool centred = prior.table_kind == COEF_PRIOR_MEAN_CHOLESKY;
      for (int32_t i = 0; i < p; ++i) work[i] = centred ? beta[i] - prior.mean[i] : beta[i];
      // Solves L z = r in place, so the sum of squares of work becomes the quadratic form r' (L
      // L')^-1 r.
      pk_forward_solve(p, prior.cholesky, work);
      // A zero pivot of the factor marks a direction without prior spread (a singular
      // covariance): z_i is 0 there, and the density is that of the other directions, so the
      // pivot enters neither the determinant nor the constant.
      double ss = 0.0, logs = 0.0;
      int32_t rank = 0;
      for (int32_t i = 0; i < p; ++i) {
        const double l = prior.cholesky[pk_index(i, i)];
        ss += work[i] * work[i];
        if (l == 0.0) continue;
        logs += std::log(l * l);
        ++rank;
      }
      // With pivots 2 and 0 the rank is 1 and logs is log 4, so one constant and log 2 are
      // subtracted.
      return -rank * kHalfLog2Pi - 0.5 * ss - 0.5 * logs;
    }
    default:
      return 0.0;
  }
}

double post_scale_prior_logpdf(const ScalePriorView& prior, double x) {
  if (x < 0.0) return kPriorOutsideSupport;
  const double a = prior.shape == 0.0 ? 4.0 : prior.shape;
  const double b = prior.second == 0.0 ? 4.0 : prior.second;
  switch (prior.kind) {
    case SCALE_PRIOR_IMPROPER:
      return -std::log(x);
    case SCALE_PRIOR_GAMMA: {
      // At x = 0 with shape 1 the product would be 0 times minus infinity, a NaN, although the
      // density is finite there.
      const double first = (x == 0.0 && a == 1.0) ? 0.0 : (a - 1.0) * std::log(x);
      return first - a * std::log(1.0 / b) - num_lgamma(a) - x * b;
    }
    case SCALE_PRIOR_IGAMMA:
      return post_inverse_gamma_logpdf(x, a, b);
    default:
      return 0.0;
  }
}

double post_wishart_logpdf(const double* X, const double* S, int32_t p, double nu, double* work) {
  if (p <= 0 || !X || !S || !work) return missing_value();
  const int64_t t = static_cast<int64_t>(p) * (p + 1) / 2;
  // With t = p(p+1)/2, the first 2t doubles are the density's scratch, followed by four blocks of
  // t. For p = 3, t is 6 and the blocks start at 12, 18, 24 and 30.
  double* density_work = work;
  double* s_copy = work + 2 * t;
  double* s_factor = s_copy + t;
  double* x_copy = s_factor + t;
  double* x_factor = x_copy + t;
  // The routines get copies through writable pointers, so the caller's S and X stay unchanged.
  std::memcpy(s_copy, S, static_cast<size_t>(t) * sizeof(double));
  std::memcpy(x_copy, X, static_cast<size_t>(t) * sizeof(double));
  PackedCholesky scale{p, 0, s_copy, s_factor, 0.0, 0};
  PackedCholesky variate{p, 0, x_copy, x_factor, 0.0, 0};
  WishartDensityArgs args{};
  // The exponent of |X| is half this value: p = 3 and nu = 5 give 9, hence 4.5.
  args.degrees_of_freedom = p + 1 + nu;
  args.type = kInverseWishartType;
  args.scale = &scale;
  args.variate = &variate;
  args.work = density_work;
  if (wishart_log_norm(&args) != 0) return missing_value();
  if (wishart_log_density(&args) != 0) return missing_value();
  return args.result;
}

double post_rside_prior_logpdf(const double* R, int32_t groups, int32_t d, int32_t type,
                               int32_t band, double nu, const double* S, double* work) {
  if (type != COV_UN || d < 1) return 0.0;
  const int32_t b = (band < 1 || band > d) ? d : band;
  const int64_t t = static_cast<int64_t>(d) * (d + 1) / 2;
  double sum = 0.0;
  for (int32_t g = 0; g < groups; ++g) {
    const double* Rg = R + g * t;
    // Order 1 also lands here, so a single variance is scored as inverse gamma and needs no
    // factorization.
    if (b == 1) {
      for (int32_t j = 0; j < d; ++j) {
        sum += post_inverse_gamma_logpdf(Rg[pk_index(j, j)], nu / 2.0, S[pk_index(j, j)] / 2.0);
      }
    } else if (b == d) {
      const double v = post_wishart_logpdf(Rg, S, d, nu, work);
      if (is_missing(v)) return v;
      sum += v;
    }
  }
  return sum;
}

void cov_uniform_variance_bounds(double a, double b, double* lower, double* upper) {
  // Clamping before squaring matters: a = -1 and b = 3 give [0, 9], where squaring -1 would
  // wrongly raise the lower bound to 1.
  const double lo = a > 0.0 ? a : 0.0;
  *lower = lo * lo;
  *upper = b * b;
}

double post_covprior_logpdf(const CovPriorView& v, const double* G, const double* theta,
                            double* work) {
  const CovBlockShape& s = v.shape;
  const int32_t q = s.order;
  const bool full_un = s.type == COV_UN && capped_band(s) == q;
  switch (v.kind) {
    case COVPRIOR_IWISHART:
      // A block of order 1 is both; the inverse gamma form is taken.
      if (full_un && q > 1) return post_wishart_logpdf(G, v.scale, q, v.nu, work);
      return ig_terms(v, G, scored_variances(s, false), false);
    case COVPRIOR_IGAMMA:
      // Passing true scores every diagonal element of a UN block, even a banded one.
      return ig_terms(v, G, scored_variances(s, true), false);
    case COVPRIOR_UNIFORM: {
      // The standard deviation is uniform on [max(a, 0), b]: the variance x has density
      // 1 / (2 (b - max(a, 0)) sqrt(x)) on the squared bounds.
      double lower, upper;
      cov_uniform_variance_bounds(v.a, v.b, &lower, &upper);
      const double lo = v.a > 0.0 ? v.a : 0.0;
      const double log_norm = std::log(2.0 * (v.b - lo));
      return variance_terms(v, G, theta, [&](double x) {
        // A NaN fails this test too. For a = 1, b = 3 and x = 4 the density is 1 / (2 * 2 * 2), so
        // the result is -log 8.
        if (!(x >= lower && x <= upper)) return kPriorOutsideSupport;
        return -log_norm - 0.5 * std::log(x);
      });
    }
    case COVPRIOR_HALFCAUCHY:
      return variance_terms(v, G, theta, [&](double x) {
        const double r = x / v.a;
        // The variance itself is scored, not its square root; at x = a the density is 1 / (pi a).
        return std::log(kTwoOverPi / v.a) - std::log(1.0 + r * r);
      });
    case COVPRIOR_HALFNORMAL:
      return variance_terms(v, G, theta, [&](double x) {
        // The logarithm of sqrt(2 / (pi a)) exp(-x^2 / (2a)), with a as the variance before
        // folding at zero.
        return kHalfLog2 - 0.5 * std::log(kPi * v.a) - 0.5 * x * x / v.a;
      });
    case COVPRIOR_SIWISHART: {
      // G = D Q D: Q under the inverse Wishart (inverse gamma terms on a diagonal Q), and each
      // scale factor delta under log delta ~ N(0, c).
      double sum;
      int32_t factors;
      if (full_un && q > 1) {
        const int64_t t = static_cast<int64_t>(q) * (q + 1) / 2;
        // Q sits after the 7t doubles set aside for post_wishart_logpdf, which would otherwise
        // overwrite its own input.
        double* Q = work + 7 * t;
        for (int32_t i = 0; i < q; ++i) {
          for (int32_t j = 0; j <= i; ++j) {
            // With deltas 3 and 2, an off-diagonal 12 becomes 2.
            Q[pk_index(i, j)] = G[pk_index(i, j)] / (delta_of(v, i) * delta_of(v, j));
          }
        }
        sum = post_wishart_logpdf(Q, v.scale, q, v.nu, work);
        if (is_missing(sum)) return sum;
        factors = q;
      } else {
        const Variances which = scored_variances(s, false);
        factors = variance_count(s, which);
        // A structure without scored variances has no scale factors either, so their prior is left
        // out as well.
        if (factors == 0) return 0.0;
        sum = ig_terms(v, G, which, true);
      }
      // One delta per scored variance or column. No Jacobian from G is added, as the density is
      // over Q and delta themselves.
      for (int32_t i = 0; i < factors; ++i) sum += post_lognormal_logpdf(delta_of(v, i), v.c);
      return sum;
    }
    default:
      return 0.0;
  }
}

}  // namespace zyl
