#include "choice/choice_probabilities.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "choice/log_posterior.h"
#include "host/abi/types.h"
#include "numerics/special_normal.h"

namespace zyl {

namespace {

// Lattice points per orthant probability: with the baker's transform the error of the rule falls
// like N^-2 for these smooth integrands.
constexpr int32_t kLatticePoints = 4096;
// sqrt of the first primes: the Richtmyer generators, one per integration variable.
constexpr double kGenerators[] = {1.4142135623730951, 1.7320508075688772, 2.2360679774997898, 2.6457513110645907,
                                  3.3166247903553998, 3.6055512754639891, 4.1231056256176606, 4.3588989435406736,
                                  4.7958315233127191, 5.3851648071345037, 5.5677643628300215, 6.0827625302982193,
                                  6.4031242374328485, 6.5574385243020006, 6.8556546004010439, 7.2801098892805181,
                                  7.6811457478686078, 7.8102496759066542, 8.1853527718724504};
constexpr int32_t kMaxOrder = static_cast<int32_t>(sizeof kGenerators / sizeof kGenerators[0]) + 1;

// Lower Cholesky factor of a full m x m matrix, in place; false when not positive definite.
bool cholesky(double* a, int32_t m) {
  for (int32_t j = 0; j < m; ++j) {
    double d = a[static_cast<size_t>(j * m + j)];
    for (int32_t k = 0; k < j; ++k) d -= a[static_cast<size_t>(j * m + k)] * a[static_cast<size_t>(j * m + k)];
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    a[static_cast<size_t>(j * m + j)] = d;
    for (int32_t i = j + 1; i < m; ++i) {
      double s = a[static_cast<size_t>(i * m + j)];
      for (int32_t k = 0; k < j; ++k) s -= a[static_cast<size_t>(i * m + k)] * a[static_cast<size_t>(j * m + k)];
      a[static_cast<size_t>(i * m + j)] = s / d;
    }
    for (int32_t k = j + 1; k < m; ++k) a[static_cast<size_t>(j * m + k)] = 0;
  }
  return true;
}

constexpr double kTwoPi = 6.283185307179586;

// Phi(x) through the C library's erfc, which keeps its relative accuracy far into the lower tail.
double phi(double x) { return 0.5 * std::erfc(-x * 0.70710678118654752); }

// Gauss-Legendre nodes and weights on [-1, 1] (the positive half) of 6, 12 and 20 points.
constexpr double kX6[3] = {0.9324695142031522, 0.6612093864662647, 0.2386191860831970};
constexpr double kW6[3] = {0.1713244923791705, 0.3607615730481384, 0.4679139345726904};
constexpr double kX12[6] = {0.9815606342467191, 0.9041172563704750, 0.7699026741943050,
                            0.5873179542866171, 0.3678314989981802, 0.1252334085114692};
constexpr double kW12[6] = {0.04717533638651177, 0.1069393259953183, 0.1600783285433464,
                            0.2031674267230659, 0.2334925365383547, 0.2491470458134029};
constexpr double kX20[10] = {0.9931285991850949, 0.9639719272779138, 0.9122344282513259, 0.8391169718222188,
                             0.7463319064601508, 0.6360536807265150, 0.5108670019508271, 0.3737060887154196,
                             0.2277858511416451, 0.07652652113349733};
constexpr double kW20[10] = {0.01761400713915212, 0.04060142980038694, 0.06267204833410906, 0.08327674157670475,
                             0.1019301198172404, 0.1181945319615184, 0.1316886384491766, 0.1420961093183821,
                             0.1491729864726037, 0.1527533871307259};

// P(X > h, Y > k) for standard normals of correlation r: Drezner and Wesolowsky's integral over
// the correlation as Genz refined it (Gauss-Legendre of 6, 12 or 20 points by |r|, and for
// |r| >= 0.925 the expansion about r = +-1); about 1e-15.
// The sines of the nodes of a correlation below 0.925 in size, kept for the last few correlations
// of the thread: a draw's covariance gives every set the same few correlations.
struct BvnNodes {
  double r = 2;
  double sn[20], one_minus[20];
};

const BvnNodes& bvn_nodes(double r, const double* x, int32_t n) {
  thread_local BvnNodes cache[4];
  thread_local int32_t next = 0;
  for (const BvnNodes& c : cache)
    if (c.r == r) return c;
  BvnNodes& c = cache[next];
  next = (next + 1) % 4;
  c.r = r;
  const double asr = std::asin(r) / 2;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t side = 0; side < 2; ++side) {
      const double sn = std::sin(asr * (1 + (side ? x[i] : -x[i])));
      c.sn[2 * i + side] = sn;
      c.one_minus[2 * i + side] = 1 - sn * sn;
    }
  return c;
}

double bvn_upper(double h, double k, double r) {
  if (r == 0) return phi(-h) * phi(-k);
  const double* x = kX20;
  const double* w = kW20;
  int32_t n = 10;
  if (std::fabs(r) < 0.3) {
    x = kX6, w = kW6, n = 3;
  } else if (std::fabs(r) < 0.75) {
    x = kX12, w = kW12, n = 6;
  }
  double hk = h * k, bvn = 0;
  if (std::fabs(r) < 0.925) {
    const double hs = (h * h + k * k) / 2, asr = std::asin(r) / 2;
    const BvnNodes& nodes = bvn_nodes(r, x, n);
    for (int32_t i = 0; i < 2 * n; ++i)
      bvn += w[i / 2] * std::exp((nodes.sn[i] * hk - hs) / nodes.one_minus[i]);
    return std::clamp(bvn * asr / kTwoPi + phi(-h) * phi(-k), 0.0, 1.0);
  }
  if (r < 0) {
    k = -k;
    hk = -hk;
  }
  if (std::fabs(r) < 1) {
    const double as = 1 - r * r;
    double a = std::sqrt(as);
    const double bs = (h - k) * (h - k);
    const double c = (4 - hk) / 8, d = (12 - hk) / 80;
    double asr = -(bs / as + hk) / 2;
    if (asr > -100) bvn = a * std::exp(asr) * (1 - c * (bs - as) * (1 - d * bs) / 3 + c * d * as * as);
    if (hk > -100) {
      const double b = std::sqrt(bs);
      const double sp = std::sqrt(kTwoPi) * phi(-b / a);
      bvn -= std::exp(-hk / 2) * sp * b * (1 - c * bs * (1 - d * bs) / 3);
    }
    a /= 2;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
      for (double side : {-1.0, 1.0}) {
        const double ax = a * (1 + side * x[i]);
        const double xs = ax * ax;
        asr = -(bs / xs + hk) / 2;
        if (asr <= -100) continue;
        const double sp = 1 + c * xs * (1 + 5 * d * xs);
        const double rs = std::sqrt(1 - xs);
        const double ep = std::exp(-(hk / 2) * xs / ((1 + rs) * (1 + rs))) / rs;
        sum += w[i] * std::exp(asr) * (sp - ep);
      }
    bvn = (a * sum - bvn) / kTwoPi;
  }
  if (r > 0) {
    bvn += phi(-std::max(h, k));
  } else if (h >= k) {
    bvn = -bvn;
  } else {
    const double between = h < 0 ? phi(k) - phi(h) : phi(-h) - phi(-k);
    bvn = between - bvn;
  }
  return std::clamp(bvn, 0.0, 1.0);
}

// Gauss-Kronrod 7-15 (the positive half; the last node is 0).
constexpr double kXk[8] = {0.991455371120812639, 0.949107912342758525, 0.864864423359769073, 0.741531185599394440,
                           0.586087235467691130, 0.405845151377397167, 0.207784955007898468, 0.0};
constexpr double kWk[8] = {0.022935322010529225, 0.063092092629978553, 0.104790010322250184, 0.140653259715525919,
                           0.169004726639267903, 0.190350578064785410, 0.204432940075298892, 0.209482141084727828};
constexpr double kWg[4] = {0.129484966168869693, 0.279705391489276668, 0.381830050505118945, 0.417959183673469388};

// P(X1 < b1, X2 < b2, X3 < b3) for standard normals with the correlations r12, r13, r23, |r23| the
// largest: Plackett's identity integrates the derivative of the probability along r12 = t p12,
// r13 = t p13 from t = 0, where it is Phi(b1) Phi2(b2, b3; r23), to t = 1. The derivative by r_ij
// is phi2(b_i, b_j; r_ij) times the normal probability of the third variable given those two.
// At a given t the derivative is a1 exp(-q1(b)) Phi(u1 . b) + a2 exp(-q2(b)) Phi(u2 . b), whose
// coefficients depend on the correlations alone.
struct PathPoint {
  bool defined = false;  // the correlation matrix at t is positive definite
  double r12 = 0, r13 = 0;
  double a12 = 0, h12 = 0, u12[3] = {0, 0, 0};  // p12 phi2 factor, 1 / (2 (1 - r12^2)), Phi's argument
  double a13 = 0, h13 = 0, u13[3] = {0, 0, 0};

  void set(double t, double p12, double p13, double r23) {
    r12 = t * p12;
    r13 = t * p13;
    const double det = 1 - r12 * r12 - r13 * r13 - r23 * r23 + 2 * r12 * r13 * r23;
    defined = det > 0;
    if (!defined) return;
    if (p12 != 0) {
      const double s = 1 - r12 * r12, d = std::sqrt(s * det);
      a12 = p12 / (kTwoPi * std::sqrt(s));
      h12 = 1 / (2 * s);
      u12[0] = -(r13 - r12 * r23) / d;
      u12[1] = -(r23 - r12 * r13) / d;
      u12[2] = s / d;
    }
    if (p13 != 0) {
      const double s = 1 - r13 * r13, d = std::sqrt(s * det);
      a13 = p13 / (kTwoPi * std::sqrt(s));
      h13 = 1 / (2 * s);
      u13[0] = -(r12 - r13 * r23) / d;
      u13[1] = s / d;
      u13[2] = -(r23 - r12 * r13) / d;
    }
  }
};

// The 15 points of the Gauss-Kronrod rule over [0, 1] and over its two halves, for the last few
// correlation triples of the thread: a draw's covariance gives every set the same three triples.
struct PathNodes {
  double p12 = 2, p13 = 2, r23 = 2;
  bool halves = false;  // at[1] and at[2] are filled
  // Per interval: t = centre - half x_i for i < 7, centre + half x_i for 7 <= i < 14, then centre.
  PathPoint at[3][15];

  void fill(int32_t k, double lo, double hi) {
    const double centre = (lo + hi) / 2, half = (hi - lo) / 2;
    for (int32_t i = 0; i < 7; ++i) {
      at[k][i].set(centre - half * kXk[i], p12, p13, r23);
      at[k][7 + i].set(centre + half * kXk[i], p12, p13, r23);
    }
    at[k][14].set(centre, p12, p13, r23);
  }
};

PathNodes& path_nodes(double p12, double p13, double r23) {
  thread_local PathNodes cache[4];
  thread_local int32_t next = 0;
  for (PathNodes& c : cache)
    if (c.p12 == p12 && c.p13 == p13 && c.r23 == r23) return c;
  PathNodes& c = cache[next];
  next = (next + 1) % 4;
  c.p12 = p12, c.p13 = p13, c.r23 = r23;
  c.halves = false;
  c.fill(0, 0, 1);
  return c;
}

struct Trivariate {
  double b1, b2, b3, p12, p13, r23;
  double b11 = b1 * b1, b22 = b2 * b2, b33 = b3 * b3;

  double at(const PathPoint& q) const {
    if (!q.defined) return 0;
    double f = 0;
    if (p12 != 0) {
      const double u = q.u12[0] * b1 + q.u12[1] * b2 + q.u12[2] * b3;
      f += q.a12 * std::exp(-(b11 - 2 * q.r12 * b1 * b2 + b22) * q.h12) * phi(u);
    }
    if (p13 != 0) {
      const double u = q.u13[0] * b1 + q.u13[1] * b2 + q.u13[2] * b3;
      f += q.a13 * std::exp(-(b11 - 2 * q.r13 * b1 * b3 + b33) * q.h13) * phi(u);
    }
    return f;
  }
  // Adaptive Gauss-Kronrod 7-15 on [lo, hi]: halves an interval while its two rules differ by more
  // than 1e-12 times its length, at most 12 times. The points of [0, 1] and its halves come from
  // the triple's nodes.
  double integrate(PathNodes& nodes, double lo, double hi, int32_t depth, int32_t slot) const {
    const double centre = (lo + hi) / 2, half = (hi - lo) / 2;
    double f[15];
    if (slot >= 0) {
      if (slot > 0 && !nodes.halves) {
        nodes.fill(1, 0, 0.5);
        nodes.fill(2, 0.5, 1);
        nodes.halves = true;
      }
      for (int32_t i = 0; i < 15; ++i) f[i] = at(nodes.at[slot][i]);
    } else {
      PathPoint q;
      for (int32_t i = 0; i < 7; ++i) {
        q.set(centre - half * kXk[i], p12, p13, r23);
        f[i] = at(q);
        q.set(centre + half * kXk[i], p12, p13, r23);
        f[7 + i] = at(q);
      }
      q.set(centre, p12, p13, r23);
      f[14] = at(q);
    }
    double kronrod = kWk[7] * f[14], gauss = kWg[3] * f[14];
    for (int32_t i = 0; i < 7; ++i) {
      const double pair = f[i] + f[7 + i];
      kronrod += kWk[i] * pair;
      if (i % 2 == 1) gauss += kWg[i / 2] * pair;
    }
    kronrod *= half;
    gauss *= half;
    if (depth >= 12 || std::fabs(kronrod - gauss) <= 1e-12 * (hi - lo)) return kronrod;
    return integrate(nodes, lo, centre, depth + 1, slot == 0 ? 1 : -1) +
           integrate(nodes, centre, hi, depth + 1, slot == 0 ? 2 : -1);
  }
};

double tvn_lower(double b1, double b2, double b3, double r12, double r13, double r23) {
  // The pair of the largest correlation stays fixed: the path from t = 0 is then the shortest.
  if (std::fabs(r12) > std::fabs(r23) && std::fabs(r12) >= std::fabs(r13)) {
    std::swap(b1, b3);  // 1 <-> 3: r12 becomes r23
    std::swap(r12, r23);
  } else if (std::fabs(r13) > std::fabs(r23)) {
    std::swap(b1, b2);  // 1 <-> 2: r13 becomes r23
    std::swap(r13, r23);
  }
  const Trivariate t{b1, b2, b3, r12, r13, r23};
  double p = phi(b1) * bvn_upper(-b2, -b3, r23);
  if (r12 != 0 || r13 != 0) p += t.integrate(path_nodes(r12, r13, r23), 0, 1, 0, 0);
  return std::clamp(p, 0.0, 1.0);
}

double exp_guarded(double x, bool* ok) {
  if (x > kExpOverflow) {
    *ok = false;
    return 0;
  }
  return x < kExpUnderflow ? 0 : std::exp(x);
}

}  // namespace

bool ch_logit_probabilities(const double* u, int32_t n, double* p) {
  if (n <= 0) return true;
  // Relative to the largest utility nothing overflows; an overflow of the plain form is still one.
  const double top = *std::max_element(u, u + n);
  if (top > kExpOverflow) return false;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    p[i] = std::exp(u[i] - top);
    sum += p[i];
  }
  for (int32_t i = 0; i < n; ++i) p[i] /= sum;
  return true;
}

bool ch_nested_logit_probabilities(const double* u, int32_t n, const int32_t* nest, const double* lambda,
                                   int32_t nests, double* sums, double* p) {
  std::fill(sums, sums + nests, 0.0);
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = nest[i];
    if (k < 0 || k >= nests || !(lambda[k] > 0)) return false;
    p[i] = exp_guarded(u[i] / lambda[k], &ok);
    if (!ok || p[i] > DBL_MAX - sums[k]) return false;
    sums[k] += p[i];
  }
  double D = 0;
  for (int32_t k = 0; k < nests; ++k) {
    if (sums[k] == 0) continue;
    const double term = std::pow(sums[k], lambda[k]);
    if (!std::isfinite(term) || term > DBL_MAX / nests) return false;
    D += term;
  }
  if (!(D > 0)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = nest[i];
    if (sums[k] == 0) return false;
    p[i] = p[i] * std::pow(sums[k], lambda[k] - 1) / D;
  }
  return true;
}

double ch_mvn_orthant(const double* mean, const double* cov_packed, int32_t m) {
  if (m <= 0) return 1;
  if (m > kMaxOrder) return missing_value();
  if (m <= 3) {
    // Exact forms: P(X > 0) = P(Z_i > -mean_i / sd_i) with the correlations of cov.
    double sd[3], h[3];
    for (int32_t i = 0; i < m; ++i) {
      const double v = cov_packed[i * (i + 3) / 2];
      if (!(v > 0)) return missing_value();
      sd[i] = std::sqrt(v);
      h[i] = -mean[i] / sd[i];
    }
    if (m == 1) return phi(-h[0]);
    const double r21 = cov_packed[1] / (sd[0] * sd[1]);
    if (m == 2) {
      if (!(1 - r21 * r21 > 0)) return missing_value();
      return bvn_upper(h[0], h[1], r21);
    }
    const double r31 = cov_packed[3] / (sd[0] * sd[2]), r32 = cov_packed[4] / (sd[1] * sd[2]);
    const double det = 1 - r21 * r21 - r31 * r31 - r32 * r32 + 2 * r21 * r31 * r32;
    if (!(det > 0) || !(1 - r21 * r21 > 0)) return missing_value();
    // Negated, the variables keep their correlations: the upper orthant is a lower one.
    return tvn_lower(-h[0], -h[1], -h[2], r21, r31, r32);
  }
  // The order is bounded, so the work fits on the stack: the rule asks the heap for nothing.
  double L[kMaxOrder * kMaxOrder], y[kMaxOrder];
  for (int32_t i = 0, k = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j, ++k) {
      L[static_cast<size_t>(i * m + j)] = cov_packed[k];
      L[static_cast<size_t>(j * m + i)] = cov_packed[k];
    }
  if (!cholesky(L, m)) return missing_value();
  // P(X > 0) = P(Z > -mean) with X - mean = L e: each e_i above (-mean_i - sum L_ij e_j) / L_ii.
  auto lower_cdf = [&](int32_t i) {
    double s = -mean[i];
    for (int32_t j = 0; j < i; ++j) s -= L[static_cast<size_t>(i * m + j)] * y[static_cast<size_t>(j)];
    return num_normal_cdf(s / L[static_cast<size_t>(i * m + i)]);
  };
  const double d0 = lower_cdf(0);
  if (m == 1) return 1 - d0;
  double total = 0;
  for (int32_t point = 1; point <= kLatticePoints; ++point) {
    double d = d0, f = 1 - d0;
    for (int32_t i = 1; i < m && f > 0; ++i) {
      double w = std::fmod(point * kGenerators[i - 1], 1.0);
      w = 1 - std::fabs(2 * w - 1);  // baker's transform: a periodic integrand for the lattice
      const double q = std::clamp(d + w * (1 - d), 1e-300, 1 - 1e-16);
      y[static_cast<size_t>(i - 1)] = num_normal_quantile(q);
      d = lower_cdf(i);
      f *= 1 - d;
    }
    total += f;
  }
  return total / kLatticePoints;
}

bool ch_probit_probabilities(const double* u, int32_t n, const double* sigma_packed, double* p) {
  if (n <= 1) {
    if (n == 1) p[0] = 1;
    return true;
  }
  const int32_t m = n - 1;
  // Beyond the rule's order no probability can be had; below it the work fits on the stack.
  if (m > kMaxOrder) return false;
  double sigma[kMaxOrder * kMaxOrder], a[kMaxOrder * kMaxOrder], mean[kMaxOrder];
  double packed[kMaxOrder * (kMaxOrder + 1) / 2];
  for (int32_t i = 0, k = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j, ++k) sigma[static_cast<size_t>(i * m + j)] = sigma[static_cast<size_t>(j * m + i)] = sigma_packed[k];
  const double last = u[n - 1];
  // With the exact forms of up to three differences the probabilities sum to 1 within rounding,
  // so the last alternative's is what the others leave.
  const bool exact = m <= 3;
  double sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (exact && k == m) {
      p[k] = std::max(0.0, 1 - sum);
      return true;
    }
    // z = A w must be positive: for the last alternative z = -w; for k, z_0 = w_k and z_i = w_k - w_i.
    std::fill(a, a + m * m, 0.0);
    if (k == m) {
      for (int32_t i = 0; i < m; ++i) a[static_cast<size_t>(i * m + i)] = -1;
    } else {
      a[static_cast<size_t>(k)] = 1;
      for (int32_t i = 0, r = 1; i < m; ++i) {
        if (i == k) continue;
        a[static_cast<size_t>(r * m + k)] = 1;
        a[static_cast<size_t>(r * m + i)] = -1;
        ++r;
      }
    }
    for (int32_t r = 0; r < m; ++r) {
      double s = 0;
      for (int32_t j = 0; j < m; ++j) s += a[static_cast<size_t>(r * m + j)] * (u[j] - last);
      mean[static_cast<size_t>(r)] = s;
    }
    // C = A sigma A'
    for (int32_t r = 0; r < m; ++r)
      for (int32_t s2 = 0; s2 <= r; ++s2) {
        double v = 0;
        for (int32_t i = 0; i < m; ++i) {
          const double ar = a[static_cast<size_t>(r * m + i)];
          if (ar == 0) continue;
          for (int32_t j = 0; j < m; ++j) v += ar * sigma[static_cast<size_t>(i * m + j)] * a[static_cast<size_t>(s2 * m + j)];
        }
        packed[static_cast<size_t>(r * (r + 1) / 2 + s2)] = v;
      }
    const double prob = ch_mvn_orthant(mean, packed, m);
    if (is_missing(prob)) return false;
    p[k] = prob;
    sum += prob;
  }
  // The rule's small errors leave the sum a little off 1.
  if (sum > 0)
    for (int32_t k = 0; k < n; ++k) p[k] /= sum;
  return true;
}

}  // namespace zyl
