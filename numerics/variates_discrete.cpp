// Discrete variates: Bernoulli, binomial (tail inversion, rounded normal for large n), geometric,
// hypergeometric, negative binomial (gamma-Poisson mixture), Poisson (inversion, search from the
// mode, rounded normal for large means) and a discrete table.
#include <cfloat>
#include <cmath>

#include "host/abi/types.h"
#include "numerics/power_exp.h"
#include "numerics/special_log1p.h"
#include "numerics/variates.h"
#include "numerics/variates_internal.h"

namespace zyl {

using rv::kTryLimit;
using rv::uniform;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kStopLimit = 0.9999999999999999;
constexpr double kBinomialSmallest = 2.2250738585072018e-307;
constexpr double kPoissonSmallest = 1.110223024625157e-16;

// Poisson cache slots.
enum : int { kPMean, kPLimit, kPExpMean, kPExpFraction, kPModeCdf, kPModePmf, kPMode, kPMethod };
// Method codes, kept as doubles in the cache's last slot.
constexpr double kInversion = 0.0, kModeSearch = 1.0, kNormalApprox = 2.0;

// Poisson count by inversion from 0, starting from the probability of 0 events.
double poisson_inversion(RngStream* s, double mean, double p0, double limit) {
  // Adds terms by the recurrence f(x) = f(x - 1) * mean / x until the sum reaches u. With mean 2
  // and u = 0.5 the sums are 0.135, 0.406 and 0.677, so the count is 2. The other two conditions
  // end the loop when rounding keeps the sum below u.
  const double u = uniform(s);
  double x = 0.0, f = p0, cdf = p0;
  while (cdf < u && cdf <= limit && f >= kPoissonSmallest) {
    x += 1.0;
    f = f * mean / x;
    cdf += f;
  }
  return x;
}

}  // namespace

double rv_bernoulli(RngStream* s, double p) {
  if (!(p >= 0.0 && p <= 1.0)) return missing_value();
  return uniform(s) <= p ? 1.0 : 0.0;
}

double rv_binomial(RngStream* s, int32_t n, double p) {
  if (n < 0 || !(p >= 0.0 && p <= 1.0)) return missing_value();
  double* c = s->binomial_cache;
  // Both p and n form the key, and they also decide between the normal and inversion branches, so
  // a hit finds the slots its own branch filled.
  const bool fresh = !(p == c[0] && n == s->binomial_trials);
  const double dn = static_cast<double>(n);
  if (n > 300 && dn * p > 5.0 && dn * (1.0 - p) > 5.0) {
    if (fresh) {
      c[0] = p;
      s->binomial_trials = n;
      c[1] = dn * p;
      c[2] = std::sqrt(dn * p * (1.0 - p));
    }
    for (int32_t i = 0; i < kTryLimit; ++i) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      // One Box-Muller normal, scaled and rounded; a count outside 0 .. n is drawn again. The
      // stream's spare normal is not touched.
      const double x = std::trunc(0.5 + c[1] + std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2) * c[2]);
      if (x >= 0.0 && x <= dn) return x;
    }
    return missing_value();
  }
  if (fresh) {
    // Works with the rarer outcome, so q <= 0.5 and 1 - q cannot be zero; the count is mirrored on
    // return. p = 1 gives q = 0, a start of 1 and hence n.
    const double q = p <= 0.5 ? p : 1.0 - p;
    c[0] = p;
    s->binomial_trials = n;
    c[3] = num_exp(dn * std::log(1.0 - q));
    c[4] = q / (1.0 - q);
    c[5] = (dn + 1.0) * c[4];
  }
  if (c[3] < kBinomialSmallest) {
    s->binomial_flag = 1;
    return missing_value();
  }
  const double u = uniform(s);
  const double r = c[4], h = c[5];
  double x = 0.0, f = c[3], cdf = c[3];
  // Rounding can leave the sum short of 1 at x = n; the count never passes n.
  while (cdf < u && cdf <= kStopLimit && f >= kBinomialSmallest && x < dn) {
    x += 1.0;
    // h / x - r equals r * (n + 1 - x) / x, the ratio of neighbouring probabilities. For n = 4, p
    // = 0.5: r = 1, h = 5, and the terms run 0.0625, 0.25, 0.375.
    f = f * (h / x - r);
    cdf += f;
  }
  return p <= 0.5 ? x : dn - x;
}

double rv_geometric(RngStream* s, double p) {
  if (!(p > 0.0 && p <= 1.0)) return missing_value();
  if (p == 1.0) return 1.0;
  // Inversion replaces the long run of trials a small p would need; num_log1p keeps the digits
  // that 1 - p would lose. With p = 0.0005 and u = 0.5 the quotient is 1385.95, so the result is
  // 1386.
  if (p < 0.001) return std::ceil(std::log(uniform(s)) / num_log1p(-p));
  for (int32_t count = 1; count <= kTryLimit; ++count)
    if (uniform(s) <= p) return count;
  return missing_value();
}

double rv_hypergeometric(RngStream* s, int32_t N, int32_t R, int32_t n) {
  if (N <= 0 || R < 0 || R > N || n < 0 || n > N) return missing_value();
  double x = 0.0, r = R, t = N;
  for (int32_t i = 0; i < n; ++i) {
    // Draws without replacement, one uniform each: r of the t items left count as successes. For N
    // = 5, R = 2 the first chance is 2/5, then 1/4 after a success or 2/4 after a failure. n <= N
    // keeps t at least 1 here.
    if (uniform(s) <= r / t) {
      x += 1.0;
      r -= 1.0;
    }
    t -= 1.0;
  }
  return x;
}

double rv_poisson(RngStream* s, double mean) {
  if (!(mean >= 0.0 && mean <= DBL_MAX)) return missing_value();
  double* c = s->poisson_cache;
  if (mean != c[kPMean]) {
    c[kPMean] = mean;
    c[kPLimit] = kStopLimit;
    if (mean >= 85.0) {
      c[kPMethod] = kNormalApprox;
    } else {
      // The mode search works on the whole part m of the mean, so its tables are for Poisson(m):
      // the probability of m and the sum up to m.
      const double m = std::floor(mean);
      c[kPExpFraction] = num_exp(m - mean);
      c[kPExpMean] = num_exp(-mean);
      double pmf = num_exp(-m), cdf = pmf;
      for (double k = 1.0; k <= m; k += 1.0) {
        pmf = pmf * m / k;
        cdf += pmf;
      }
      c[kPModeCdf] = cdf;
      c[kPModePmf] = pmf;
      c[kPMode] = m;
      // Whole means below 8 also use the mode search, since they need no second, fractional draw.
      c[kPMethod] = (mean >= 8.0 || mean == m) ? kModeSearch : kInversion;
    }
  }
  const double limit = c[kPLimit];
  if (c[kPMethod] == kNormalApprox) {
    const double u1 = uniform(s);
    const double u2 = uniform(s);
    return std::fmax(0.0, std::floor(0.5 + mean + std::sqrt(-2.0 * mean * std::log(u1)) * std::cos(kTwoPi * u2)));
  }
  if (c[kPMethod] == kInversion) return poisson_inversion(s, mean, c[kPExpMean], limit);

  const double m = c[kPMode];
  const double u = uniform(s);
  double k = m, cdf = c[kPModeCdf], f = c[kPModePmf];
  if (cdf >= u) {
    for (;;) {
      // Removing the term for k leaves the probability of fewer than k events; if u lies above
      // that, k is the answer. The k <= 0 test also stops a mean of 0 before the division by m.
      cdf -= f;
      if (u > cdf || k <= 0.0) break;
      f = f * k / m;
      k -= 1.0;
    }
  } else {
    do {
      k += 1.0;
      f = f * m / k;
      cdf += f;
    } while (cdf < u && cdf < limit && f > kPoissonSmallest);
  }
  if (mean == m) return k;
  // Independent Poisson counts add up, so a mean of 10.5 is a count of mean 10 plus one of mean
  // 0.5, drawn with its own uniform.
  return k + poisson_inversion(s, mean - m, c[kPExpFraction], limit);
}

double rv_negbinomial(RngStream* s, double p, double k) {
  if (!(p > 0.0 && p <= 1.0) || !(k > 0.0 && k <= DBL_MAX)) return missing_value();
  if (p == 1.0) return 0.0;
  const double g = rv::gamma_draw(s, k);
  if (is_missing(g)) return g;
  // The count is Poisson with a gamma-distributed mean, so k need not be whole. With p = 0.25 the
  // mean is 3g. A product that overflows is refused by rv_poisson as MissingValue.
  return rv_poisson(s, g * (1.0 - p) / p);
}

double rv_table(RngStream* s, int32_t n, const double* probabilities) {
  if (n < 0 || (n > 0 && !probabilities)) return missing_value();
  // The whole table is checked before the uniform is drawn, so a bad entry does not advance the
  // stream.
  for (int32_t i = 0; i < n; ++i)
    if (!(probabilities[i] >= 0.0 && probabilities[i] <= DBL_MAX)) return missing_value();
  const double u = uniform(s);
  double cdf = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    cdf += probabilities[k - 1];
    if (cdf >= u) return k;
  }
  // Positions count from 1, and n + 1 takes whatever probability the table leaves over: with {0.2,
  // 0.3}, u = 0.4 gives 2 and u = 0.6 gives 3. An empty table gives 1.
  return static_cast<double>(n) + 1.0;
}

}  // namespace zyl
