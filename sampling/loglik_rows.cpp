#include "sampling/loglik_rows.h"

#include <algorithm>
#include <cmath>

#include "host/abi/types.h"
#include "numerics/family_eta.h"
#include "numerics/family_objectives.h"
#include "numerics/family_shared.h"
#include "numerics/link.h"
#include "numerics/packed_kernels.h"
#include "numerics/power_exp.h"
#include "numerics/special_packed_index.h"

namespace zyl {

namespace {

// H += a x x' over the first p rows of the packed H; nothing when a is 0 or missing or x holds a
// missing value. The per-row BLAS call of the library's rank-one update costs more than the
// update itself at these orders.
void add_outer(const double* x, int32_t p, double a, double* H) {
  if (a == 0.0 || is_missing(a)) return;
  for (int32_t j = 0; j < p; ++j) {
    if (is_missing(x[j])) return;
  }
  for (int32_t i = 0; i < p; ++i) {
    const double ai = a * x[i];
    double* row = H + pk_index(i, 0);
    for (int32_t j = 0; j <= i; ++j) row[j] = ai * x[j] + row[j];
  }
}

}  // namespace

int32_t loglik_plan(LoglikPlan* plan, ResponseFamily* family, double free_phi,
                    bool with_constants) {
  if (!plan || !family || family->objective_kind != OBJECTIVE_NEGLOGLIK) return -1;
  const FamilySlots& s = family->slots;
  if (!s.inverse_link || !s.objective || !s.logconst || !s.eta_hess) return -1;
  plan->family = family;
  plan->with_constants = with_constants;
  plan->dispersion_free = family->has_dispersion && is_missing(family->dispersion_input);
  if (plan->dispersion_free && (!s.negloglik_dphi || !s.negloglik_dphi2)) return -1;
  if (plan->dispersion_free) {
    plan->phi = free_phi;
  } else if (family->has_dispersion) {
    plan->phi = family->dispersion_input;
  } else {
    plan->phi = 1.0;
  }
  // The normal mean may be anything, 0 included; every other family's log-likelihood has a
  // logarithm of the mean (or of 1 - mean), which the floor keeps finite.
  plan->mean_floor = family->distribution != DIST_NORMAL;
  plan->invert_scale = family->distribution == DIST_GAMMA;
  // The exponential dominates a row; over a block it vectorises, with the same values.
  plan->block_mean = s.inverse_link == &link_log_inverse ? 1 : s.inverse_link == &link_logit_inverse ? 2 : 0;
  // Two indirect calls and the family record's writes cost a Poisson row more than its sums.
  plan->poisson_rows = s.objective == &fam_poisson_negloglik && s.eta_hess == &fam_poisson_eta_hess &&
                       !with_constants && !plan->dispersion_free;
  return 0;
}

namespace {
constexpr int64_t kMeanBlock = 256;
}  // namespace

void loglik_block_means(int32_t kind, const double* eta, double* mu, int64_t n) {
  if (kind == 1) {
    vec_guarded_exp(eta, mu, n);
    return;
  }
  // Logistic: exp(-|eta|) never overflows; 1 / (1 + e) above 0, e / (1 + e) otherwise.
  for (int64_t i = 0; i < n; ++i) mu[i] = eta[i] > 0.0 ? -eta[i] : eta[i];
  vec_guarded_exp(mu, mu, n);
  for (int64_t i = 0; i < n; ++i) {
    const double e = mu[i];
    mu[i] = eta[i] > 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
  }
}

int32_t loglik_row(const LoglikPlan& plan, double y, double eta, double trials, double scale,
                   bool with_gradient, LoglikRowTerms* t) {
  return loglik_row_at_mean(plan, y, plan.family->slots.inverse_link(eta), trials, scale, with_gradient, t);
}

int32_t loglik_row_at_mean(const LoglikPlan& plan, double y, double mu, double trials, double scale,
                           bool with_gradient, LoglikRowTerms* t) {
  // poisson_rows comes only with the mean floor (not the normal family).
  if (plan.poisson_rows && plan.mean_floor) return loglik_poisson_row(plan, y, mu, with_gradient, t);
  ResponseFamily* f = plan.family;
  if (std::isnan(mu)) return -1;  // MissingValue included
  const double a = std::fabs(mu);
  if (a > kMeanCeiling) return -1;
  if (plan.mean_floor && a / 10.0 < kMeanFloorTenth) return -1;
  f->mean = mu;
  f->response = y;
  f->weight = 1.0;
  f->dispersion_multiplier = 1.0;
  f->trials = trials;
  f->frequency = 1.0;
  f->parameter = scale;
  double nll = f->slots.objective(f);
  if (std::isnan(nll)) return -1;
  if (plan.with_constants) {
    double lc = 0.0;
    f->slots.logconst(&lc, f);
    nll -= lc;
  }
  t->loglik = -nll;
  if (with_gradient) {
    f->slots.eta_hess(nullptr, f, nullptr, plan.invert_scale ? 1.0 / scale : scale);
    t->d1 = f->result1;
    t->d2 = f->result2;
    if (plan.dispersion_free) {
      t->d3 = f->result3;
      t->dphi = f->slots.negloglik_dphi(f);
      t->dphi2 = f->slots.negloglik_dphi2(f);
    } else {
      t->d3 = t->dphi = t->dphi2 = 0.0;
    }
  }
  return 0;
}

namespace {

// loglik_rows for a Poisson plan with the block exponential: the same operations on every sum in the
// same order, with the sums held in locals over the rows (a fixed order P lets them stay in
// registers) instead of read and written back through memory per row. P = 0: any order up to
// kLocalOrder.
constexpr int32_t kLocalOrder = 16;

typedef double Pair __attribute__((vector_size(16)));

// The gradient and Hessian of a fixed order P in pairs of lanes, each lane's sum with the operations of
// add_outer's update (a product, then the sum); a Hessian row r holds its r + 1 sums and, past them,
// lanes that are never read.
template <int32_t P>
struct PairSums {
  static constexpr int32_t kPairs = (P + 1) / 2;
  Pair g[kPairs] = {};
  Pair H[P][kPairs] = {};
  void load(const double* gradient, const double* hessian) {
    for (int32_t j = 0; j < P; ++j) g[j / 2][j % 2] = gradient[j];
    for (int32_t r = 0; r < P; ++r)
      for (int32_t j = 0; j <= r; ++j) H[r][j / 2][j % 2] = hessian[pk_index(r, j)];
  }
  void store(double* gradient, double* hessian) const {
    for (int32_t j = 0; j < P; ++j) gradient[j] = g[j / 2][j % 2];
    for (int32_t r = 0; r < P; ++r)
      for (int32_t j = 0; j <= r; ++j) hessian[pk_index(r, j)] = H[r][j / 2][j % 2];
  }
  // Rows k < n of x (stride ld) whose count is not missing: g += d1[k] x.
  void add_gradients(const double* x, int64_t ld, const double* y, const double* d1, int64_t n) {
    Pair s[kPairs];
    for (int32_t c = 0; c < kPairs; ++c) s[c] = g[c];
    for (int64_t k = 0; k < n; ++k) {
      if (is_missing(y[k])) continue;
      const Pair d = {d1[k], d1[k]};
      const double* xk = x + k * ld;
#pragma GCC unroll 16
      for (int32_t c = 0; c < kPairs; ++c) s[c] += d * pair_at(xk, c);
    }
    for (int32_t c = 0; c < kPairs; ++c) g[c] = s[c];
  }
  // The same rows' add_outer updates with a = -mu[k].
  void add_outers(const double* x, int64_t ld, const double* y, const double* mu, int64_t n) {
    Pair s[P][kPairs];
    for (int32_t r = 0; r < P; ++r)
      for (int32_t c = 0; c <= r / 2; ++c) s[r][c] = H[r][c];
    for (int64_t k = 0; k < n; ++k) {
      if (is_missing(y[k])) continue;
      const double a = -mu[k];
      if (a == 0.0 || is_missing(a)) continue;
      const double* xk = x + k * ld;
      bool complete = true;
#pragma GCC unroll 16
      for (int32_t j = 0; j < P; ++j) complete = complete && !is_missing(xk[j]);
      if (!complete) continue;
#pragma GCC unroll 16
      for (int32_t r = 0; r < P; ++r) {
        const double ar = a * xk[r];
        const Pair av = {ar, ar};
#pragma GCC unroll 16
        for (int32_t c = 0; c <= r / 2; ++c) s[r][c] = av * pair_at(xk, c) + s[r][c];
      }
    }
    for (int32_t r = 0; r < P; ++r)
      for (int32_t c = 0; c <= r / 2; ++c) H[r][c] = s[r][c];
  }
  // x[2c], x[2c + 1], the second 0 past the order.
  [[gnu::always_inline]] static Pair pair_at(const double* x, int32_t c) {
    if (2 * c + 1 < P) {
      Pair v;
      __builtin_memcpy(&v, x + 2 * c, sizeof v);
      return v;
    }
    return Pair{x[2 * c], 0.0};
  }
};

// SubjectRowRun's sums for a statement of one column over rows k < n of x (stride ld) whose count is
// not missing, the run's sums in scalars.
void intercept_sums(const SubjectRowSums& to, const double* x, int64_t ld, const double* y, const double* row_loglik,
                    const double* row_d1, const double* mu, int64_t n) {
  int32_t s = -1;
  double ll = 0.0, g = 0.0, info = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    if (is_missing(y[k])) continue;
    const double* row = x + k * ld;
    const auto subject = static_cast<int32_t>(row[to.position]);
    if (subject != s) {
      if (subject < 0 || subject >= to.count || to.owner[subject] != to.thread) continue;
      if (s >= 0) {
        to.loglik[s] = ll;
        to.gradient[s] = g;
        to.information[s] = info;
      }
      s = subject;
      ll = to.loglik[s];
      g = to.gradient[s];
      info = to.information[s];
    }
    const double z = row[to.position - 1];
    ll += row_loglik[k];
    g += row_d1[k] * z;
    info -= -mu[k] * z * z;
  }
  if (s >= 0) {
    to.loglik[s] = ll;
    to.gradient[s] = g;
    to.information[s] = info;
  }
}

template <int32_t P, int32_t Q>
int32_t poisson_rows_sums(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient, FixedScaleSums* sums,
                          const SubjectRowSums* subjects) {
  const int32_t p = P > 0 ? P : rows.p;
  const int64_t hn = pk_index(p, 0);
  double g[P > 0 ? 1 : kLocalOrder] = {};
  double H[P > 0 ? 1 : kLocalOrder * (kLocalOrder + 1) / 2] = {};
  PairSums<(P > 0 ? P : 1)> pairs;
  if (with_gradient) {
    if constexpr (P > 0) {
      pairs.load(sums->gradient, sums->hessian);
    } else {
      for (int32_t j = 0; j < p; ++j) g[j] = sums->gradient[j];
      for (int64_t k = 0; k < hn; ++k) H[k] = sums->hessian[k];
    }
  }
  double loglik = sums->loglik;
  SubjectRowRun<Q> run;
  if (subjects) run.start(subjects);
  const auto store = [&] {
    if (subjects) run.store();
    sums->loglik = loglik;
    if (!with_gradient) return;
    if constexpr (P > 0) {
      pairs.store(sums->gradient, sums->hessian);
    } else {
      for (int32_t j = 0; j < p; ++j) sums->gradient[j] = g[j];
      for (int64_t k = 0; k < hn; ++k) sums->hessian[k] = H[k];
    }
  };
  LoglikRowTerms t{};
  double mu[kMeanBlock], log_mu[kMeanBlock], row_loglik[kMeanBlock], row_d1[kMeanBlock];
  for (int64_t i0 = 0; i0 < rows.count; i0 += kMeanBlock) {
    const int64_t n = std::min<int64_t>(kMeanBlock, rows.count - i0);
    const double* y = rows.y + i0;
    loglik_block_means(1, rows.eta + i0, mu, n);
    poisson_block_logs(plan, y, mu, log_mu, n);
    // The block's terms first (loglik_poisson_row's), up to a row that fails; then the sums of the rows
    // before it, with no check nor call among them.
    int64_t stop = n;
    for (int64_t k = 0; k < n; ++k) {
      if (is_missing(y[k])) continue;
      if (loglik_poisson_row(plan, y[k], mu[k], false, &t, &log_mu[k]) != 0) {
        stop = k;
        break;
      }
      row_loglik[k] = t.loglik;
      row_d1[k] = y[k] - mu[k];
    }
    // Each sum in a loop of its own over the rows, so that its accumulators stay in registers; each
    // still adds the rows in their order.
    for (int64_t k = 0; k < stop; ++k) {
      if (is_missing(y[k])) continue;
      loglik += row_loglik[k];
    }
    if (subjects && Q == 1) {
      intercept_sums(*subjects, rows.x + i0 * rows.ld, rows.ld, y, row_loglik, row_d1, mu, stop);
    } else if (subjects) {
      for (int64_t k = 0; k < stop; ++k) {
        if (is_missing(y[k])) continue;
        run.add(rows.x + (i0 + k) * rows.ld, LoglikRowTerms{row_loglik[k], row_d1[k], -mu[k], 0.0, 0.0, 0.0});
      }
    }
    if (with_gradient) {
      if constexpr (P > 0) {
        pairs.add_gradients(rows.x + i0 * rows.ld, rows.ld, y, row_d1, stop);
        pairs.add_outers(rows.x + i0 * rows.ld, rows.ld, y, mu, stop);
      } else {
        for (int64_t k = 0; k < stop; ++k) {
          if (is_missing(y[k])) continue;
          const double* x = rows.x + (i0 + k) * rows.ld;
          for (int32_t j = 0; j < p; ++j) g[j] += row_d1[k] * x[j];
          // add_outer's update.
          const double a = -mu[k];
          if (a == 0.0 || is_missing(a)) continue;
          bool complete = true;
          for (int32_t j = 0; j < p; ++j) complete = complete && !is_missing(x[j]);
          if (!complete) continue;
          for (int32_t r = 0; r < p; ++r) {
            const double ar = a * x[r];
            double* row = H + pk_index(r, 0);
            for (int32_t j = 0; j <= r; ++j) row[j] = ar * x[j] + row[j];
          }
        }
      }
    }
    if (stop < n) {
      store();
      return -1;
    }
  }
  store();
  return 0;
}

}  // namespace

bool loglik_rows_take_subjects(const LoglikPlan& plan, int32_t p) {
  return plan.poisson_rows && plan.mean_floor && plan.block_mean == 1 && p <= kLocalOrder;
}

namespace {

template <int32_t Q>
int32_t poisson_rows_any(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient, FixedScaleSums* sums,
                         const SubjectRowSums* subjects) {
  switch (rows.p) {
    case 1: return poisson_rows_sums<1, Q>(plan, rows, with_gradient, sums, subjects);
    case 2: return poisson_rows_sums<2, Q>(plan, rows, with_gradient, sums, subjects);
    case 3: return poisson_rows_sums<3, Q>(plan, rows, with_gradient, sums, subjects);
    case 4: return poisson_rows_sums<4, Q>(plan, rows, with_gradient, sums, subjects);
    case 5: return poisson_rows_sums<5, Q>(plan, rows, with_gradient, sums, subjects);
    case 6: return poisson_rows_sums<6, Q>(plan, rows, with_gradient, sums, subjects);
    default: return poisson_rows_sums<0, Q>(plan, rows, with_gradient, sums, subjects);
  }
}

}  // namespace

int32_t loglik_rows(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient, FixedScaleSums* sums,
                    const SubjectRowSums* subjects) {
  if (!loglik_rows_take_subjects(plan, rows.p)) return -1;
  // A random intercept has its own code; larger statements share one, up to SubjectRun's locals.
  if (!subjects) return poisson_rows_any<1>(plan, rows, with_gradient, sums, nullptr);
  if (subjects->q == 1) return poisson_rows_any<1>(plan, rows, with_gradient, sums, subjects);
  if (subjects->q <= SubjectRowRun<0>::kMax) return poisson_rows_any<0>(plan, rows, with_gradient, sums, subjects);
  return -1;
}

int32_t loglik_rows(const LoglikPlan& plan, const LoglikRows& rows, bool with_gradient,
                    FixedScaleSums* sums) {
  const int32_t p = rows.p;
  // A Poisson plan has no free dispersion: only the sums of order p are written.
  if (loglik_rows_take_subjects(plan, p)) return poisson_rows_any<1>(plan, rows, with_gradient, sums, nullptr);
  // A per-row scale belongs to several groups' variances: no single dispersion to differentiate.
  const bool free = plan.dispersion_free && !rows.scale;
  double* g = sums->gradient;
  double* H = sums->hessian;
  double* Hp = H ? H + pk_index(p, 0) : nullptr;  // row p of the packed Hessian
  LoglikRowTerms t{};
  double mu[kMeanBlock];
  for (int64_t i = 0; i < rows.count; ++i) {
    const double y = rows.y[i];
    const int64_t in_block = i % kMeanBlock;
    if (plan.block_mean && in_block == 0)
      loglik_block_means(plan.block_mean, rows.eta + i, mu, std::min<int64_t>(kMeanBlock, rows.count - i));
    if (is_missing(y)) continue;
    const double trials = rows.trials ? rows.trials[i] : 1.0;
    const double scale = rows.scale ? rows.scale[i] : plan.phi;
    const int32_t rc = plan.block_mean
                           ? loglik_row_at_mean(plan, y, mu[in_block], trials, scale, with_gradient, &t)
                           : loglik_row(plan, y, rows.eta[i], trials, scale, with_gradient, &t);
    if (rc != 0) return -1;
    sums->loglik += t.loglik;
    if (!with_gradient) continue;
    const double* x = rows.x + i * rows.ld;
    for (int32_t j = 0; j < p; ++j) g[j] += t.d1 * x[j];
    add_outer(x, p, t.d2, H);
    if (free) {
      for (int32_t j = 0; j < p; ++j) Hp[j] += t.d3 * x[j];
      g[p] -= t.dphi;
      Hp[p] -= t.dphi2;
    }
  }
  return 0;
}

}  // namespace zyl
