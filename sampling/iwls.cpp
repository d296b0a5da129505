#include "sampling/iwls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "sampling/log_posterior.h"
#include "sampling/subject_pass.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {
constexpr double kLogArgMax = 709.782712893384;
// The floor of the log dispersion's information in a proposal: a standard deviation of 2.
constexpr double kLogScaleInformation = 0.25;
}  // namespace

int64_t gamerman_work_size(int32_t n) {
  const int64_t Z = pk_length(n);
  return 2 * n + 2 * Z        // current and candidate proposals
         + n + 2 * Z + 3 * n  // gradient, information, swept, newton, rhs, sweep work
         + Z + 4 * n          // ridge work
         + n + 2 * Z          // proposal densities
         + n;                 // a point in the block's coordinates
}

void carve_gamerman_work(GamermanWork& w, int32_t n, double* block, char* mask) {
  const int64_t Z = pk_length(n);
  w.n = n;
  double* b = block;
  auto take = [&b](int64_t k) {
    double* r = b;
    b += k;
    return r;
  };
  w.cur_mean = take(n);
  w.cur_cov = take(Z);
  w.cand_mean = take(n);
  w.cand_cov = take(Z);
  w.gradient = take(n);
  w.information = take(Z);
  w.swept = take(Z);
  w.newton = take(n);
  w.rhs = take(n);
  w.sweep_work = take(n);
  w.ridge_work = take(Z + 4 * n);
  w.density_work = take(n + 2 * Z);
  w.point = take(n);
  w.mask = mask;
}

void smp_block_coordinates(const GamermanWork& w, const double* theta, double* out) {
  std::copy(theta, theta + w.n, out);
  if (w.log_index >= 0) out[w.log_index] = std::log(theta[w.log_index]);
}

bool smp_block_parameters(const GamermanWork& w, double* point) {
  if (w.log_index < 0) return true;
  double& v = point[w.log_index];
  if (!(v >= std::log(kLogScaleFloor)) || v > kLogArgMax) return false;
  v = std::exp(v);
  return true;
}

void smp_pass_iwls_sums(void* block, void* context) {
  const int32_t i = pdata_thread_partition(block);
  if (i < 0) return;
  *static_cast<int32_t*>(block) = i;
  const auto* pass = static_cast<const IwlsPass*>(context);
  ThreadWork* w = pass->threads[i];
  const int32_t n = pass->n;
  w->failed = 0;
  w->loglik_total = 0.0;
  std::memset(w->iwls_gradient, 0, sizeof(double) * static_cast<size_t>(n + pk_length(n)));
  const PosteriorModel& m = *pass->model;
  LoglikPlan plan{};
  FixedScaleSums sums{0.0, w->iwls_gradient, w->iwls_information};
  const DataPartition* part = pdata_partition(*pass->data, i);
  if (!part || loglik_plan(&plan, w->iwls_family, m.scale_count >= 1 ? pass->theta[m.p] : 1.0, false) != 0) {
    pdata_thread_exit(block);
    w->failed = 1;
    return;
  }
  // The subject pass's first scan will be at this point or the other pass's.
  SubjectRowSums target{};
  KeptSubjectSums::Slot* kept = w->kept_subject_sums && loglik_rows_take_subjects(plan, m.p)
                                    ? smp_kept_subject_sums_next(w->kept_subject_sums, &target)
                                    : nullptr;
  if (post_partition_loglik(m, plan, pass->theta, part, true, &sums, kept ? &target : nullptr) != 0) {
    pdata_thread_exit(block);
    w->failed = 1;
    return;
  }
  if (kept) {
    std::copy(pass->theta, pass->theta + w->kept_subject_sums->theta_count, kept->theta);
    kept->valid = true;
  }
  w->loglik_total = sums.loglik;
}

void smp_reduce_iwls_sums(void* destination, void* source) {
  const auto* pass = static_cast<const IwlsPass*>(pdata_thread_control(destination)->context);
  ThreadWork* d = pass->threads[*static_cast<const int32_t*>(destination)];
  const ThreadWork* s = pass->threads[*static_cast<const int32_t*>(source)];
  d->failed = static_cast<uint8_t>(d->failed | s->failed);
  d->loglik_total += s->loglik_total;
  const int64_t k = pass->n + pk_length(pass->n);
  for (int64_t j = 0; j < k; ++j) d->iwls_gradient[j] += s->iwls_gradient[j];
}

int32_t smp_iwls_sums(IwlsPass& pass) {
  PdataPass run(4, &pass, pass.data, &smp_pass_iwls_sums);
  run.control().reduce = &smp_reduce_iwls_sums;
  const int32_t rc = run.run();
  // A failure on any thread reaches thread 0 through the reduce; the pass status covers the rest.
  return rc != 0 || pass.threads[0]->failed ? -1 : 0;
}

namespace {

// Sweeps every pivot of w.swept; false when one is singular.
bool invert(GamermanWork& w) {
  std::memset(w.mask, '0', static_cast<size_t>(w.n));
  for (int32_t k = 0; k < w.n; ++k) {
    sweep_pivot(w.swept, k, w.n, w.mask, w.sweep_work, w.singularity_tolerance);
    if (w.mask[k] != '1') return false;
  }
  return true;
}

// Information and gradient from the sums: H = minus the log-likelihood Hessian. With the dispersion
// k on its log scale, by the chain rule in u = log k: g_u = k g_k, H_uu = k^2 H_kk - k g_k and
// H_uj = k H_kj. Near the Poisson limit the likelihood is flat in u, so H_uu gains
// kLogScaleInformation: the proposal then reaches a few units of u, not the whole line; the
// acceptance ratio, which uses the proposal's own densities, keeps the chain exact.
void load_sums(GamermanWork& w, const ThreadWork* sums, const double* theta) {
  const int64_t Z = pk_length(w.n);
  std::copy(sums->iwls_gradient, sums->iwls_gradient + w.n, w.gradient);
  for (int64_t j = 0; j < Z; ++j) w.information[j] = -sums->iwls_information[j];
  const int32_t d = w.log_index;
  if (d < 0) return;
  const double k = theta[d];
  for (int32_t j = 0; j < w.n; ++j)
    if (j != d) w.information[j < d ? pk_offset(d, j) : pk_offset(j, d)] *= k;
  w.information[pk_offset(d, d)] = k * k * w.information[pk_offset(d, d)] - k * w.gradient[d] + kLogScaleInformation;
  w.gradient[d] *= k;
}

// From H^-1 in swept: the Newton point, then the prior's combination into mean and cov.
void finish(GamermanWork& w, const double* theta, double* mean, double* cov) {
  const int32_t n = w.n;
  const int64_t Z = pk_length(n);
  pk_sym_times_dense(w.swept, w.gradient, w.newton, n, 1);
  for (int32_t k = 0; k < n; ++k) w.newton[k] += theta[k];
  if (!w.prior_precision) {
    std::copy(w.newton, w.newton + n, mean);
    std::copy(w.swept, w.swept + Z, cov);
    return;
  }
  pk_sym_times_dense(w.information, w.newton, w.rhs, n, 1);
  if (w.prior_precision_mean)
    for (int32_t k = 0; k < n; ++k) w.rhs[k] += w.prior_precision_mean[k];
  for (int64_t j = 0; j < Z; ++j) w.swept[j] = w.information[j] + w.prior_precision[j];
  // H + P0 is positive definite when H is; no test as the sampler draws from whatever comes.
  std::memset(w.mask, '0', static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) sweep_pivot(w.swept, k, n, w.mask, w.sweep_work, std::nan(""));
  pk_sym_times_dense(w.swept, w.rhs, mean, n, 1);
  std::copy(w.swept, w.swept + Z, cov);
}

// log |d theta / d block coordinates|: log k for the dispersion on its log scale.
double jacobian(const GamermanWork& w, const double* theta) {
  return w.log_index >= 0 ? std::log(theta[w.log_index]) : 0.0;
}

}  // namespace

void smp_iwls_current(GamermanWork& w, const ThreadWork* sums, const double* theta, double log_prior) {
  const int64_t Z = pk_length(w.n);
  load_sums(w, sums, theta);
  std::copy(w.information, w.information + Z, w.swept);
  if (!invert(w)) {
    const double s = pk_ridge_to_pd(w.information, w.n, w.cholesky_tolerance, nullptr, w.ridge_work);
    bool ok = std::isfinite(s);
    if (ok) {
      std::copy(w.information, w.information + Z, w.swept);
      ok = invert(w);
    }
    if (ok) {
      ++w.ridge_repairs;
    } else {
      ++w.identity_repairs;
      pk_identity(w.information, w.n);
      pk_identity(w.swept, w.n);
    }
  }
  smp_block_coordinates(w, theta, w.point);
  finish(w, w.point, w.cur_mean, w.cur_cov);
  w.cur_logpost = sums->loglik_total + log_prior + jacobian(w, theta);
}

int32_t smp_iwls_candidate(GamermanWork& w, const ThreadWork* sums, const double* theta, double log_prior) {
  const int64_t Z = pk_length(w.n);
  load_sums(w, sums, theta);
  std::copy(w.information, w.information + Z, w.swept);
  if (!invert(w)) return -1;
  smp_block_coordinates(w, theta, w.point);
  finish(w, w.point, w.cand_mean, w.cand_cov);
  w.cand_logpost = sums->loglik_total + log_prior + jacobian(w, theta);
  return 0;
}

}  // namespace zyl
