// Continuous variates: uniform, exponential, normal (polar), lognormal, Cauchy, triangular, Weibull,
// gamma (Cheng's GB above shape 1, a switching rejection below), Erlang, chi-square, t, beta
// (switching method, Cheng's BB and BC) and F.
#include <cfloat>
#include <cmath>

#include "host/abi/types.h"
#include "numerics/power_exp.h"
#include "numerics/variates.h"
#include "numerics/variates_internal.h"

namespace zyl {

using rv::kTryLimit;
using rv::uniform;

namespace {

constexpr double kLn4 = 1.3862943611198906;
constexpr double kExpMinusHalf = 0.606530659712633;
// Natural logarithm of DBL_MAX; the exponential of anything larger overflows.
constexpr double kOverflowLog = 709.782712893384;

// NaN fails the first comparison and infinity the second, so both are refused.
bool finite_positive(double x) { return x > 0.0 && x <= DBL_MAX; }

// --- beta ---

// Regime 1: both parameters below 1 (switching method). Cache: t, p.
double beta_switching(RngStream* s, double a, double b, bool fresh) {
  double* c = s->beta_cache;
  if (fresh) {
    // The density is split at t, and the left piece is chosen with probability p. With a = b = 0.5
    // the root is 1, so t = 0.5 and p = 0.25 / (0.25 + 0.25) = 0.5.
    const double t = 1.0 / (std::sqrt(b * (1.0 - b) / (a * (1.0 - a))) + 1.0);
    c[2] = t;
    c[3] = b * t / ((1.0 - t) * a + b * t);
  }
  const double t = c[2], p = c[3];
  for (int32_t i = 0; i < kTryLimit; ++i) {
    const double u = uniform(s);
    // An exponential variate: testing e >= q accepts with probability exp(-q) without computing
    // that exponential.
    const double e = -std::log(uniform(s));
    if (u <= p) {
      const double x = t * num_pow(u / p, 1.0 / a);
      // Because log(y) <= y - 1, this linear bound is at least the logarithmic one tested next, so
      // passing it accepts the same points and saves a logarithm. The other piece does likewise.
      if (e >= (1.0 - b) * (t - x) / (1.0 - t)) return x;
      if (e >= (1.0 - b) * std::log((1.0 - x) / (1.0 - t))) return x;
    } else {
      const double x = 1.0 - (1.0 - t) * num_pow((1.0 - u) / (1.0 - p), 1.0 / b);
      if (e >= (1.0 - a) * (x / t - 1.0)) return x;
      if (e >= (1.0 - a) * std::log(x / t)) return x;
    }
  }
  return missing_value();
}

// Regime 2: both parameters above 1 (Cheng's BB). Cache: m, M, alpha, beta, gamma.
double beta_bb(RngStream* s, double a, double b, bool fresh) {
  double* c = s->beta_cache;
  if (fresh) {
    const double m = std::fmin(a, b), big = std::fmax(a, b), alpha = a + b;
    // With both parameters above 1 the divisor 2ab - a - b is positive. For a = 2, b = 3: alpha =
    // 5, beta = sqrt(3 / 7) = 0.655 and gamma = 2 + 1 / 0.655 = 3.53.
    const double beta = std::sqrt((alpha - 2.0) / (2.0 * m * big - alpha));
    c[2] = m;
    c[3] = big;
    c[4] = alpha;
    c[5] = beta;
    c[6] = m + 1.0 / beta;
  }
  const double m = c[2], big = c[3], alpha = c[4], beta = c[5], gamma = c[6];
  for (int32_t i = 0; i < kTryLimit; ++i) {
    const double u1 = uniform(s);
    const double u2 = uniform(s);
    const double v = beta * std::log(u1 / (1.0 - u1));
    const double w = m * num_exp(v);
    const double z = u1 * u1 * u2;
    const double r = gamma * v - 1.38629436;
    const double sum = m + r - w;
    // log(z) stays at or below 5z - 2.609, so passing here accepts without a logarithm. The exact
    // test comes last, and the negated comparisons send a NaN to another try.
    if (!(sum + 2.60943791 > 5.0 * z)) {
      const double lz = std::log(z);
      if (!(sum >= lz) && !(r + alpha * std::log(alpha / (big + w)) >= lz)) continue;
    }
    // w belongs to the smaller parameter; when that is b, the complement is returned so that the
    // result still follows (a, b) in the caller's order.
    return a == m ? w / (big + w) : big / (big + w);
  }
  return missing_value();
}

// Regime 3: one parameter below 1 and one above (Cheng's BC).
// Cache: M, m, alpha, beta = 1/m, delta, k1, k2 and the overflow limit L of exp(v).
double beta_bc(RngStream* s, double a, double b, bool fresh) {
  double* c = s->beta_cache;
  if (fresh) {
    const double big = std::fmax(a, b), m = std::fmin(a, b);
    const double beta = 1.0 / m;
    const double delta = 1.0 + big - m;
    c[2] = big;
    c[3] = m;
    c[4] = a + b;
    c[5] = beta;
    c[6] = delta;
    // big > 1 > m makes big * beta exceed 1, so the divisor cannot reach zero.
    c[7] = delta * (0.0138888889 + 0.0416666667 * m) / (big * beta - 0.777777778);
    c[8] = 0.25 + (0.5 + 0.25 / delta) * m;
    c[9] = kOverflowLog - std::log(big);
  }
  const double big = c[2], m = c[3], alpha = c[4], beta = c[5], k1 = c[7], k2 = c[8], limit = c[9];
  // A small m makes beta, and with it v, very large. With m = 0.01, big = 2 and u1 = 0.9999, v is
  // about 921 while the limit is 709.1, so DBL_MAX stands in for the overflowing weight.
  auto weight = [&](double v) { return v > limit ? DBL_MAX : big * num_exp(v); };
  // At the DBL_MAX marker the quotients take their limits, 1 or 0, instead of being computed from
  // the clamped weight.
  auto result = [&](double w) {
    if (a == big) return w == DBL_MAX ? 1.0 : w / (m + w);
    return w == DBL_MAX ? 0.0 : m / (m + w);
  };
  for (int32_t i = 0; i < kTryLimit; ++i) {
    const double u1 = uniform(s);
    const double u2 = uniform(s);
    double z;
    // Cheap tests on u1 and u2 settle many pairs before any logarithm: this half can only reject
    // early, the other half can also accept early. Both leave z = u1 * u1 * u2 for the final test.
    if (u1 < 0.5) {
      const double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) return result(weight(beta * std::log(u1 / (1.0 - u1))));
      if (z >= k2) continue;
    }
    const double v = beta * std::log(u1 / (1.0 - u1));
    const double w = weight(v);
    double ratio = alpha / (m + w);
    if (w == DBL_MAX) ratio += 2.225073858507202e-308;  // keeps the logarithm finite
    if (alpha * (std::log(ratio) + v) - 1.38629436 >= std::log(z)) return result(w);
  }
  return missing_value();
}

// A beta draw for parameters already known to be finite and positive.
double beta_draw(RngStream* s, double a, double b) {
  double* c = s->beta_cache;
  // The pair (a, b) is the cache key and also selects the regime, so the regimes can share the
  // slots from c[2] on: a matching key means they were filled by the same branch.
  const bool fresh = !(a == c[0] && b == c[1]);
  if (fresh) {
    c[0] = a;
    c[1] = b;
  }
  if (a < 1.0 && b < 1.0) return beta_switching(s, a, b, fresh);
  if (a > 1.0 && b > 1.0) return beta_bb(s, a, b, fresh);
  if (std::fmin(a, b) < 1.0 && std::fmax(a, b) > 1.0) return beta_bc(s, a, b, fresh);
  // One of the two is 1.
  const double u = uniform(s);
  if (a == 1.0 && b == 1.0) return u;
  // The distribution function is x^a here, inverted directly: a = 2 and u = 0.25 give 0.5. With a
  // = 1 the mirrored form below applies.
  if (b == 1.0) {
    if (fresh) c[2] = 1.0 / a;
    return num_pow(u, c[2]);
  }
  if (fresh) c[3] = 1.0 / b;
  return 1.0 - num_pow(u, c[3]);
}

}  // namespace

namespace rv {

// Gamma variate of unit scale, shared by the gamma, Erlang, chi-square, t and negative binomial
// draws. They use one cache keyed by shape, so alternating shapes recompute the constants but do
// not change the values. The caller checks that shape is finite and not negative.
double gamma_draw(RngStream* s, double shape) {
  double* c = s->gamma_cache;
  if (shape != c[0]) {
    c[0] = shape;
    // Clamped first, because converting a double beyond the int32_t range is undefined.
    const double n = shape >= 2147483647.0 ? 2147483647.0 : std::floor(shape);
    s->gamma_count = static_cast<int32_t>(n);
    const double f = shape - n;
    c[4] = f;
    if (shape > 1.0) {
      c[1] = 1.0 / std::sqrt(2.0 * shape - 1.0);
      c[2] = shape - kLn4;
      c[3] = 1.0 / c[1] + shape;
    } else {
      // A whole shape (0 or 1 here) has no fractional part; the rejection loop that reads this
      // slot is then skipped.
      if (f != 0.0) c[6] = 1.0 / f;
      c[5] = f - 1.0;
      // Probability of proposing from the power-law piece on (0, 0.5] rather than the exponential
      // tail above it; f = 0.5 gives 0.5 / (0.303 + 0.5) = 0.62.
      c[7] = 0.5 / (kExpMinusHalf * f + 0.5);
    }
  }
  if (shape > 1.0) {
    const double d = c[1], b = c[2], h = c[3];
    for (int32_t i = 0; i < kTryLimit; ++i) {
      const double u1 = uniform(s);
      const double u2 = uniform(s);
      const double v = d * std::log(u1 / (1.0 - u1));
      const double x = shape * num_exp(v);
      if (std::log(u1 * u1 * u2) <= b - x + h * v) return x;
    }
    return missing_value();
  }
  double g = 0.0;
  if (c[4] != 0.0) {
    const double p = c[7];
    int32_t i = 0;
    for (; i < kTryLimit; ++i) {
      const double w1 = uniform(s);
      const double w2 = uniform(s);
      const double w3 = uniform(s);
      if (w1 > p) {
        g = 0.5 - std::log(w2);
        if (num_pow(2.0 * g, c[5]) >= w3) break;
      } else {
        g = 0.5 * num_pow(w2, c[6]);
        if (num_exp(-g) >= w3) break;
      }
    }
    if (i == kTryLimit) return missing_value();
  }
  // Shape 1 leaves g at 0 and returns -log(u), a plain exponential; shape 0 returns 0 without
  // using a uniform.
  const double product = s->gamma_count == 1 ? uniform(s) : 1.0;
  return g - std::log(product);
}

}  // namespace rv

double rv_uniform(RngStream* s) { return uniform(s); }

double rv_exponential(RngStream* s) { return -std::log(uniform(s)); }

// Each accepted point yields two independent normals; the second is kept on the stream and handed
// out by the next call, which then uses no uniforms. The lognormal and t draws share this spare,
// so mixing them with normal draws shifts who receives it.
double rv_normal(RngStream* s) {
  if (s->normal_pair_flag) {
    s->normal_pair_flag = 0;
    return s->normal_pair_value;
  }
  for (int32_t i = 0; i < kTryLimit; ++i) {
    const double u = 2.0 * uniform(s) - 1.0;
    const double v = 2.0 * uniform(s) - 1.0;
    const double sum = u * u + v * v;
    // A 32-bit uniform can give exactly 1/2 twice, so the origin is rejected with the outside.
    if (sum < 1.0 && sum > 0.0) {
      // For u = v = 0.5 the sum is 0.5, f = sqrt(2.7726) = 1.665 and both normals are 0.833.
      const double f = std::sqrt(-2.0 * std::log(sum) / sum);
      s->normal_pair_value = v * f;
      s->normal_pair_flag = 1;
      return u * f;
    }
  }
  return missing_value();
}

double rv_lognormal(RngStream* s) {
  const double z = rv_normal(s);
  return is_missing(z) ? z : num_exp(z);
}

// The ratio of the coordinates of a uniform point in a disc is Cauchy; points outside the disc or
// with a zero divisor are drawn again.
double rv_cauchy(RngStream* s) {
  for (int32_t i = 0; i < kTryLimit; ++i) {
    const double x = uniform(s) - 0.5;
    const double y = uniform(s) - 0.5;
    if (x * x + y * y <= 0.25 && y != 0.0) return x / y;
  }
  return missing_value();
}

double rv_triangular(RngStream* s, double mode) {
  if (!(mode >= 0.0 && mode <= 1.0)) return missing_value();
  const double u = uniform(s);
  // Inverts the distribution function, which equals mode at x = mode. With mode = 0.25, u = 0.52
  // gives 1 - sqrt(0.75 * 0.48) = 0.4 and u = 0.16 gives sqrt(0.04) = 0.2.
  if (u > mode) return 1.0 - std::sqrt((1.0 - mode) * (1.0 - u));
  return std::sqrt(mode * u);
}

double rv_weibull(RngStream* s, double a, double b) {
  if (!finite_positive(a) || !finite_positive(b)) return missing_value();
  return b * num_pow(-std::log(uniform(s)), 1.0 / a);
}

double rv_gamma(RngStream* s, double shape) {
  if (!(shape >= 0.0 && shape <= DBL_MAX)) return missing_value();
  return rv::gamma_draw(s, shape);
}

// Shape k goes through the gamma sampler instead of summing k exponentials, so the cost does not
// grow with k; k = 0 gives 0.
double rv_erlang(RngStream* s, int32_t k) {
  if (k < 0) return missing_value();
  return rv::gamma_draw(s, static_cast<double>(k));
}

double rv_chisquare(RngStream* s, double df) {
  if (!finite_positive(df)) return missing_value();
  const double g = rv::gamma_draw(s, df / 2.0);
  return is_missing(g) ? g : 2.0 * g;
}

double rv_t(RngStream* s, double df) {
  if (!(df >= 0.1 && df <= DBL_MAX)) return missing_value();
  // The normal comes before the gamma; swapping them would change the values a given stream
  // produces.
  const double z = rv_normal(s);
  if (is_missing(z)) return z;
  const double g = rv::gamma_draw(s, df / 2.0);
  if (is_missing(g)) return g;
  return z / std::sqrt(2.0 * g / df);
}

double rv_beta(RngStream* s, double a, double b) {
  if (!finite_positive(a) || !finite_positive(b)) return missing_value();
  return beta_draw(s, a, b);
}

double rv_f(RngStream* s, double df1, double df2) {
  if (!finite_positive(df1) || !finite_positive(df2)) return missing_value();
  const double x = beta_draw(s, df1 / 2.0, df2 / 2.0);
  if (is_missing(x)) return x;
  // Turns a beta variate into an F variate: df1 = 2, df2 = 4 and x = 0.5 give 2 / 1 = 2.
  return (df2 * x) / (df1 * (1.0 - x));
}

}  // namespace zyl
