// The log posterior of a mixed model at one parameter vector: the data
// log-likelihood over the group's partitioned rows (optionally with the
// gradient and Hessian of the fixed-and-scale block and the normalising
// constants), the coefficient, scale or residual priors, the random-effect
// densities and the COVPRIOR= terms. Single-threaded: it writes the model's own
// family record.
#pragma once
#include <cstdint>

#include "host/abi/pdata.h"
#include "numerics/family.h"
#include "sampling/loglik_rows.h"
#include "sampling/prior_density.h"

namespace zyl {

// Where a partitioned-data row keeps its parts, in doubles (-1: absent). The
// fixed columns come first; each RANDOM statement's q design values sit right
// before its subject code.
struct PosteriorRowLayout {
  int32_t response;
  int32_t trials;
  int32_t offset;
  int32_t repeated_subject;  // the R-side subject index, for the per-group variance
};

// One RANDOM statement.
struct PosteriorRandom {
  int32_t q;
  int32_t subject_count;
  int32_t group_count;
  int32_t subject_position;  // the subject code's place in a row
  int64_t coef_start;        // theta index of subject 0's first coefficient
  int64_t cov_start;         // theta index of GROUP= level 0's covariance parameters
  int32_t params_per_level;
  const int32_t* subject_group;  // GROUP= level of each subject; null: all level 0
  const double* mean;            // q values
  const double* g_blocks;        // group_count packed matrices of order q
  CovPriorView prior;
};

// The model as the evaluation reads it.
struct PosteriorModel {
  ResponseFamily* family;  // the model's own, configured for the negative log-likelihood
  PartitionedData* rows;
  PosteriorRowLayout layout;
  int32_t p;                  // fixed columns
  int32_t fixed_scale_count;  // b
  int64_t total_params;
  bool normal_identity;
  int32_t scale_count;
  // R side (null rside_subject_group: no REPEATED statement).
  int32_t rside_params_per_group;
  int32_t rside_groups;
  int32_t rside_subject_count;
  const int32_t* rside_subject_group;
  int32_t rside_dimension;
  int32_t rside_type, rside_band;
  double rside_nu;
  const double* rside_scale;  // packed of order rside_dimension
  const double* r_blocks;     // rside_groups packed matrices
  // Priors.
  CoefPriorView coef_prior;
  ScalePriorView scale_prior;
  const PosteriorRandom* random;
  int32_t random_count;
  double* work;  // post_log_posterior_work_size doubles
};

// Doubles of work the model needs.
int64_t post_log_posterior_work_size(const PosteriorModel& model);

// The message of an inverse Wishart prior term that cannot be evaluated.
inline constexpr int32_t kMsgInverseWishartPrior = 66;

// The flags and accumulators of one evaluation.
struct PosteriorEval {
  bool with_gradient;
  bool with_priors;
  double log_likelihood;  // in: the R-side log-likelihood, negated, when that
                          // side computes it
  double* gradient;       // b values, zeroed and filled (null: none)
  double* hessian;        // packed of order b, zeroed with the gradient
  int32_t message;        // kMsgInverseWishartPrior when that term failed (and was reported), else 0
};

// Evaluates theta (total_params + 1 values): theta[total] = the log-likelihood;
// out = the log-likelihood, or with priors the log posterior. Returns 0, or -1
// when a row's mean is not a number or out of its bounds, the objective is
// missing, a subject or R-side group is out of range, a random-effect density
// or an inverse Wishart term cannot be evaluated; out is then unwritten.
[[nodiscard]] int32_t post_log_posterior(double* theta, const PosteriorModel& model, PosteriorEval* eval,
                           double* out);

// The linear predictor of a row: fixed columns, each RANDOM statement's design values times its
// subject's coefficients, and the offset. False when a subject lies outside its statement's range.
// Inline: every pass of a generalized model calls it per row.
[[nodiscard]] inline bool post_row_eta(const PosteriorModel& m, const double* theta, const double* row, double* out) {
  double eta = 0.0;
  for (int32_t j = 0; j < m.p; ++j) eta += row[j] * theta[j];
  for (int32_t s = 0; s < m.random_count; ++s) {
    const PosteriorRandom& r = m.random[s];
    const double* z = row + r.subject_position - r.q;
    // The subject of a stored code: v >= 0 is subject v, a negative v subject -v - 1.
    const auto v = static_cast<int64_t>(row[r.subject_position]);
    const int64_t subject = v < 0 ? -v - 1 : v;
    if (subject >= r.subject_count) return false;
    const double* u = theta + r.coef_start + subject * r.q;
    for (int32_t j = 0; j < r.q; ++j) eta += z[j] * u[j];
  }
  if (m.layout.offset >= 0) eta += row[m.layout.offset];
  *out = eta;
  return true;
}

// The data log-likelihood of one partition's rows under the plan (whose family may be another
// than the model's), added to sums; the gradient and Hessian of the fixed-and-scale block with
// with_gradient. Returns 0, or -1 as post_log_posterior. With subjects (loglik_rows_take_subjects
// must hold) the rows' subject sums are added to them as well.
[[nodiscard]] int32_t post_partition_loglik(const PosteriorModel& model, const LoglikPlan& plan, const double* theta,
                              const DataPartition* part, bool with_gradient, FixedScaleSums* sums,
                              const SubjectRowSums* subjects = nullptr);

// With the normal identity model and several R-side parameters per group, the
// R-side update computes the log-likelihood itself.
[[nodiscard]] inline bool post_rside_loglik_elsewhere(const PosteriorModel& m) {
  return m.normal_identity && m.rside_params_per_group > 1;
}

}  // namespace zyl
