#include "sampling/subject_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "sampling/gside_update.h"
#include "sampling/log_posterior.h"
#include "sampling/loglik_rows.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

constexpr double kExpArgMax = 709.782712893384;
constexpr double kExpArgMin = -708.3964185;
constexpr double kStuckAfter = 100.0;

int32_t subject_in(const double* row, int32_t position) { return static_cast<int32_t>(row[position]); }

int32_t level_of(const SubjectPass& p, int32_t s) {
  return p.subject_level ? std::clamp(p.subject_level[s], 0, p.g->levels - 1) : 0;
}

// -0.5 u' A u for a packed A.
double half_quadform(const double* A, const double* u, int32_t q) {
  double t = 0.0;
  for (int32_t i = 0; i < q; ++i) {
    const double* row = A + pk_offset(i, 0);
    double s = 0.0;
    for (int32_t j = 0; j < i; ++j) s += 2.0 * row[j] * u[j];
    s += row[i] * u[i];
    t += s * u[i];
  }
  return -0.5 * t;
}

// Sweeps every pivot of the packed A (order q) in place; false when one is singular.
bool invert(double* A, int32_t q, char* mask, double* work, double tol) {
  std::memset(mask, '0', static_cast<size_t>(q));
  for (int32_t k = 0; k < q; ++k) {
    sweep_pivot(A, k, q, mask, work, tol);
    if (mask[k] != '1') return false;
  }
  return true;
}

// Calls fn(row, subject) for every row with a response that the pass reads for the thread of
// partition i: its own partition's rows, or every partition's when a subject's rows may lie in
// any. fn returns false to stop; so does this function then.
template <typename F>
bool each_row(const SubjectPass& p, int32_t i, F fn) {
  const int32_t parts = p.all_partitions ? (*p.data)->partition_count : 1;
  const int32_t response = p.model->layout.response;
  for (int32_t k = 0; k < parts; ++k) {
    const DataPartition* part = pdata_partition(*p.data, p.all_partitions ? k : i);
    if (!part) continue;
    const int64_t n = part_row_count(part);
    for (int64_t r = 0; r < n; ++r) {
      const double* row = part_row(part, r);
      if (is_missing(row[response])) continue;
      if (!fn(row, subject_in(row, p.subject_position))) return false;
    }
  }
  return true;
}

// One row's terms: 0, or -1 when the row cannot be evaluated.
int32_t row_terms(const SubjectPass& p, const LoglikPlan& plan, const double* theta, const double* row,
                  bool with_gradient, LoglikRowTerms* t) {
  const PosteriorModel& m = *p.model;
  double eta = 0.0;
  const double trials = m.layout.trials >= 0 ? row[m.layout.trials] : 1.0;
  if (!post_row_eta(m, theta, row, &eta)) return -1;
  return loglik_row(plan, row[m.layout.response], eta, trials, plan.phi, with_gradient, t);
}

// Adds one good row's terms to subject s's sums.
void add_row(const SubjectPass& p, ThreadWork* w, const double* row, int32_t s, const LoglikRowTerms& t,
             double* logpost) {
  const int32_t q = p.q;
  logpost[s] += t.loglik;
  const double* z = row + p.subject_position - q;
  double* g = w->subject_gradients + static_cast<int64_t>(s) * q;
  double* info = w->subject_information + s * pk_length(q);
  for (int32_t a = 0; a < q; ++a) {
    g[a] += t.d1 * z[a];
    for (int32_t b = 0; b <= a; ++b) info[pk_offset(a, b)] -= t.d2 * z[a] * z[b];
  }
}

constexpr int32_t kScanBlock = 256;

// Accumulates every used row of the thread's subjects at theta: log-likelihood, gradient and
// information in the statement's coefficients. Marks a subject whose row fails with status -1.
// With a log or logit link the rows' means are taken a block at a time through the vectorised
// exponential (the same values as row by row); the rows are then summed in their order.
void scan(const SubjectPass& p, int32_t i, ThreadWork* w, const double* theta, double* logpost,
          int32_t* status, const LoglikPlan& plan) {
  LoglikRowTerms t{};
  auto wanted = [&](int32_t s) { return s >= 0 && s < p.subject_count && p.owner[s] == i && status[s] == 0; };
  if (!plan.block_mean) {
    each_row(p, i, [&](const double* row, int32_t s) {
      if (!wanted(s)) return true;
      if (row_terms(p, plan, theta, row, true, &t) != 0)
        status[s] = -1;
      else
        add_row(p, w, row, s, t, logpost);
      return true;
    });
    return;
  }
  const PosteriorModel& m = *p.model;
  const double* rows[kScanBlock];
  double eta[kScanBlock], mu[kScanBlock], counts[kScanBlock], log_mu[kScanBlock];
  bool evaluable[kScanBlock];
  int32_t held = 0;
  const bool poisson = plan.poisson_rows && plan.mean_floor;
  // The Poisson rows' sums of a subject stay in locals over a run of its rows.
  const SubjectRowSums target{p.subject_position, p.q, p.subject_count, i, p.owner, logpost, w->subject_gradients,
                              w->subject_information};
  SubjectRowRun<0> run;
  SubjectRowRun<1> intercept;
  const bool runs = poisson && p.q <= SubjectRowRun<0>::kMax;
  const bool intercepts = runs && p.q == 1;
  if (intercepts)
    intercept.start(&target);
  else if (runs)
    run.start(&target);
  // A subject can fail at a row of the block: its later rows are then skipped as row by row.
  auto flush = [&] {
    loglik_block_means(plan.block_mean, eta, mu, held);
    if (poisson) {
      for (int32_t k = 0; k < held; ++k) counts[k] = rows[k][m.layout.response];
      poisson_block_logs(plan, counts, mu, log_mu, held);
    }
    // A copy the block's rows add to, so that its sums stay in registers.
    SubjectRowRun<1> local = intercept;
    for (int32_t k = 0; k < held; ++k) {
      const double* row = rows[k];
      const int32_t s = subject_in(row, p.subject_position);
      if (status[s] != 0) continue;
      const double trials = m.layout.trials >= 0 ? row[m.layout.trials] : 1.0;
      const double y = row[m.layout.response];
      const int32_t rc = poisson ? loglik_poisson_row(plan, y, mu[k], true, &t, &log_mu[k])
                                 : loglik_row_at_mean(plan, y, mu[k], trials, plan.phi, true, &t);
      if (!evaluable[k] || rc != 0)
        status[s] = -1;
      else if (intercepts)
        local.add(row, t);
      else if (runs)
        run.add(row, t);
      else
        add_row(p, w, row, s, t, logpost);
    }
    intercept = local;
    held = 0;
  };
  each_row(p, i, [&](const double* row, int32_t s) {
    if (!wanted(s)) return true;
    rows[held] = row;
    evaluable[held] = post_row_eta(m, theta, row, &eta[held]);
    if (!evaluable[held]) eta[held] = 0.0;
    if (++held == kScanBlock) flush();
    return true;
  });
  if (held > 0) flush();
  if (intercepts)
    intercept.store();
  else if (runs)
    run.store();
}

// The proposal of subject s from its sums at u: V = (I + G^-1)^-1, m = V I (u + I^-1 g).
void propose(const SubjectPass& p, ThreadWork* w, int32_t s, const double* u, double* mean, double* cov) {
  const int32_t q = p.q;
  const int64_t q2 = pk_length(q);
  double* I = w->subject_information + s * q2;  // swept in place: I^-1
  double* copy = w->information_copy;
  std::copy(I, I + q2, copy);
  if (!invert(I, q, w->pivot_mask, w->sweep_row, p.singularity_tolerance)) {
    const double shift = pk_ridge_to_pd(copy, q, p.cholesky_tolerance, nullptr, w->ridge_work);
    bool ok = std::isfinite(shift);
    if (ok) {
      std::copy(copy, copy + q2, I);
      ok = invert(I, q, w->pivot_mask, w->sweep_row, p.singularity_tolerance);
    }
    if (!ok) {
      pk_identity(I, q);
      pk_identity(copy, q);
    }
  }
  const double* g = w->subject_gradients + static_cast<int64_t>(s) * q;
  pk_sym_times_dense(I, g, w->proposal_step, q, 1);
  for (int32_t a = 0; a < q; ++a) w->proposal_step[a] += u[a];
  pk_sym_times_dense(copy, w->proposal_step, w->proposal_rhs, q, 1);
  const double* gi = p.g->g_inverse + level_of(p, s) * q2;
  for (int64_t k = 0; k < q2; ++k) copy[k] += gi[k];
  std::memset(w->pivot_mask, '0', static_cast<size_t>(q));
  for (int32_t k = 0; k < q; ++k) sweep_pivot(copy, k, q, w->pivot_mask, w->sweep_row, std::nan(""));
  pk_sym_times_dense(copy, w->proposal_rhs, mean, q, 1);
  std::copy(copy, copy + q2, cov);
}

// One mode of the thread's subjects: zeroed sums and the scan (or the sums a fixed-effect pass kept at
// this point), then each good subject's proposal and the prior term of its log posterior.
void mode_pass(const SubjectPass& p, int32_t i, ThreadWork* w, const double* theta, double* logpost,
               double* means, double* covs, int32_t* status, const SubjectThreadEntry& list,
               const LoglikPlan& plan, const KeptSubjectSums::Slot* kept = nullptr) {
  const int32_t q = p.q;
  const int64_t q2 = pk_length(q);
  for (int32_t k = 0; k < list.subject_listed; ++k) {
    const int32_t s = list.subjects[k];
    if (s < 0 || s >= p.subject_count) continue;
    double* g = w->subject_gradients + static_cast<int64_t>(s) * q;
    double* info = w->subject_information + s * q2;
    if (kept) {
      logpost[s] = kept->loglik[s];
      std::copy(kept->gradient + static_cast<int64_t>(s) * q, kept->gradient + static_cast<int64_t>(s + 1) * q, g);
      std::copy(kept->information + s * q2, kept->information + (s + 1) * q2, info);
      continue;
    }
    logpost[s] = 0.0;
    std::fill(g, g + q, 0.0);
    std::fill(info, info + q2, 0.0);
  }
  // The pass that kept the sums read every row at this point without a failure.
  if (!kept) scan(p, i, w, theta, logpost, status, plan);
  for (int32_t k = 0; k < list.subject_listed; ++k) {
    const int32_t s = list.subjects[k];
    if (s < 0 || s >= p.subject_count || p.owner[s] != i || status[s] != 0) continue;
    const double* u = theta + p.coef_start + static_cast<int64_t>(s) * q;
    propose(p, w, s, u, means + static_cast<int64_t>(s) * q, covs + s * q2);
    logpost[s] += half_quadform(p.g->g_inverse + level_of(p, s) * q2, u, q);
  }
}

// Whether the thread's rows have the same linear predictors at a and b: every parameter alike but the
// statement's coefficients of other threads' subjects, which those threads may have moved already in
// this pass and which no row the thread scans reads.
bool same_point(const KeptSubjectSums& k, const double* a, const double* b) {
  const auto same = [&](int64_t from, int64_t to) {
    return std::memcmp(a + from, b + from, sizeof(double) * static_cast<size_t>(to - from)) == 0;
  };
  const int64_t end = k.coef_start + static_cast<int64_t>(k.q) * k.subject_count;
  if (!same(0, k.coef_start) || !same(end, k.theta_count)) return false;
  for (int32_t s = 0; s < k.subject_count; ++s) {
    const int64_t at = k.coef_start + static_cast<int64_t>(s) * k.q;
    if (k.owner[s] == k.thread && !same(at, at + k.q)) return false;
  }
  return true;
}

// The kept sums of the thread's subjects at theta, when the scan there would take the same sums.
const KeptSubjectSums::Slot* kept_at(const SubjectPass& p, const ThreadWork* w, const LoglikPlan& plan,
                                     const double* theta) {
  const KeptSubjectSums* k = w->kept_subject_sums;
  if (!k || p.all_partitions || k->coef_start != p.coef_start ||
      k->q != p.q || k->subject_count != p.subject_count || k->position != p.subject_position ||
      !loglik_rows_take_subjects(plan, p.model->p) || !w->iwls_family ||
      std::memcmp(&w->iwls_family->epsilon, &plan.family->epsilon, sizeof(double)) != 0)
    return nullptr;
  for (int32_t e = 0; e < 2; ++e) {
    const KeptSubjectSums::Slot& slot = k->slot[e];
    if (slot.valid && same_point(*k, slot.theta, theta)) return &slot;
  }
  return nullptr;
}

}  // namespace

int64_t smp_kept_subject_sums_size(int64_t theta_count, int32_t q, int32_t subject_count) {
  return 2 * (theta_count + (1 + q + pk_length(q)) * static_cast<int64_t>(subject_count));
}

void smp_carve_kept_subject_sums(KeptSubjectSums* k, double* block) {
  const int64_t S = k->subject_count;
  for (KeptSubjectSums::Slot& slot : k->slot) {
    slot.valid = false;
    slot.theta = block;
    slot.loglik = slot.theta + k->theta_count;
    slot.gradient = slot.loglik + S;
    slot.information = slot.gradient + k->q * S;
    block = slot.information + pk_length(k->q) * S;
  }
  k->last = 1;
}

KeptSubjectSums::Slot* smp_kept_subject_sums_next(KeptSubjectSums* k, SubjectRowSums* target) {
  k->last = 1 - k->last;
  KeptSubjectSums::Slot& slot = k->slot[k->last];
  slot.valid = false;
  const int32_t q = k->q;
  const int64_t q2 = pk_length(q);
  for (int32_t j = 0; j < k->listed; ++j) {
    const int32_t s = k->subjects[j];
    if (s < 0 || s >= k->subject_count) continue;
    slot.loglik[s] = 0.0;
    std::fill(slot.gradient + static_cast<int64_t>(s) * q, slot.gradient + static_cast<int64_t>(s + 1) * q, 0.0);
    std::fill(slot.information + s * q2, slot.information + (s + 1) * q2, 0.0);
  }
  *target = SubjectRowSums{k->position, q, k->subject_count, k->thread, k->owner, slot.loglik, slot.gradient,
                           slot.information};
  return &slot;
}

void smp_subject_owners(const RandomEffectSpec* r, int32_t threads, int32_t* owner) {
  std::fill(owner, owner + r->subject_count, -1);
  if (!r->thread_subjects) return;
  for (int32_t i = 0; i < threads; ++i) {
    const SubjectThreadEntry& e = r->thread_subjects[i];
    for (int32_t k = 0; k < e.subject_listed; ++k) {
      const int32_t s = e.subjects ? e.subjects[k] : -1;
      if (s >= 0 && s < r->subject_count && owner[s] < 0) owner[s] = i;
    }
  }
}

void smp_pass_subject_gamerman(void* block, void* context) {
  const int32_t i = pdata_thread_partition(block);
  if (i < 0) return;
  *static_cast<int32_t*>(block) = i;
  const auto& p = *static_cast<const SubjectPass*>(context);
  ModelSpec* spec = p.spec;
  ThreadWork* w = spec->thread_work[i];
  w->failed = 0;
  const SubjectThreadEntry& list = p.statement->thread_subjects[i];
  const int32_t q = p.q;
  const int64_t q2 = pk_length(q);
  const int64_t total = spec->total_params;
  double* theta = spec->parameters;
  std::copy(theta, theta + total, w->theta_current);
  std::copy(theta, theta + total, w->theta_work);
  int32_t* status = list.subject_work;
  for (int32_t k = 0; k < list.subject_listed; ++k) {
    const int32_t s = list.subjects[k];
    if (s >= 0 && s < p.subject_count) {
      status[s] = 0;
      w->subject_flags[s] = 0;
    }
  }
  LoglikPlan plan{};
  if (loglik_plan(&plan, w->family, p.phi, false) != 0) {
    pdata_thread_exit(block);
    w->failed = 1;
    return;
  }
  plan.phi = p.phi;
  // Current proposals, then one candidate per subject (q normals each, whatever its status).
  mode_pass(p, i, w, w->theta_current, w->subject_logpost, w->subject_means, w->subject_covariances, status,
            list, plan, kept_at(p, w, plan, w->theta_current));
  double* L = w->draw_work;
  double* diag = L + q2;
  double* z = diag + q;
  for (int32_t k = 0; k < list.subject_listed; ++k) {
    const int32_t s = list.subjects[k];
    if (s < 0 || s >= p.subject_count || p.owner[s] != i) continue;
    pk_cholesky_rel(w->subject_covariances + s * q2, L, diag, q);
    // A set-up stream has its normal variate: the draw cannot be refused.
    (void)rv_mvn_packed(w->subject_means + static_cast<int64_t>(s) * q, L,
                  w->theta_work + p.coef_start + static_cast<int64_t>(s) * q, z, q, w->stream);
  }
  mode_pass(p, i, w, w->theta_work, w->cand_subject_logpost, w->cand_subject_means,
            w->cand_subject_covariances, status, list, plan);
  // The steps.
  for (int32_t k = 0; k < list.subject_listed; ++k) {
    const int32_t s = list.subjects[k];
    if (s < 0 || s >= p.subject_count || p.owner[s] != i) continue;
    const int64_t at = p.coef_start + static_cast<int64_t>(s) * q;
    double* u = theta + at;
    const double* cur = w->theta_current + at;
    const double* cand = w->theta_work + at;
    double& rc = w->subject_rejections[p.rejection_offset + s];
    double alpha = 0.0;
    if (status[s] == 0) {
      const double f = mvn_log_density(cand, w->subject_means + static_cast<int64_t>(s) * q,
                                       w->subject_covariances + s * q2, q, w->density_work);
      const double b = mvn_log_density(cur, w->cand_subject_means + static_cast<int64_t>(s) * q,
                                       w->cand_subject_covariances + s * q2, q, w->density_work);
      if (!is_missing(f) && !is_missing(b)) {
        const double r = w->cand_subject_logpost[s] - w->subject_logpost[s] - f + b;
        alpha = r > kExpArgMax ? 1.0 : r < kExpArgMin ? 0.0 : std::min(std::exp(r), 1.0);
        if (rc > kStuckAfter) {
          if (w->cand_subject_logpost[s] > w->subject_logpost[s]) {
            alpha = 1.0;
          } else if (w->cand_subject_logpost[s] < w->subject_logpost[s]) {
            w->subject_flags[s] = 1;
            rc = 0.0;
            continue;
          }
        }
      }
    }
    if (alpha > rv_uniform(w->stream)) {
      std::copy(cand, cand + q, u);
      rc = 0.0;
    } else {
      rc += 1.0;
    }
  }
}

int32_t smp_run_subject_pass(SubjectPass& pass, int32_t threads) {
  PdataPass run(4, &pass, pass.data, &smp_pass_subject_gamerman);
  const int32_t rc = run.run();
  // No reduce merges the threads' flags: each thread's record is read.
  bool failed = rc != 0;
  for (int32_t i = 0; i < threads; ++i) failed = failed || pass.spec->thread_work[i]->failed;
  return failed ? -1 : 0;
}

bool smp_subject_log_posterior(const SubjectPass& p, const double* theta, int32_t s, double* out) {
  if (s < 0 || s >= p.subject_count || p.owner[s] < 0) return false;
  LoglikPlan plan{};
  if (loglik_plan(&plan, p.model->family, p.phi, false) != 0) return false;
  plan.phi = p.phi;
  LoglikRowTerms t{};
  double sum = 0.0;
  const bool ok = each_row(p, p.owner[s], [&](const double* row, int32_t subject) {
    if (subject != s) return true;
    if (row_terms(p, plan, theta, row, false, &t) != 0) return false;
    sum += t.loglik;
    return true;
  });
  if (!ok) return false;
  const int64_t q2 = pk_length(p.q);
  sum += half_quadform(p.g->g_inverse + level_of(p, s) * q2,
                       theta + p.coef_start + static_cast<int64_t>(s) * p.q, p.q);
  *out = sum;
  return std::isfinite(sum);
}

}  // namespace zyl
