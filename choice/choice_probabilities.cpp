#include "choice/choice_probabilities.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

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
bool cholesky(std::vector<double>& a, int32_t m) {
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
  thread_local std::vector<double> L, y;
  L.assign(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0);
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
  y.assign(static_cast<size_t>(m), 0.0);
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
  thread_local std::vector<double> sigma, a, mean, packed;
  sigma.assign(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0);
  for (int32_t i = 0, k = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j, ++k) sigma[static_cast<size_t>(i * m + j)] = sigma[static_cast<size_t>(j * m + i)] = sigma_packed[k];
  const double last = u[n - 1];
  a.assign(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0);
  mean.assign(static_cast<size_t>(m), 0.0);
  packed.assign(static_cast<size_t>(m) * static_cast<size_t>(m + 1) / 2, 0.0);
  double sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    // z = A w must be positive: for the last alternative z = -w; for k, z_0 = w_k and z_i = w_k - w_i.
    std::fill(a.begin(), a.end(), 0.0);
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
    const double prob = ch_mvn_orthant(mean.data(), packed.data(), m);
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
