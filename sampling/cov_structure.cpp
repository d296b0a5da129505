/*
 * Maps a parameter vector to a packed covariance matrix and to its derivative in each parameter,
 * by structure type. cov_block_build runs the matrix step and, when asked, the derivative step;
 * both read theta directly, so neither needs the other's output. Heterogeneous types share one
 * route, standard deviations times a correlation from het_corr or its derivative, and the
 * remaining types have a case in each switch. The two sides must agree on where a parameter sits
 * in theta, which is why the index helpers are shared. Both clear their output first, so the cases
 * write nonzero elements only.
 */
#include "sampling/cov_structure.h"

#include <cmath>
#include <cstring>

#include "numerics/power_exp.h"
#include "numerics/special_packed_index.h"

namespace zyl {

namespace {

// Widened before the multiplication so that a large order does not overflow 32 bits.
int64_t packed_size(int32_t q) { return static_cast<int64_t>(q) * (q + 1) / 2; }

void clear(double* a, int64_t n) { std::memset(a, 0, static_cast<size_t>(n) * sizeof(double)); }

// The band of UN and type 23, capped at the order.
int32_t capped_band(const CovBlockShape& s) {
  // A band of 0 or less, or one past the order, means the full triangle.
  return (s.band < 1 || s.band > s.order) ? s.order : s.band;
}

// The effect that owns column i, or -1.
int32_t vc_effect(const CovBlockShape& s, int32_t i) {
  // effect_ends holds exclusive ends in ascending order: with ends 2 and 5, column 1 belongs to
  // effect 0, column 2 to effect 1, and column 5 to none.
  for (int32_t k = 0; k < s.effect_count; ++k) {
    if (s.effect_ends && i < s.effect_ends[k]) return k;
  }
  return -1;
}

// Each structure's own V(theta) and dV/dtheta: het_corr and het_corr_deriv hold the correlation of
// every heterogeneous row, cov_build_matrix and cov_build_derivatives every other built row. A new
// row of the table needs its case in them before this holds again.
static_assert(kCovTypeCount == 14, "a new TYPE= row needs its V(theta) and dV/dtheta here");

bool heterogeneous(int32_t type) { return cov_type_heterogeneous(type); }

// Position of the in-band correlation r_ij (i > j, i - j < b) of type 23 among the parameters.
int32_t unr_index(int32_t q, int32_t b, int32_t i, int32_t j) {
  // Rows 1 .. i-1 hold min(r, b - 1) in-band elements each.
  int32_t n = q;
  // For q = 4, b = 3 and element (3, 2), the variances take 4 places and rows 1 and 2 take 1 + 2,
  // so n is 7. Row 3 starts at column 1, which gives index 8.
  for (int32_t r = 1; r < i; ++r) n += r < b - 1 ? r : b - 1;
  const int32_t first = i - b + 1 > 0 ? i - b + 1 : 0;
  return n + (j - first);
}

// Correlation of the heterogeneous structures at (i, j), i > j.
double het_corr(const CovBlockShape& s, const double* t, int32_t i, int32_t j) {
  const int32_t q = s.order, P = s.param_count, d = i - j;
  switch (s.type) {
    case COV_ARH1:
      // Here and in the other cases a correlation absent from theta counts as 0.
      return P > q ? num_pow(t[P - 1], d) : 0.0;
    case COV_CSH:
      return P > q ? t[P - 1] : 0.0;
    case COV_TOEPH:
      return d <= P - q ? t[q + d - 1] : 0.0;
    case COV_ANTE1: {
      double r = 1.0;
      // The correlation over a gap is the product of the adjacent ones: element (3, 1) multiplies
      // t[q + 1] and t[q + 2].
      for (int32_t k = j; k < i; ++k) r *= q + k < P ? t[q + k] : 0.0;
      return r;
    }
    case COV_UNR: {
      const int32_t b = capped_band(s);
      if (d >= b) return 0.0;
      const int32_t k = unr_index(q, b, i, j);
      return k < P ? t[k] : 0.0;
    }
    default:
      return 0.0;
  }
}

// Derivative of het_corr(i, j) with respect to parameter k >= q.
double het_corr_deriv(const CovBlockShape& s, const double* t, int32_t k, int32_t i, int32_t j) {
  const int32_t q = s.order, P = s.param_count, d = i - j;
  switch (s.type) {
    case COV_ARH1:
      if (k != P - 1) return 0.0;
      // Derivative of rho^d: with rho = 0.5 and d = 3 it is 3 * 0.25 = 0.75.
      return d == 1 ? 1.0 : d * num_pow(t[P - 1], d - 1);
    case COV_CSH:
      return k == P - 1 ? 1.0 : 0.0;
    case COV_TOEPH:
      return d == k - q + 1 ? 1.0 : 0.0;
    case COV_ANTE1: {
      const int32_t m = k - q;
      // Parameter m links columns m and m + 1, so it matters only to pairs that span that link.
      if (m < j || m >= i) return 0.0;
      double r = 1.0;
      for (int32_t l = j; l < i; ++l) {
        // Multiplies the other links instead of dividing the full product by t[k], which would
        // fail for a zero correlation.
        if (l != m) r *= q + l < P ? t[q + l] : 0.0;
      }
      return r;
    }
    case COV_UNR: {
      const int32_t b = capped_band(s);
      return d < b && unr_index(q, b, i, j) == k ? 1.0 : 0.0;
    }
    default:
      return 0.0;
  }
}

// FA: loadings first; then q specific variances, or one common one, or none.
int32_t fa_loadings(const CovBlockShape& s) {
  // With fewer parameters than columns, the columns past the last one have loading 0.
  return s.param_count < s.order ? s.param_count : s.order;
}
double fa_loading(const CovBlockShape& s, const double* t, int32_t i) {
  return i < fa_loadings(s) ? t[i] : 0.0;
}
// Parameter index of the specific variance of column i, or -1.
int32_t fa_specific_index(const CovBlockShape& s, int32_t i) {
  const int32_t q = s.order, extra = s.param_count - q;
  // For q = 3, six parameters give each column its own variance at 3 + i, four give one shared at
  // 3, and three give none.
  if (extra >= q) return q + i;
  if (extra >= 1) return q;
  return -1;
}

void build_unstructured(const CovBlockShape& s, const double* t, double* V) {
  const int32_t q = s.order, b = capped_band(s);
  if (b == q) {
    // Without a narrower band, theta is already in packed row order and must hold the whole
    // triangle.
    for (int64_t e = 0; e < packed_size(q); ++e) V[e] = t[e];
    return;
  }
  for (int32_t i = 0; i < q; ++i) V[pk_index(i, i)] = t[i];
  int32_t k = q;
  for (int32_t i = 1; i < q; ++i) {
    // Takes the covariances row by row within the band. For q = 3 and b = 2, t[3] goes to (1, 0)
    // and t[4] to (2, 1), while (2, 0) stays 0. theta must hold a value for each in-band element.
    for (int32_t j = i - b + 1 > 0 ? i - b + 1 : 0; j < i; ++j) V[pk_index(i, j)] = t[k++];
  }
}

}  // namespace

bool cov_structure_known(int32_t type) { return cov_type_builds(type); }

void cov_build_matrix(const CovBlockShape& s, const double* t, double* V) {
  const int32_t q = s.order, P = s.param_count;
  // An unknown type or an empty order leaves V as it was, not zeroed.
  if (!cov_structure_known(s.type) || q < 1) return;
  clear(V, packed_size(q));
  if (heterogeneous(s.type)) {
    for (int32_t i = 0; i < q; ++i) {
      V[pk_index(i, i)] = t[i];
      // The leading parameters are variances, so they must not be negative. Variances 4 and 9 with
      // correlation 0.5 give the covariance 2 * 3 * 0.5 = 3.
      const double si = std::sqrt(t[i]);
      for (int32_t j = 0; j < i; ++j)
        V[pk_index(i, j)] = si * std::sqrt(t[j]) * het_corr(s, t, i, j);
    }
    return;
  }
  switch (s.type) {
    case COV_VC:
      for (int32_t i = 0; i < q; ++i) {
        const int32_t k = vc_effect(s, i);
        if (k >= 0 && k < P) V[pk_index(i, i)] = t[k];
      }
      break;
    case COV_CS: {
      const double tau = P > 1 ? t[1] : 0.0;
      for (int32_t i = 0; i < q; ++i) {
        for (int32_t j = 0; j < i; ++j) V[pk_index(i, j)] = tau;
        // The common covariance is also part of the diagonal: t[0] = 3 and tau = 1 give 4 on it
        // and 1 elsewhere.
        V[pk_index(i, i)] = t[0] + tau;
      }
      break;
    }
    case COV_UN:
      build_unstructured(s, t, V);
      break;
    case COV_AR1: {
      const double rho = P > 1 ? t[1] : 0.0;
      for (int32_t i = 0; i < q; ++i) {
        for (int32_t j = 0; j <= i; ++j) V[pk_index(i, j)] = t[0] * num_pow(rho, i - j);
      }
      break;
    }
    case COV_TOEP:
      for (int32_t i = 0; i < q; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          // Lags without a parameter keep the 0 from the clear.
          if (i - j < P) V[pk_index(i, j)] = t[i - j];
        }
      }
      break;
    case COV_ARMA11: {
      // A missing rho defaults to 1, not 0, so that the lags beyond the first keep the value t[0]
      // * gamma. With t[0] = 10, gamma = 0.5 and rho = 0.4, lags 0 to 3 are 10, 5, 2 and 0.8.
      const double gamma = P > 1 ? t[1] : 0.0, rho = P > 2 ? t[2] : 1.0;
      for (int32_t i = 0; i < q; ++i) {
        V[pk_index(i, i)] = t[0];
        for (int32_t j = 0; j < i; ++j) {
          V[pk_index(i, j)] = t[0] * gamma * num_pow(rho, i - j - 1);
        }
      }
      break;
    }
    case COV_FA1:
      for (int32_t i = 0; i < q; ++i) {
        const double li = fa_loading(s, t, i);
        for (int32_t j = 0; j < i; ++j) V[pk_index(i, j)] = li * fa_loading(s, t, j);
        const int32_t k = fa_specific_index(s, i);
        // Loadings 2 and 3 with a shared specific variance of 1 give the diagonal 5 and 10 and the
        // covariance 6.
        V[pk_index(i, i)] = li * li + (k >= 0 ? t[k] : 0.0);
      }
      break;
    case COV_HF: {
      const double lambda = P > q ? t[P - 1] : 0.0;
      for (int32_t i = 0; i < q; ++i) {
        V[pk_index(i, i)] = t[i];
        // Variances 4 and 6 with lambda = 1 give 5 - 1 = 4.
        for (int32_t j = 0; j < i; ++j) V[pk_index(i, j)] = (t[i] + t[j]) / 2.0 - lambda;
      }
      break;
    }
    default:
      break;
  }
}

void cov_build_derivatives(const CovBlockShape& s, const double* t, double* dV) {
  const int32_t q = s.order, P = s.param_count;
  if (!cov_structure_known(s.type) || q < 1 || P < 1) return;
  const int64_t n = packed_size(q);
  clear(dV, n * P);
  // The P matrices lie one after another, each a packed triangle of n doubles, so dV needs n * P
  // doubles.
  auto D = [&](int32_t k) { return dV + k * n; };

  if (heterogeneous(s.type)) {
    // Variances: V(i, j) = sigma_i sigma_j C(i, j), so dV(m, j)/dsigma^2_m = C sigma_j / (2
    // sigma_m).
    for (int32_t m = 0; m < q && m < P; ++m) {
      double* d = D(m);
      const double sm = std::sqrt(t[m]);
      d[pk_index(m, m)] = 1.0;
      for (int32_t j = 0; j < q; ++j) {
        if (j == m) continue;
        // het_corr expects the larger index first, so the pair is swapped when j lies past m.
        const double c = j < m ? het_corr(s, t, m, j) : het_corr(s, t, j, m);
        // Divides by the standard deviation, so t[m] must be above 0. With variances 4 and 9 and
        // correlation 0.5, the derivative in the first is 0.5 * 0.5 * 3 / 2 = 0.375.
        d[pk_index(m, j)] = 0.5 * c * std::sqrt(t[j]) / sm;
      }
    }
    // Correlation parameters leave the diagonal alone, so only elements below it are visited.
    for (int32_t k = q; k < P; ++k) {
      double* d = D(k);
      for (int32_t i = 0; i < q; ++i) {
        const double si = std::sqrt(t[i]);
        for (int32_t j = 0; j < i; ++j) {
          const double c = het_corr_deriv(s, t, k, i, j);
          if (c != 0.0) d[pk_index(i, j)] = si * std::sqrt(t[j]) * c;
        }
      }
    }
    return;
  }

  switch (s.type) {
    case COV_VC:
      for (int32_t i = 0; i < q; ++i) {
        const int32_t k = vc_effect(s, i);
        if (k >= 0 && k < P) D(k)[pk_index(i, i)] = 1.0;
      }
      break;
    case COV_CS:
      for (int32_t i = 0; i < q; ++i) {
        D(0)[pk_index(i, i)] = 1.0;
        if (P > 1) {
          // Runs up to j = i because tau enters the diagonal as well.
          for (int32_t j = 0; j <= i; ++j) D(1)[pk_index(i, j)] = 1.0;
        }
      }
      break;
    case COV_UN: {
      const int32_t b = capped_band(s);
      if (b == q) {
        // Parameter k is packed element k itself, so its matrix has a single 1 at that place.
        for (int32_t k = 0; k < P; ++k) D(k)[k] = 1.0;
        break;
      }
      for (int32_t i = 0; i < q && i < P; ++i) D(i)[pk_index(i, i)] = 1.0;
      int32_t k = q;
      for (int32_t i = 1; i < q; ++i) {
        // Must visit the elements in the same order as build_unstructured, or k would point at
        // another covariance.
        for (int32_t j = i - b + 1 > 0 ? i - b + 1 : 0; j < i; ++j, ++k) {
          if (k < P) D(k)[pk_index(i, j)] = 1.0;
        }
      }
      break;
    }
    case COV_AR1: {
      const double rho = P > 1 ? t[1] : 0.0;
      for (int32_t i = 0; i < q; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          const int32_t d = i - j;
          D(0)[pk_index(i, j)] = num_pow(rho, d);
          if (P > 1 && d > 0) {
            // With t[0] = 4, rho = 0.5 and d = 2, this is 2 * 4 * 0.5 = 4.
            D(1)[pk_index(i, j)] = d == 1 ? t[0] : d * t[0] * num_pow(rho, d - 1);
          }
        }
      }
      break;
    }
    case COV_TOEP:
      for (int32_t i = 0; i < q; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          if (i - j < P) D(i - j)[pk_index(i, j)] = 1.0;
        }
      }
      break;
    case COV_ARMA11: {
      const double gamma = P > 1 ? t[1] : 0.0, rho = P > 2 ? t[2] : 1.0;
      for (int32_t i = 0; i < q; ++i) {
        D(0)[pk_index(i, i)] = 1.0;
        for (int32_t j = 0; j < i; ++j) {
          const int32_t d = i - j;
          const double r1 = num_pow(rho, d - 1);
          D(0)[pk_index(i, j)] = gamma * r1;
          if (P > 1) D(1)[pk_index(i, j)] = t[0] * r1;
          // Lag 1 is t[0] * gamma without rho, so the derivative in rho starts at lag 2. With t[0]
          // = 10, gamma = 0.5 and rho = 0.4, lag 3 gives 2 * 10 * 0.5 * 0.4 = 4.
          if (P > 2 && d >= 2) {
            D(2)
            [pk_index(i, j)] = d == 2 ? t[0] * gamma : (d - 1) * t[0] * gamma * num_pow(rho, d - 2);
          }
        }
      }
      break;
    }
    case COV_FA1:
      // Loading m appears in row and column m alone: squared on the diagonal, hence 2 * t[m], and
      // times the other loading elsewhere. pk_index is called here with either index larger, so it
      // must accept both orders.
      for (int32_t m = 0; m < fa_loadings(s); ++m) {
        double* d = D(m);
        for (int32_t j = 0; j < q; ++j)
          d[pk_index(m, j)] = j == m ? 2.0 * t[m] : fa_loading(s, t, j);
      }
      for (int32_t i = 0; i < q; ++i) {
        const int32_t k = fa_specific_index(s, i);
        // When the specific variance is shared, k is the same for each column and its matrix
        // becomes the identity.
        if (k >= 0 && k < P) D(k)[pk_index(i, i)] = 1.0;
      }
      break;
    case COV_HF:
      for (int32_t m = 0; m < q && m < P; ++m) {
        double* d = D(m);
        // A variance enters its own diagonal element whole and each covariance of its row as half
        // of a mean.
        for (int32_t j = 0; j < q; ++j) d[pk_index(m, j)] = j == m ? 1.0 : 0.5;
      }
      if (P > q) {
        double* d = D(P - 1);
        for (int32_t i = 0; i < q; ++i) {
          for (int32_t j = 0; j < i; ++j) d[pk_index(i, j)] = -1.0;
        }
      }
      break;
    default:
      break;
  }
}

void cov_block_build(const CovBlockShape& shape, const double* theta, double* V, double* dV,
                     bool build_only) {
  cov_build_matrix(shape, theta, V);
  // The matrix is built on each call; derivatives are skipped for a build-only call or a null dV,
  // whose contents then stay as they were.
  if (!build_only && dV) cov_build_derivatives(shape, theta, dV);
}

}  // namespace zyl
