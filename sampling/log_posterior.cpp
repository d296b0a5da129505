#include "sampling/log_posterior.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "numerics/mvn.h"
#include "sampling/loglik_rows.h"

namespace zyl {

namespace {

// Rows go to the kernel in blocks: the linear predictors and responses are
// gathered on the stack, the fixed columns are read where they are stored.
constexpr int32_t kBlockRows = 256;

inline int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// The subject of a stored code: v >= 0 is subject v, a negative v subject -v
// - 1.
inline int64_t subject_of(double code) {
  const auto v = static_cast<int64_t>(code);
  return v < 0 ? -v - 1 : v;
}

}  // namespace

namespace {

struct RowBlock {
  double eta[kBlockRows];
  double y[kBlockRows];
  double trials[kBlockRows];
  double scale[kBlockRows];
};

// Linear predictor, response, trials and (several R groups) the row's variance.
// False when a subject or R-side group lies outside its range.
bool gather_row(const PosteriorModel& m, const double* theta, const double* row, bool per_row_scale,
                RowBlock* b, int32_t k) {
  b->y[k] = row[m.layout.response];
  if (is_missing(b->y[k])) {
    // Skipped by the kernel; its other values are not read.
    b->eta[k] = b->trials[k] = b->scale[k] = 0.0;
    return true;
  }
  if (!post_row_eta(m, theta, row, &b->eta[k])) return false;
  b->trials[k] = m.layout.trials >= 0 ? row[m.layout.trials] : 1.0;
  if (per_row_scale) {
    // The row's variance is its R-side subject's group's, found through the
    // subject: the row holds the subject index, not the group.
    const int64_t subject = subject_of(row[m.layout.repeated_subject]);
    if (subject >= m.rside_subject_count) return false;
    const int32_t group = m.rside_subject_group[subject];
    if (group < 0 || group >= m.rside_groups) return false;
    b->scale[k] = theta[m.p + static_cast<int64_t>(group) * m.rside_params_per_group];
  }
  return true;
}

}  // namespace

int32_t post_partition_loglik(const PosteriorModel& m, const LoglikPlan& plan, const double* theta,
                              const DataPartition* part, bool with_gradient, FixedScaleSums* sums,
                              const SubjectRowSums* subjects) {
  // Several variances need each row's R-side subject; without it no row has a variance.
  const bool per_row_scale = m.scale_count > 1;
  if (per_row_scale && (!m.rside_subject_group || m.layout.repeated_subject < 0)) return -1;
  RowBlock block;
  const int64_t n = part_row_count(part);
  for (int64_t j0 = 0; j0 < n; j0 += kBlockRows) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kBlockRows, n - j0));
    for (int32_t k = 0; k < count; ++k) {
      if (!gather_row(m, theta, part_row(part, j0 + k), per_row_scale, &block, k)) return -1;
    }
    LoglikRows rows{count,
                    block.eta,
                    block.y,
                    block.trials,
                    per_row_scale ? block.scale : nullptr,
                    part_row(part, j0),
                    part->row_stride,
                    m.p};
    const int32_t rc =
        subjects ? loglik_rows(plan, rows, with_gradient, sums, subjects) : loglik_rows(plan, rows, with_gradient, sums);
    if (rc != 0) return -1;
  }
  return 0;
}

namespace {

int32_t data_loglik(const PosteriorModel& m, const double* theta, PosteriorEval* e) {
  const bool free_phi_slot = m.scale_count >= 1;
  LoglikPlan plan{};
  if (loglik_plan(&plan, m.family, free_phi_slot ? theta[m.p] : 1.0, e->with_priors) != 0)
    return -1;
  FixedScaleSums sums{0.0, e->gradient, e->hessian};
  const bool grad = e->with_gradient && e->gradient && e->hessian;
  PartitionedData* data = m.rows;
  const int32_t parts = data ? data->partition_count : 0;
  for (int32_t i = 0; i < parts; ++i) {
    DataPartition* part = pdata_partition(data, i);
    if (!part) return -1;
    const int32_t rc = post_partition_loglik(m, plan, theta, part, grad, &sums);
    e->log_likelihood = sums.loglik;
    if (rc != 0) return -1;
  }
  e->log_likelihood = sums.loglik;
  return 0;
}

// An inverse Wishart term that cannot be evaluated ends the evaluation, and the log says why.
int32_t wishart_failed(PosteriorEval* e) {
  e->message = kMsgInverseWishartPrior;
  host_issue_message(kGroupZorvel, kMsgInverseWishartPrior);
  return -1;
}

// The residual priors of the normal identity model; MissingValue for a failed
// inverse Wishart.
double residual_prior(const PosteriorModel& m, const double* theta) {
  const int32_t k = m.scale_count;
  const bool repeated = m.rside_subject_group != nullptr;
  if (k <= 1 || (repeated && m.rside_params_per_group <= 1)) {
    double a, b;
    int32_t n = 1;
    if (repeated) {
      a = m.rside_nu;
      b = m.rside_scale ? m.rside_scale[0] : 0.0;
      n = m.rside_groups;
    } else {
      a = 2.0 * (m.scale_prior.shape == 0.0 ? 2.0 : m.scale_prior.shape);
      b = 2.0 * (m.scale_prior.second == 0.0 ? 2.0 : m.scale_prior.second);
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n && i < k; ++i) {
      sum += post_inverse_gamma_logpdf(theta[m.fixed_scale_count - k + i], a / 2.0, b / 2.0);
    }
    return sum;
  }
  return post_rside_prior_logpdf(m.r_blocks, m.rside_groups, m.rside_dimension, m.rside_type,
                                 m.rside_band, m.rside_nu, m.rside_scale, m.work);
}

}  // namespace

int64_t post_log_posterior_work_size(const PosteriorModel& m) {
  int64_t n = std::max<int64_t>(m.p, 1);
  n = std::max(n, 7 * packed(m.rside_dimension));
  // Each subject's normal density takes its scratch from here too.
  for (int32_t s = 0; s < m.random_count; ++s)
    n = std::max({n, 8 * packed(m.random[s].q), mvn_density_scratch(m.random[s].q)});
  return n;
}

int32_t post_log_posterior(double* theta, const PosteriorModel& m, PosteriorEval* e, double* out) {
  e->message = 0;
  const int64_t b = m.fixed_scale_count;
  if (e->gradient) std::memset(e->gradient, 0, sizeof(double) * static_cast<size_t>(b));
  if (e->hessian) std::memset(e->hessian, 0, sizeof(double) * static_cast<size_t>(packed(b)));
  if (post_rside_loglik_elsewhere(m)) {
    e->log_likelihood = -e->log_likelihood;
  } else {
    e->log_likelihood = 0.0;
    if (data_loglik(m, theta, e) != 0) return -1;
  }
  theta[m.total_params] = e->log_likelihood;
  if (!e->with_priors) {
    *out = e->log_likelihood;
    return 0;
  }
  double prior = 0.0;
  if (m.coef_prior.kind > 0) prior += post_coef_prior_logpdf(m.coef_prior, theta, m.work);
  if (m.normal_identity) {
    const double r = residual_prior(m, theta);
    if (is_missing(r)) return wishart_failed(e);
    prior += r;
  } else if (m.scale_count >= 1) {
    prior += post_scale_prior_logpdf(m.scale_prior, theta[m.p]);
  }
  for (int32_t s = 0; s < m.random_count; ++s) {
    const PosteriorRandom& r = m.random[s];
    const int64_t q2 = packed(r.q);
    if (!r.mean || !r.g_blocks) return -1;  // the covariance set-up has not run
    for (int32_t subject = 0; subject < r.subject_count; ++subject) {
      const int32_t g = r.subject_group ? r.subject_group[subject] : 0;
      if (g < 0 || g >= r.group_count) return -1;
      const double* coef = theta + r.coef_start + static_cast<int64_t>(subject) * r.q;
      const double d = m.work ? mvn_log_density(coef, r.mean, r.g_blocks + g * q2, r.q, m.work)
                              : mvn_log_density(coef, r.mean, r.g_blocks + g * q2, r.q);
      if (is_missing(d)) return -1;
      prior += d;
    }
    for (int32_t g = 0; g < r.group_count; ++g) {
      const double c = post_covprior_logpdf(
          r.prior, r.g_blocks + g * q2,
          theta + r.cov_start + static_cast<int64_t>(g) * r.params_per_level, m.work);
      if (is_missing(c)) return wishart_failed(e);
      prior += c;
    }
  }
  *out = prior + e->log_likelihood;
  return 0;
}

}  // namespace zyl
