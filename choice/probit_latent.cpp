/*
 * Turns a packed covariance into per-component regression weights and standard deviations, then
 * uses them to redraw latent utilities in place by rejection sampling. The conditionals must be
 * filled successfully before any unit is drawn, and one filled table can serve many units because
 * drawing only reads it. Each unit also needs a rule per component, derived either from its choice
 * fields or from a chosen index. The allocation counts are independent integer arithmetic. All
 * buffers belong to the caller.
 */
#include "choice/probit_latent.h"

#include <cmath>
#include <cstring>

#include "numerics/special_packed_index.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"

namespace zyl {

namespace {
constexpr double kSweepTol = 1e-8;
}

int64_t ch_smp_probit_conditionals_work(int32_t m) {
  // For m = 4, r is 3 and the total is 6 + 6 + 1 + 1 = 14 doubles; m = 1 still asks for one.
  const int64_t r = m > 1 ? m - 1 : 0;
  // packed Sigma_-l,-l, the sweep's work vector, sigma_-l,l, and the pivot mask
  // as bytes
  return r * (r + 1) / 2 + 2 * r + (r + 7) / 8 + 1;
}

int32_t ch_smp_probit_conditionals(const double *sigma_packed, int32_t m,
                                   ProbitConditionals *cond, double *work) {
  cond->m = m;
  const int32_t r = m - 1;
  double *sub = work;
  double *sweep_work = sub + static_cast<int64_t>(r) * (r + 1) / 2;
  double *row = sweep_work + r;
  char *mask = reinterpret_cast<char *>(row + r);
  for (int32_t l = 0; l < m; ++l) {
    const double sll = sigma_packed[pk_index(l, l)];
    double tau2 = sll;
    double *w = cond->weights + static_cast<int64_t>(l) * r;
    if (r > 0) {
      // Gather Sigma_-l,-l packed and sigma_-l,l, skipping index l.
      for (int32_t a = 0, ia = 0; a < m; ++a) {
        if (a == l)
          continue;
        row[ia] = sigma_packed[pk_index(a, l)];
        for (int32_t b = 0, ib = 0; b <= a; ++b) {
          if (b == l)
            continue;
          // Since b never exceeds a, ib never exceeds ia and only one triangle is filled. With m =
          // 3 and l = 1, source pairs (0,0), (2,0), (2,2) land at (0,0), (1,0), (1,1).
          sub[pk_index(ia, ib)] = sigma_packed[pk_index(a, b)];
          ++ib;
        }
        ++ia;
      }
      std::memset(mask, '0', static_cast<size_t>(r));
      // Every pivot must be swept before sub serves as the inverse in the product below; a mask
      // entry that is not '1' abandons the whole table.
      for (int32_t k = 0; k < r; ++k) {
        sweep_pivot(sub, k, r, mask, sweep_work, kSweepTol);
        if (mask[k] != '1')
          return 1;
      }
      for (int32_t a = 0; a < r; ++a) {
        double s = 0.0;
        for (int32_t b = 0; b < r; ++b)
          s += sub[pk_index(a, b)] * row[b];
        w[a] = s;
      }
      for (int32_t a = 0; a < r; ++a)
        tau2 -= row[a] * w[a];
    }
    // The negated comparison also rejects NaN, which a plain tau2 <= 0 would let through.
    if (!(tau2 > 0.0) || !std::isfinite(tau2))
      return 1;
    cond->tau[l] = std::sqrt(tau2);
  }
  return 0;
}

int32_t ch_smp_probit_draw_unit(const ProbitConditionals *cond, const double *d,
                                const int8_t *rule, double *u,
                                RngStream *stream) {
  const int32_t m = cond->m;
  const int32_t r = m - 1;
  int32_t kept = 0;
  for (int32_t l = 0; l < m; ++l) {
    // A kept component is not counted in the result, yet its value still enters the mean and bound
    // of the others.
    if (rule[l] == kProbitKeep)
      continue;
    const double *w = cond->weights + static_cast<int64_t>(l) * r;
    double mean = d[l];
    double bound = 0.0;
    for (int32_t a = 0, ia = 0; a < m; ++a) {
      if (a == l)
        continue;
      mean += w[ia] * (u[a] - d[a]);
      if (u[a] > bound)
        bound = u[a];
      ++ia;
    }
    const double tau = cond->tau[l];
    bool accepted = false;
    for (int32_t t = 0; t < kProbitCandidates; ++t) {
      const double x = tau * rv_normal(stream) + mean;
      // If all candidates miss, u[l] is left untouched, so later components condition on its old
      // value.
      if (rule[l] == kProbitAbove ? x >= bound : x <= bound) {
        u[l] = x;
        accepted = true;
        break;
      }
    }
    if (!accepted)
      ++kept;
  }
  return kept;
}

void ch_smp_probit_rules_from_choice(const double *y, int32_t m, int8_t *rule) {
  for (int32_t l = 0; l < m; ++l)
    rule[l] =
        y[l] == 1.0 ? kProbitAbove : (y[l] == 0.0 ? kProbitBelow : kProbitKeep);
}

void ch_smp_probit_rules_for_alternative(int32_t chosen, int32_t m,
                                         int8_t *rule) {
  // When chosen equals m, no index matches and every component is drawn below, which is how the
  // last alternative is expressed.
  for (int32_t l = 0; l < m; ++l)
    rule[l] = l == chosen ? kProbitAbove : kProbitBelow;
}

void ch_smp_probit_allocation_counts(const double *shares, int32_t J, int64_t n,
                                     int64_t *counts) {
  int64_t used = 0;
  for (int32_t j = 0; j + 1 < J; ++j) {
    const double c =
        std::round(shares[j] * static_cast<double>(n)); // half away from zero
    // Comparing with n before the cast keeps a huge share from overflowing int64_t.
    int64_t cj =
        (std::isfinite(c) && c > 0.0)
            ? (c >= static_cast<double>(n) ? n : static_cast<int64_t>(c))
            : 0;
    // With n = 5 and shares 0.5, 0.5, 0, both round to 3; the second is cut to 2 and the last gets
    // 0.
    if (cj > n - used)
      cj = n - used;
    counts[j] = cj;
    used += cj;
  }
  if (J > 0)
    counts[J - 1] = n - used;
}

} // namespace zyl
