// The densities every choice sampler and the start-value search evaluate: the multinomial logit
// and nested logit log likelihoods over the first row partition, the coefficient and lambda
// priors, the two log posteriors, the optimiser's objective, a guarded normal log density and the
// transform that keeps RESTRICT-bounded coefficients inside their bounds.
#pragma once
#include <cstdint>
#include <vector>

#include "records/kestran_run_context.h"
#include "host/pdata.h"

namespace zyl {

struct ChoiceModelSpec;

// What the log posterior reads of a running random-coefficient sampler.
struct ChoiceSamplerWork {
  double* covariance;   // current covariance of the random coefficients, packed q x q
  double* mean;         // mean vector used with it (q)
  double* prior_scale;  // inverse Wishart scale, packed q x q
  double prior_df;      // inverse Wishart degrees of freedom
  double* work;         // scratch: 2 q(q+1)/2 + 2q doubles
  // With a mean regression (p >= 2): the subjects' covariates (N x p), whose products with the
  // p x q mean block are the subjects' means; null otherwise.
  const double* covariates;
  int32_t covariate_count;
};

// The lambda of each nest from the parameter vector (1 for a nest without a free lambda), into
// nest_count values.
void ch_post_nest_lambdas(const ChoiceModelSpec* spec, const double* parameters, double* lambda);
void ch_post_nest_lambdas(const ChoiceModelSpec* spec, const double* parameters, std::vector<double>& lambda);

// Guards of the exponential and the logarithm.
inline constexpr double kExpOverflow = 709.782712893384;
inline constexpr double kExpUnderflow = -708.3964185;
inline constexpr double kLogFloor = 1e-13;
// A log likelihood that overflowed.
inline constexpr double kLogLikOverflow = -1e15;

// The weight of a set's log probability: the set's own weight with per-set weights, the
// allocation total for allocation data, else 1.
inline double ch_post_set_multiplier(const ChoiceRunContext* ctx, double key) {
  if (ctx->choice_kind != 3) return 1;
  if (ctx->set_weights) {
    const auto k = static_cast<int64_t>(key);
    return k >= 0 && k < ctx->set_array_length ? ctx->set_weights[k] : 0;
  }
  return ctx->allocation_total;
}

// Calls fn(partition, first row, rows) for every set of the first partition in row order (a set's
// size is read from its first row); stops early when fn returns false.
template <class Fn>
void ch_for_each_set(ChoiceRunContext* ctx, Fn fn) {
  auto* data = ctx->choice_partition;
  for (int32_t p = 0; data && p < data->partition_count; ++p) {
    const DataPartition* part = pdata_partition(data, p);
    const int64_t rows = part_row_count(part);
    for (int64_t begin = 0; begin < rows;) {
      int64_t size = static_cast<int64_t>(part_row(part, begin)[1]);
      size = size < 1 ? 1 : size > rows - begin ? rows - begin : size;
      if (!fn(part, begin, size)) return;
      begin += size;
    }
  }
}

// Log likelihoods of the current parameters into the model's log value: 0, or -1 when the bounded
// copy failed (logit) or the sum became missing (nested logit). An overflow gives -1e15.
[[nodiscard]] int32_t ch_post_logit_loglik(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_post_nested_logit_loglik(ChoiceRunContext* ctx);

// Log prior of the fixed coefficients b by the prior type (0 for a flat prior).
double ch_post_coef_prior_logpdf(ChoiceRunContext* ctx, const double* b);
// Log prior of the free lambdas among the parameters.
double ch_post_lambda_logprior(const ChoiceModelSpec* spec, const double* parameters);

// The log posterior of the module's samplers; the log likelihood is stored behind the last
// parameter. With `random`, the running random-coefficient sampler's work, the subjects' normal
// densities and the inverse Wishart density of their covariance are part of it (once the chain
// has stored a draw); without it they are left out.
double ch_post_log_posterior(double* parameters, ChoiceRunContext* ctx, const ChoiceSamplerWork* random);
// The same without the random terms: the start-value search's objective.
double ch_post_fixed_log_posterior(double* parameters, ChoiceRunContext* ctx);
// The log posterior the host sampler of the nested logit samples.
double ch_post_host_log_posterior(double* parameters, ChoiceRunContext* ctx);

// log N(x; mean, sd^2); MissingValue when the standardised value is beyond the square root of the
// largest double.
double ch_post_normal_logpdf(double x, double mean, double sd);

// RESTRICT bounds: direction 1 bounded to free, 2 free to bounded. 0, or -1 when an exponential
// overflowed (the remaining values stay as copied).
[[nodiscard]] int32_t ch_smp_bounded_transform(ChoiceRunContext* ctx, const double* in, double* out, int32_t direction);
// log |d bounded / d free| of the bounds at the free values: what a sampler of the free values
// adds to the log posterior so that the bounded values follow the truncated posterior.
double ch_smp_bounded_log_jacobian(const ChoiceRunContext* ctx, const double* free_values);
[[nodiscard]] inline int32_t ch_smp_to_bounded(ChoiceRunContext* ctx, const double* in, double* out) {
  return ch_smp_bounded_transform(ctx, in, out, 2);
}

}  // namespace zyl
