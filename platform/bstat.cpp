/*
 * Turns one chain of draws into summaries and convergence diagnostics. The order-based figures,
 * quantile7 and hpd_interval, need the ascending copy that sort_draws makes, the spectral ones
 * need the draws in their original order, and raftery_lewis takes both. spectrum0_ar supplies the
 * variance of a window mean to geweke and heidelberger_welch, through a Spectrum0Cache when the
 * caller passes one. State lives only in that cache and in AutoCorr, both owned by the caller.
 * Undefined results show up as NaN or a false return, so callers must check before using an
 * output.
 */
#include "platform/bstat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace zyl::host::bstat {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums in four lanes so the loop vectorises without reassociation by the
// compiler; the order is fixed, so the result is too.
double sum(const double* x, int64_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int64_t t = 0;
  for (; t + 4 <= n; t += 4) {
    s0 += x[t];
    s1 += x[t + 1];
    s2 += x[t + 2];
    s3 += x[t + 3];
  }
  // Up to three leftover values go to the first lane: for n = 6, s0 is x0 + x4 + x5.
  for (; t < n; ++t) s0 += x[t];
  return (s0 + s1) + (s2 + s3);
}

double dot(const double* x, const double* y, int64_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int64_t t = 0;
  for (; t + 4 <= n; t += 4) {
    s0 += x[t] * y[t];
    s1 += x[t + 1] * y[t + 1];
    s2 += x[t + 2] * y[t + 2];
    s3 += x[t + 3] * y[t + 3];
  }
  for (; t < n; ++t) s0 += x[t] * y[t];
  return (s0 + s1) + (s2 + s3);
}

double centered_sumsq(const double* x, int64_t n, double m) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int64_t t = 0;
  for (; t + 4 <= n; t += 4) {
    double a = x[t] - m, b = x[t + 1] - m, c = x[t + 2] - m, d = x[t + 3] - m;
    s0 += a * a;
    s1 += b * b;
    s2 += c * c;
    s3 += d * d;
  }
  for (; t < n; ++t) s0 += (x[t] - m) * (x[t] - m);
  return (s0 + s1) + (s2 + s3);
}

// s[k] = sum_{t<n-k} x_t x_{t+k} for k = 0..max_lag, eight lags at a time: each x_t is loaded
// once for all of them and the lag loop vectorises. Even and odd t go to separate sums.
__attribute__((target_clones("avx2", "default"))) void lagged_sums(const double* x, int64_t n,
                                                                   int64_t max_lag, double* s) {
  constexpr int64_t kLags = 8;
  for (int64_t k0 = 0; k0 <= max_lag; k0 += kLags) {
    // The last block may need fewer than eight lags; all eight are still summed, but only the
    // first lags of them are stored.
    const int64_t lags = std::min(kLags, max_lag + 1 - k0);
    double even[kLags] = {}, odd[kLags] = {};
    // Every lag of the block has all its terms for t below n - k0 - kLags + 1.
    const int64_t full = std::max<int64_t>(0, n - k0 - kLags + 1);
    // For n = 20 and k0 = 0, full is 13, so the paired loop takes t = 0 to 11 and reads no further
    // than x[18]. The tail loop then starts at 12 and adds what each lag still lacks.
    int64_t t = 0;
    for (; t + 2 <= full; t += 2) {
      const double a = x[t], b = x[t + 1];
      const double* p = x + t + k0;
      for (int64_t j = 0; j < kLags; ++j) {
        even[j] += a * p[j];
        odd[j] += b * p[j + 1];
      }
    }
    for (int64_t j = 0; j < lags; ++j) {
      const int64_t k = k0 + j;
      double tail = 0;
      for (int64_t u = t; u + k < n; ++u) tail += x[u] * x[u + k];
      s[k] = (even[j] + odd[j]) + tail;
    }
  }
}

// Residual standard deviation of the least-squares line through (t, x_t).
double linear_residual_sd(const double* x, int64_t n) {
  // Time runs from 1 to n, hence the mean (n + 1) / 2 and the t + 1 below.
  double xm = sum(x, n) / n, tm = (n + 1) / 2.0;
  double sxt = 0, stt = 0;
  for (int64_t t = 0; t < n; ++t) {
    double dt = (t + 1) - tm;
    sxt += dt * (x[t] - xm);
    stt += dt * dt;
  }
  double b = stt > 0 ? sxt / stt : 0, a = xm - b * tm;
  double rs = 0;
  for (int64_t t = 0; t < n; ++t) rs += x[t] - a - b * (t + 1);
  // The residuals average zero in exact arithmetic; subtracting their mean takes out leftover
  // rounding. The divisor n - 1 makes this their plain standard deviation, not a regression error
  // with n - 2.
  double rm = rs / n, ss = 0;
  for (int64_t t = 0; t < n; ++t) {
    double r = x[t] - a - b * (t + 1) - rm;
    ss += r * r;
  }
  return std::sqrt(ss / (n - 1));
}

// R's signif(x, 3).
double signif3(double x) {
  // Zero has no logarithm to scale by, so it is returned as it is, like NaN and the infinities.
  if (x == 0 || !std::isfinite(x)) return x;
  // The number of decimals to keep: 0.012345 gives 4 and becomes 0.0123, 1234.5 gives -1 and
  // becomes 1230. Both branches scale by a power of ten of at least 1, since negative powers have
  // no exact binary form.
  int e10 = 2 - static_cast<int>(std::floor(std::log10(std::fabs(x))));
  if (e10 > 0) {
    double p10 = std::pow(10.0, e10);
    return std::nearbyint(x * p10) / p10;
  }
  double p10 = std::pow(10.0, -e10);
  return std::nearbyint(x / p10) * p10;
}

}  // namespace

// Using erfc keeps the far lower tail: at x = -10 it gives about 7.6e-24, where 0.5 * (1 + erf)
// would cancel to 0.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normal_quantile(double p) {
  // Written as a negation so that NaN enters here too and comes back as NaN.
  if (!(p > 0 && p < 1)) {
    if (p == 0) return -std::numeric_limits<double>::infinity();
    if (p == 1) return std::numeric_limits<double>::infinity();
    return kNaN;
  }
  // Acklam's rational start, then two Halley steps on the exact distribution
  // function.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p > 1 - 0.02425) {
    // The upper tail mirrors the lower one with the sign turned; log1p(-p) avoids rounding 1 - p
    // before the logarithm.
    double q = std::sqrt(-2 * std::log1p(-p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  for (int i = 0; i < 2; ++i) {
    // Phi(x) - p; above 0 through the upper tail, so no accuracy is lost
    // near 1.
    double e = x > 0 ? (1 - p) - 0.5 * std::erfc(x / std::numbers::sqrt2)
                     : 0.5 * std::erfc(-x / std::numbers::sqrt2) - p;
    // The error divided by the normal density at x, which is the plain Newton step; the next line
    // adds Halley's second-order correction.
    double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    x = x - u / (1 + x * u / 2);
  }
  return x;
}

double pcramer(double q) {
  if (!(q > 0)) return q == 0 ? 0 : kNaN;
  // Terms with exp(-u) below 1e-5 are skipped. As u grows when q shrinks, a small q loses all
  // four: at q = 0.005 the first u is already 12.5, above the limit of about 11.5, and the result
  // is 0.
  const double limit = std::log(1e5);
  double total = 0;
  for (int k = 0; k <= 3; ++k) {
    double u = (4.0 * k + 1) * (4.0 * k + 1) / (16 * q);
    if (u > limit) continue;
    double z = std::tgamma(k + 0.5) * std::sqrt(4.0 * k + 1) /
               (std::tgamma(k + 1.0) * std::pow(std::numbers::pi, 1.5) * std::sqrt(q));
    total += z * std::exp(-u) * std::cyl_bessel_k(0.25, u);
  }
  return total;
}

void mean_sd(const double* x, int64_t n, double* mean, double* sd) {
  // An empty chain gives NaN for both the mean and the deviation.
  double m = n > 0 ? sum(x, n) / n : kNaN;
  *mean = m;
  *sd = n > 1 ? std::sqrt(centered_sumsq(x, n, m) / (n - 1)) : (n == 1 ? 0 : kNaN);
}

void sort_draws(std::vector<double>* x) {
  const size_t n = x->size();
  // For few draws, clearing and summing 2048 counters in up to six passes would cost more than a
  // comparison sort.
  if (n < 256) {
    std::sort(x->begin(), x->end());
    return;
  }
  // Keys that order like the doubles: flip every bit of negatives, the sign bit of the rest.
  std::vector<uint64_t> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, &(*x)[i], sizeof u);
    // Flipping all bits of a negative puts larger magnitudes first: -2 becomes 0x3FFFFFFFFFFFFFFF
    // and -1 becomes 0x400FFFFFFFFFFFFF, both below the 0xBFF0000000000000 of +1.
    a[i] = (u >> 63) ? ~u : (u | (uint64_t{1} << 63));
  }
  constexpr int kBits = 11;
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  std::vector<size_t> count(size_t{1} << kBits);
  for (int shift = 0; shift < 64; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (uint64_t k : a) ++count[(k >> shift) & kMask];
    if (count[(a[0] >> shift) & kMask] == n) continue;  // one digit for all: nothing to move
    size_t pos = 0;
    // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2.
    for (size_t& c : count) {
      size_t here = c;
      c = pos;
      pos += here;
    }
    // Reading a in order and advancing each position keeps keys with equal digits in their
    // previous order. Without that, a pass would undo the work of the lower digits. The swap
    // leaves the current order in a, also when a later pass is skipped.
    for (uint64_t k : a) b[count[(k >> shift) & kMask]++] = k;
    a.swap(b);
  }
  for (size_t i = 0; i < n; ++i) {
    uint64_t k = a[i];
    uint64_t u = (k >> 63) ? (k & ~(uint64_t{1} << 63)) : ~k;
    std::memcpy(&(*x)[i], &u, sizeof u);
  }
}

double quantile7(const double* sorted, int64_t n, double p) {
  if (n <= 0) return kNaN;
  p = std::clamp(p, 0.0, 1.0);
  // A position counted from 1: for 10, 20, 30, 40 and p = 0.25 it is 1.75, so the result is 0.25 *
  // 10 + 0.75 * 20 = 17.5. The clamp on p keeps it within 1 to n.
  double index = 1 + (n - 1) * p;
  double lo = std::floor(index), hi = std::ceil(index);
  double qs = sorted[static_cast<int64_t>(lo) - 1];
  double xh = sorted[static_cast<int64_t>(hi) - 1];
  if (index > lo && xh != qs) {
    double h = index - lo;
    qs = (1 - h) * qs + h * xh;
  }
  return qs;
}

void hpd_interval(const double* sorted, int64_t n, double alpha, double* lower, double* upper) {
  if (n <= 0) {
    *lower = *upper = kNaN;
    return;
  }
  if (n == 1) {
    *lower = *upper = sorted[0];
    return;
  }
  double want = std::nearbyint(n * (1 - alpha));  // R rounds half to even
  // The gap is the index distance between the two ends. For n = 100 and alpha = 0.05 it is 95,
  // leaving five windows of 96 draws to compare. The bounds 1 and n - 1 keep at least two draws
  // and stay inside the array.
  int64_t gap = std::max<int64_t>(1, std::min<int64_t>(n - 1, static_cast<int64_t>(want)));
  int64_t best = 0;
  double width = sorted[gap] - sorted[0];
  for (int64_t i = 1; i + gap < n; ++i) {
    double w = sorted[i + gap] - sorted[i];
    if (w < width) {
      width = w;
      best = i;
    }
  }
  *lower = sorted[best];
  *upper = sorted[best + gap];
}

// Keeps its own centred copy, so the caller's buffer need not outlive the object. c0_ is a plain
// sum of squares, not divided by n, and lag 0 is stored at once so that the size of rho_ is the
// next lag to compute.
AutoCorr::AutoCorr(const double* x, int64_t n, double mean) : xc_(x, x + n) {
  for (double& v : xc_) v -= mean;
  c0_ = dot(xc_.data(), xc_.data(), n);
  rho_.push_back(1.0);
}

double AutoCorr::at(int64_t k) {
  if (!defined()) return kNaN;
  const int64_t n = static_cast<int64_t>(xc_.size());
  // Fills every lag up to k: if 0 to 3 are known, asking for 10 computes 4 to 10. k must not be
  // negative.
  while (static_cast<int64_t>(rho_.size()) <= k) {
    int64_t lag = static_cast<int64_t>(rho_.size());
    rho_.push_back(lag < n ? dot(xc_.data(), xc_.data() + lag, n - lag) / c0_ : 0.0);
  }
  return rho_[k];
}

double AutoCorr::correlation_time(int64_t max_lag) {
  if (!defined()) return kNaN;
  double s = 0;
  for (int64_t k = 1; k <= max_lag; ++k) {
    double r = at(k);
    // Stopping here also spares the later lags from being computed. With rho 0.5, 0.2, 0.03 the
    // sum is 0.7 and tau is 2.4.
    if (r < 0.05) break;
    s += r;
  }
  return 1 + 2 * s;
}

bool spectrum0_ar(const double* x, int64_t n, double* s0, int* order_out) {
  if (n < 2) return false;
  int order = 0;
  double result = 0;
  // coda treats a residual sd that all.equal calls 0 as an exact line.
  if (!(linear_residual_sd(x, n) <= 1.5e-8)) {
    // The highest order tried: 26 for n = 500, but 4 for n = 5, where n - 1 is the tighter bound.
    int64_t order_max = std::min<int64_t>(n - 1, static_cast<int64_t>(std::floor(10 * std::log10(n))));
    double m = sum(x, n) / n;
    std::vector<double> xc(x, x + n);
    for (double& v : xc) v -= m;
    std::vector<double> r(order_max + 1);
    lagged_sums(xc.data(), n, order_max, r.data());
    // Dividing every lag by n, not n - k, keeps the sequence non-negative definite, so apart from
    // rounding the residual variance v cannot turn negative below.
    for (double& v : r) v /= n;
    // Durbin-Levinson on the biased autocovariances; AIC n ln v_p + 2p picks
    // the order.
    std::vector<double> phi(order_max + 1, 0.0), prev(order_max + 1, 0.0), best_phi;
    double v = r[0];
    double best_aic = n * std::log(v), best_v = v;
    int64_t best_p = 0;
    for (int64_t p = 1; p <= order_max && v > 0; ++p) {
      double acc = r[p];
      for (int64_t j = 1; j < p; ++j) acc -= prev[j] * r[p - j];
      // The partial autocorrelation at lag p. It becomes the newest coefficient and corrects the
      // older ones, which need prev[j] and prev[p - j] of the previous order; that is why phi is
      // not updated in place.
      double kp = acc / v;
      phi[p] = kp;
      for (int64_t j = 1; j < p; ++j) phi[j] = prev[j] - kp * prev[p - j];
      v = v * (1 - kp * kp);
      std::copy(phi.begin(), phi.begin() + p + 1, prev.begin());
      // A fit that leaves no variance wins outright, and the loop condition then ends the search.
      // The result below becomes 0, as for an exact line.
      double aic = v > 0 ? n * std::log(v) + 2.0 * p : -std::numeric_limits<double>::infinity();
      if (aic < best_aic) {
        best_aic = aic;
        best_p = p;
        best_v = v;
        best_phi.assign(phi.begin() + 1, phi.begin() + p + 1);
      }
    }
    double sphi = 0;
    for (double f : best_phi) sphi += f;
    // Corrects for the fitted coefficients and the mean: n = 100 with order 1 scales by 100 / 98.
    // At order 0 this is the ordinary sample variance.
    double var = best_v * n / (n - (best_p + 1));
    order = static_cast<int>(best_p);
    // The spectrum of an autoregression at frequency zero: one coefficient of 0.5 with variance 1
    // gives 1 / 0.25 = 4.
    result = best_v > 0 ? var / ((1 - sphi) * (1 - sphi)) : 0;
  }
  *s0 = result;
  if (order_out) *order_out = order;
  return true;
}

bool Spectrum0Cache::get(const double* x, int64_t n, double* s0) {
  // Entries are matched by address and length, not by content, so a cache must not be kept once
  // the buffer is changed or reused. Failed windows are not stored.
  for (const Entry& e : entries)
    if (e.x == x && e.n == n) {
      *s0 = e.s0;
      return true;
    }
  if (!spectrum0_ar(x, n, s0)) return false;
  entries.push_back({x, n, *s0});
  return true;
}

namespace {
bool spectrum0(const double* x, int64_t n, double* s0, Spectrum0Cache* cache) {
  return cache ? cache->get(x, n, s0) : spectrum0_ar(x, n, s0);
}
}  // namespace

bool geweke(const double* x, int64_t n, double first, double last, GewekeResult* out, Spectrum0Cache* cache) {
  if (n < 2) return false;
  // Window ends counted from 1: for n = 100, first = 0.1 and last = 0.5, the first window is draws
  // 1 to 11 and the last one 50 to 100.
  int64_t a_end = static_cast<int64_t>(std::ceil(1 + first * (n - 1)));
  int64_t b_start = static_cast<int64_t>(std::floor(n - last * (n - 1)));
  a_end = std::clamp<int64_t>(a_end, 1, n);
  b_start = std::clamp<int64_t>(b_start, 1, n);
  int64_t na = a_end, nb = n - b_start + 1;
  if (na < 2 || nb < 2) return false;
  const double* b = x + (b_start - 1);
  double sa, sb;
  if (!spectrum0(x, na, &sa, cache) || !spectrum0(b, nb, &sb, cache)) return false;
  double den = std::sqrt(sa / na + sb / nb);
  // Two windows without variation give 0 here, and z would have no meaning; out is left untouched
  // on every false return.
  if (!(den > 0)) return false;
  double z = (sum(x, na) / na - sum(b, nb) / nb) / den;
  if (!std::isfinite(z)) return false;
  out->z = z;
  // The two-sided probability: z = 1.96 or -1.96 gives about 0.05.
  out->p = std::erfc(std::fabs(z) / std::numbers::sqrt2);
  return true;
}

bool heidelberger_welch(const double* x, int64_t n, double alpha_s, double eps, double alpha_h,
                        HeidelResult* out, Spectrum0Cache* cache) {
  if (n < 2) return false;
  *out = HeidelResult{false, 0, kNaN, kNaN, false, kNaN, kNaN, kNaN};
  // For n = 100 this is draw 50, so the window holds 51 draws. Geweke's last window with last =
  // 0.5 is the same one, which a shared cache then answers.
  const int64_t half = static_cast<int64_t>(std::ceil(n / 2.0));
  double s0;
  if (!spectrum0(x + (half - 1), n - half + 1, &s0, cache)) return true;
  if (!(s0 > 0)) return true;  // no variation left: the test cannot pass
  // Starts 1, 1 + n/10, ... up to n/2, as R's seq() lays them out.
  const double step = n / 10.0;
  // For n = 100 the step is 10 and steps is 4, so the starts are 1, 11, 21, 31 and 41. The small
  // addend keeps a quotient that rounding left just under a whole number from losing a start.
  const int64_t steps = static_cast<int64_t>(std::floor((n / 2.0 - 1) / step + 1e-10));
  int64_t start = 1;
  double cvm = kNaN, ybar = 0;
  bool passed = false;
  for (int64_t i = 0; i <= steps; ++i) {
    start = static_cast<int64_t>(std::ceil(1 + i * step));
    const double* y = x + (start - 1);
    const int64_t m = n - start + 1;
    ybar = sum(y, m) / m;
    double cs = 0, bsq = 0;
    for (int64_t k = 0; k < m; ++k) {
      cs += y[k];
      // How far the running sum strays from a steady climb at the window's mean. Its scaled
      // squares make up the Cramer-von Mises statistic, with s0 from the second half as the scale
      // at every start.
      double bk = cs - ybar * (k + 1);
      bsq += bk * bk / (m * s0);
    }
    cvm = bsq / m;
    // With alpha_s = 0.05 a start passes while the distribution function is below 0.95. The first
    // pass ends the loop, so as few draws as possible are discarded; if none passes, cvm is that
    // of the last start.
    if (!std::isnan(cvm) && pcramer(cvm) < 1 - alpha_s) {
      passed = true;
      break;
    }
  }
  out->cvm = cvm;
  out->cvm_p = 1 - pcramer(cvm);
  if (!passed) return true;
  const int64_t m = n - start + 1;
  double s0ci;
  // The kept draws need their own spectrum for the half-width. Without one the call still returns
  // true, but stationary stays false and only the test statistic is filled in.
  if (!spectrum0(x + (start - 1), m, &s0ci, cache)) return true;
  double hw = normal_quantile(1 - alpha_h / 2) * std::sqrt(s0ci / m);
  if (std::isnan(hw)) return true;
  out->stationary = true;
  out->discarded = start - 1;
  out->halfwidth = hw;
  out->mean = ybar;
  out->rel_halfwidth = hw / std::fabs(ybar);
  out->halfwidth_passed = std::fabs(hw / ybar) <= eps;
  return true;
}

int64_t raftery_minimum(double q, double r, double s) {
  double phi = normal_quantile(0.5 * (1 + s));
  // For q = 0.025, r = 0.005 and s = 0.95 this gives 3746 draws.
  return static_cast<int64_t>(std::ceil(q * (1 - q) * phi * phi / (r * r)));
}

bool raftery_lewis(const double* x, const double* sorted, int64_t n, double q, double r, double s, double eps,
                   RafteryResult* out) {
  const int64_t nmin = raftery_minimum(q, r, s);
  if (n < nmin || n < 3) return false;
  const double phi = normal_quantile(0.5 * (1 + s));
  const double cut = quantile7(sorted, n, q);
  std::vector<unsigned char> d(n);
  for (int64_t t = 0; t < n; ++t) d[t] = x[t] <= cut ? 1 : 0;
  // The states are coded 0 (above the cut) and 1 (at or below), as R's table
  // orders FALSE, TRUE.
  int64_t k = 0;
  int64_t len = 0;
  for (;;) {
    ++k;
    // The draws left when every k-th is kept: n = 10 and k = 3 gives 4, at offsets 0, 3, 6 and 9.
    // As k grows this falls below 3, so the search ends even if no thinning is good enough.
    len = (n - 1) / k + 1;
    if (len < 3) return false;
    double c[2][2][2] = {};
    for (int64_t i = 0; i + 2 < len; ++i) c[d[i * k]][d[(i + 1) * k]][d[(i + 2) * k]] += 1;
    double g2 = 0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int e = 0; e < 2; ++e) {
          // An empty cell adds nothing and its logarithm would be undefined. A filled one also
          // guarantees that the divisor of fitted is not zero.
          if (c[a][b][e] == 0) continue;
          double fitted = (c[a][b][0] + c[a][b][1]) * (c[0][b][e] + c[1][b][e]) /
                          (c[0][b][0] + c[0][b][1] + c[1][b][0] + c[1][b][1]);
          g2 += c[a][b][e] * std::log(c[a][b][e] / fitted) * 2;
        }
    // Compares a second-order chain with a first-order one, with 2 as the difference in
    // parameters. A negative value means the state before last adds too little, so this thinning
    // is accepted.
    double bic = g2 - std::log(static_cast<double>(len - 2)) * 2;
    if (bic < 0) break;
  }
  double t[2][2] = {};
  for (int64_t i = 0; i + 1 < len; ++i) t[d[i * k]][d[(i + 1) * k]] += 1;
  // alpha is the chance of going from state 0 to 1 and beta of going from 1 to 0. A state that is
  // never left from gives 0 / 0, and the isfinite test below turns that into false.
  double alpha = t[0][1] / (t[0][0] + t[0][1]);
  double beta = t[1][0] / (t[1][0] + t[1][1]);
  double burn =
      std::log(eps * (alpha + beta) / std::max(alpha, beta)) / std::log(std::fabs(1 - alpha - beta));
  double prec = (2 - alpha - beta) * alpha * beta * phi * phi /
                ((alpha + beta) * (alpha + beta) * (alpha + beta) * r * r);
  if (!std::isfinite(burn) || !std::isfinite(prec)) return false;
  // Rounded up in thinned steps, then turned back into raw draws: alpha = 0.1, beta = 0.4 and eps
  // = 0.001 give 9.6, so 10 steps, or 20 draws at k = 2.
  int64_t nburn = static_cast<int64_t>(std::ceil(burn)) * k;
  int64_t nkeep = static_cast<int64_t>(std::ceil(prec)) * k;
  out->thin = k;
  out->burn_in = nburn;
  out->total = nburn + nkeep;
  out->minimum = nmin;
  out->dependence = signif3(static_cast<double>(nburn + nkeep) / nmin);
  return true;
}

}  // namespace zyl::host::bstat
