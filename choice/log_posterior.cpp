/*
 * Evaluates the log posterior of the choice models: a likelihood over the choice sets, the priors
 * of coefficients and nest lambdas, and the terms of the random effects. The entry points make a
 * parameter vector current in the model spec, and the likelihood reads it from there and leaves
 * its result in log_value, which is added to the priors at the end. Under inequality bounds the
 * logit likelihood also refreshes the bounded copy, so it must run before the coefficient prior.
 * The transform between free and bounded values and its log Jacobian walk the same restriction
 * records and have to change together.
 */
#include "choice/log_posterior.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/row_partitions.h"
#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/mvn.h"
#include "numerics/power_exp.h"
#include "numerics/special_lgamma.h"
#include "numerics/vector_kernels.h"
#include "numerics/wishart.h"

namespace zyl {

namespace {

// Half the logarithm of 2 pi, the constant each normal dimension subtracts.
constexpr double kHalfLog2Pi = 0.9189385332046728;
// About the square root of the largest double, beyond which z * z would overflow.
constexpr double kNormalGuard = 1.3407807929943e154;
// 0.01 log 0.01 of the inverse-gamma(0.01, 0.01) prior of the host sampler's variances.
constexpr double kIgConstant = 0.04605170185988091;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
ChoiceRandomEffects* random_of(ChoiceRunContext* ctx) { return ctx->random_effects; }

// exp with the module's guards: 0 far below, MissingValue above the overflow point.
double choice_exp(double x) {
  if (x < kExpUnderflow) return 0;
  if (x > kExpOverflow) return missing_value();
  return std::exp(x);
}

// log with a linear continuation below the floor.
double choice_log(double x) {
  // The continuation is the tangent at the floor, so value and slope both join smoothly. An x of 0
  // gives log(kLogFloor) - 1 instead of minus infinity.
  if (x > kLogFloor) return std::log(x);
  return std::log(kLogFloor) + (x - kLogFloor) / kLogFloor;
}

// The transform writes nothing when there are no inequalities, so callers ask here before they
// read the bounded copy.
bool has_bounds(const ChoiceRunContext* ctx) {
  const auto* t = ctx->restrict_table;
  return ctx->restrict_present && t && t->inequality_count > 0;
}

// Position of the subjects' random coefficients in the parameter vector.
int32_t subject_offset(const ChoiceModelSpec* spec) {
  // The vector holds the coefficients, then the random-effect means, then the covariance, then q
  // values per subject; the three counts are the lengths of the blocks in front.
  return spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
}

// The utility of a row: its coefficient columns with b, and with RANDOM its random columns with its
// subject's coefficients.
struct Utility {
  const ChoiceRowShape& shape;
  const double* beta;
  const double* subjects;  // null without RANDOM
  double operator()(const double* row) const {
    // Coefficient columns start at index 3 of a row, and there are w - 1 of them.
    double u = vec_dot(row + 3, beta, shape.w - 1);
    if (subjects && shape.q > 0) {
      const int64_t s = ch_subject_of(row[shape.subject]);
      // The random columns follow the response directly, and each subject owns q consecutive
      // coefficients.
      u += vec_dot(row + shape.response + 1, subjects + s * shape.q, shape.q);
    }
    return u;
  }
};

}  // namespace

// Each set is measured against its last row, whose exponential is 1 and is supplied by log1p. With
// two rows of equal utility d is 0 and sum is 1, so the set adds -log 2, about -0.693, whichever
// row was chosen. Overflow is not an error return: it gives 0 with kLogLikOverflow in log_value,
// while -1 means that the bounded transform failed.
int32_t ch_post_logit_loglik(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const double* parameters = spec->current_parameters;
  if (has_bounds(ctx)) {
    if (ch_smp_bounded_transform(ctx, spec->current_parameters, spec->bounded_parameters, 2) != 0) return -1;
    parameters = spec->bounded_parameters;
  }
  const Utility utility{shape, parameters, shape.random ? parameters + subject_offset(spec) : nullptr};
  spec->log_value = 0;
  double total = 0;
  bool overflow = false;
  ch_for_each_set(ctx, [&](const DataPartition* part, int64_t begin, int64_t size) {
    const double u_last = utility(part_row(part, begin + size - 1));
    double chosen = 0, sum = 0;
    for (int64_t j = begin; j < begin + size - 1; ++j) {
      const double* row = part_row(part, j);
      const double d = utility(row) - u_last;
      const double e = choice_exp(d);
      // The room left is tested before the addition, so sum cannot become infinite. The expression
      // sets the flag and returns false at once.
      if (is_missing(e) || e > DBL_MAX - sum) return !(overflow = true);
      sum += e;
      chosen += row[shape.response] * d;
    }
    total += ch_post_set_multiplier(ctx, part_row(part, begin)[0]) * (chosen - std::log1p(sum));
    return true;
  });
  if (overflow) {
    spec->log_value = kLogLikOverflow;
    return 0;
  }
  spec->log_value = total;
  return 0;
}

// Nests without a free lambda keep 1. For flags {1, 0, 1} the first and third nests read
// parameters[first] and parameters[first + 1]; with same_lambda both read parameters[first].
void ch_post_nest_lambdas(const ChoiceModelSpec* spec, const double* parameters, double* lambda) {
  const int32_t first = spec->design_width - 1;
  int32_t free_index = 0;
  for (int32_t k = 0; k < spec->nest_count; ++k) {
    lambda[k] = 1.0;
    if (!spec->free_lambda_flags || !spec->free_lambda_flags[k]) continue;
    lambda[k] = spec->same_lambda ? parameters[first] : parameters[first + free_index];
    ++free_index;
  }
}

void ch_post_nest_lambdas(const ChoiceModelSpec* spec, const double* parameters, std::vector<double>& lambda) {
  lambda.resize(static_cast<size_t>(spec->nest_count));
  ch_post_nest_lambdas(spec, parameters, lambda.data());
}

int32_t ch_post_nested_logit_loglik(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const double* parameters = spec->current_parameters;
  const Utility utility{shape, parameters, nullptr};
  const int32_t nests = spec->nest_count;
  const int32_t J = std::max(ctx->alternatives, 1);
  // The lambdas and the nests' sums live in the parameter array, behind the parameters, their
  // log likelihood, the bounded copy and a set's J responses and utilities: the array is made
  // with that room, so the likelihood takes no memory of its own.
  double* scratch = spec->current_parameters + 2 * static_cast<int64_t>(spec->parameter_counts[0]) + 2 + 2 * J;
  // Writing here is only valid when the current parameters point to an array with this extra room,
  // not to a bare parameter vector.
  const std::span<double> lambda(scratch, static_cast<size_t>(nests));
  const std::span<double> sums(scratch + nests, static_cast<size_t>(nests));
  ch_post_nest_lambdas(spec, parameters, lambda.data());
  std::fill(sums.begin(), sums.end(), 0.0);
  auto* data = ctx->choice_partition;
  double total = 0;
  auto overflow = [&] {
    spec->log_value = kLogLikOverflow;
    return 0;
  };
  for (int32_t p = 0; data && p < data->partition_count; ++p) {
    const DataPartition* part = pdata_partition(data, p);
    const int64_t rows = part_row_count(part);
    for (int64_t begin = 0; begin + J <= rows; begin += J) {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (int32_t i = 0; i < J; ++i) {
        const double* row = part_row(part, begin + i);
        // Nest numbers are stored from 1.
        const int32_t k = spec->nest_of_alternative[i] - 1;
        const double e = choice_exp(utility(row) / lambda[static_cast<size_t>(k)]);
        // An exponential that underflowed to 0 ends the evaluation in the same way as one that
        // overflowed.
        if (is_missing(e) || e == 0 || e > DBL_MAX - sums[static_cast<size_t>(k)]) return overflow();
        sums[static_cast<size_t>(k)] += e;
      }
      double D = 0;
      for (int32_t k = 0; k < nests; ++k) {
        const double term = num_pow(sums[static_cast<size_t>(k)], lambda[static_cast<size_t>(k)]);
        // With every term at most DBL_MAX / nests, adding all of them cannot overflow D.
        if (term > DBL_MAX / nests) return overflow();
        D += term;
      }
      const double log_d = choice_log(D);
      double contribution = 0;
      for (int32_t i = 0; i < J; ++i) {
        const double* row = part_row(part, begin + i);
        const double y = row[shape.response];
        const auto k = static_cast<size_t>(spec->nest_of_alternative[i] - 1);
        const double part_i = utility(row) / lambda[k] + (lambda[k] - 1) * choice_log(sums[k]);
        // Kind 3 weights each row by its response; the other kinds take the row whose response is
        // exactly 1.
        if (ctx->choice_kind == 3) {
          contribution += y * part_i;
        } else if (y == 1) {
          contribution = part_i;
        }
      }
      contribution -= log_d;
      if (ctx->choice_kind == 3) contribution *= ch_post_set_multiplier(ctx, part_row(part, begin)[0]);
      total += contribution;
    }
  }
  spec->log_value = total;
  // The bad total stays in log_value; likelihood_and_priors replaces it with MissingValue on this
  // return.
  return is_missing(total) || std::isnan(total) ? -1 : 0;
}

double ch_post_coef_prior_logpdf(ChoiceRunContext* ctx, const double* b) {
  const ChoiceModelSpec* spec = spec_of(ctx);
  // The free lambdas sit behind the coefficients and have a prior of their own, so they are taken
  // off the count.
  int32_t a = spec->parameter_counts[1] - spec->free_lambda_count;
  if (spec->model_type == 3) a -= spec->parameter_counts[2];
  if (a <= 0) return 0;
  switch (spec->prior_type) {
    case 1: {
      const double t = spec->common_precision;
      // For one coefficient b = 2 with precision 1 this is -(0.919 + 2) = -2.919.
      return -(a * (kHalfLog2Pi - 0.5 * std::log(t)) + 0.5 * t * vec_dot(b, b, a));
    }
    case 2:
    case 5: {
      const double* t = spec->prior_precisions;
      // Type 5 is type 2 with prior means; without them the centre is 0.
      const double* mu = spec->prior_type == 5 ? spec->prior_means : nullptr;
      double quad = 0, log_t = 0;
      for (int32_t i = 0; i < a; ++i) {
        const double d = mu ? b[i] - mu[i] : b[i];
        quad += t[i] * d * d;
        log_t += std::log(t[i]);
      }
      return -(0.5 * (quad - log_t) + a * kHalfLog2Pi);
    }
    case 3:
    case 4: {
      const auto* L = spec->prior_cholesky;
      double* z = spec->prior_work;
      for (int32_t i = 0; i < a; ++i) z[i] = spec->prior_type == 4 ? b[i] - spec->prior_means[i] : b[i];
      // The solve overwrites z with L^-1 z, so its squared length is the quadratic form in the
      // inverse covariance. The shared prior_work is lost on each call.
      pk_forward_solve(a, L, z);
      double log_diag = 0;
      for (int32_t i = 0; i < a; ++i) {
        const double l = L[static_cast<int64_t>(i) * (i + 1) / 2 + i];
        // L factors the covariance, not the precision, so this sum is the log determinant of the
        // covariance and lowers the density.
        log_diag += std::log(l * l);
      }
      return -(a * kHalfLog2Pi + 0.5 * vec_dot(z, z, a) + 0.5 * log_diag);
    }
    default:
      return 0;
  }
}

// The density is flat at p on (0, 1) and falls exponentially from 1 up to 5, joining at p. With
// the default 0.8 the rate is 0.8 / 0.2 = 4, so a lambda of 1.5 scores log 0.8 - 2, about -2.22.
// Other values add kLogLikOverflow, as does anything from 1 upward when p is 1, where the rate
// would divide by zero.
double ch_post_lambda_logprior(const ChoiceModelSpec* spec, const double* parameters) {
  const double p = spec->lambda_prior_a == 0 ? 0.8 : spec->lambda_prior_a;
  const int32_t first = spec->design_width - 1;
  double sum = 0;
  for (int32_t i = 0; i < spec->free_lambda_count; ++i) {
    const double l = parameters[first + i];
    if (l > 0 && l < 1)
      sum += std::log(p);
    else if (l >= 1 && l < 5 && p != 1)
      sum += std::log(p) - (l - 1) * p / (1 - p);
    else
      sum += kLogLikOverflow;
  }
  return sum;
}

// The third argument is a standard deviation, so callers holding a variance take its root first.
double ch_post_normal_logpdf(double x, double mean, double sd) {
  const double z = (x - mean) / sd;
  if (std::fabs(z) > kNormalGuard) return missing_value();
  return -0.5 * z * z - kHalfLog2Pi - std::log(sd);
}

namespace {

// Likelihood and the coefficient and lambda priors of the parameters (made the current ones).
double likelihood_and_priors(double* parameters, ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  // The vector stays current after the return, so it must outlive later readers of the spec.
  spec->current_parameters = parameters;
  if (spec->model_type == 1) {
    if (ch_post_logit_loglik(ctx) != 0) spec->log_value = missing_value();
  } else if (spec->model_type == 2) {
    if (ch_post_nested_logit_loglik(ctx) != 0) spec->log_value = missing_value();
  }
  // The slot just behind the parameters receives the log likelihood, so the array needs at least
  // one double more than the parameter count.
  parameters[spec->parameter_counts[0]] = spec->log_value;
  double sum = 0;
  // Under RESTRICT bounds the prior belongs to the bounded coefficients, which the logit
  // likelihood has just refreshed.
  const double* coefficients = spec->model_type == 1 && has_bounds(ctx) ? spec->bounded_parameters : parameters;
  if (spec->coeff_prior_kind >= 1) sum += ch_post_coef_prior_logpdf(ctx, coefficients);
  if (spec->model_type == 2) sum += ch_post_lambda_logprior(spec, parameters);
  return sum;
}

// The random coefficients' normal densities and the inverse Wishart density of their covariance.
double random_terms(double* parameters, ChoiceRunContext* ctx, const ChoiceSamplerWork* work) {
  const ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRandomEffects* re = random_of(ctx);
  if (!re || !work || re->q <= 0) return 0;
  const int32_t q = re->q;
  // The work array holds two packed factors and then 2q doubles. For q = 2 the factors start at 0
  // and 3, and the last part covers 6 to 9.
  const int32_t packed = q * (q + 1) / 2;
  const double* subjects = parameters + subject_offset(spec);
  const double* means = parameters + spec->parameter_counts[1];
  double* centred = work->work + 2 * packed;
  double sum = 0;
  for (int32_t s = 0; s < re->subject_count; ++s) {
    const double* b = subjects + static_cast<int64_t>(s) * q;
    for (int32_t j = 0; j < q; ++j) {
      double m = 0;
      if (work->covariates) {
        const double* z = work->covariates + static_cast<int64_t>(s) * work->covariate_count;
        // The means are stored covariate by covariate, q at a time: with q = 2, the second
        // covariate's effect on the first coefficient is means[2].
        for (int32_t k = 0; k < work->covariate_count; ++k) m += z[k] * means[k * q + j];
      } else if (re->mean_columns > 0) {
        m = means[j];
      }
      centred[j] = b[j] - m;
    }
    sum += mvn_log_density(centred, work->mean, work->covariance, q);
  }
  // Degrees of freedom q + 1 + nu make the numerics' inverse Wishart the IW(nu, S) density of
  // MCMCpack::diwish.
  PackedCholesky scale{q, 0, work->prior_scale, work->work, 0, 0};
  PackedCholesky variate{q, 0, work->covariance, work->work + packed, 0, 0};
  WishartDensityArgs args{};
  args.degrees_of_freedom = q + 1 + work->prior_df;
  args.type = kInverseWishartType;
  args.scale = &scale;
  args.variate = &variate;
  // The 2q doubles behind the two factors, free again now that the subjects are summed.
  args.work = work->work + 2 * packed;
  std::fill(args.work, args.work + 2 * q, 0.0);
  // Evaluation stops at the first step that reports failure, and the sum then takes MissingValue.
  if (pk_logdet(&scale) != 0 || wishart_log_norm(&args) != 0 || wishart_log_density(&args) != 0)
    return sum + missing_value();
  return sum + args.result;
}

}  // namespace

double ch_post_log_posterior(double* parameters, ChoiceRunContext* ctx, const ChoiceSamplerWork* random) {
  double sum = likelihood_and_priors(parameters, ctx);
  // Without logpost_evaluated the random terms are left out even when RANDOM is in use.
  if (ctx->random_statements > 0 && ctx->logpost_evaluated) sum += random_terms(parameters, ctx, random);
  return spec_of(ctx)->log_value + sum;
}

double ch_post_fixed_log_posterior(double* parameters, ChoiceRunContext* ctx) {
  // The null work record makes random_terms return 0; the logit likelihood still uses the
  // subjects' coefficients.
  return ch_post_log_posterior(parameters, ctx, nullptr);
}

double ch_post_host_log_posterior(double* parameters, ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const int32_t all = spec->parameter_counts[0];
  // The values are copied into the spec's own array because the nested likelihood uses the space
  // behind the current parameters as scratch. The log likelihood is then written back to the
  // caller's array.
  if (spec->current_parameters && spec->current_parameters != parameters)
    std::copy(parameters, parameters + all, spec->current_parameters);
  double* own = spec->current_parameters ? spec->current_parameters : parameters;
  double sum = likelihood_and_priors(own, ctx);
  parameters[all] = spec->log_value;
  const ChoiceRandomEffects* re = random_of(ctx);
  if (ctx->random_statements > 0 && re && re->q > 0 && (re->cov_type == COV_VC || re->cov_type == COV_UN)) {
    const int32_t q = re->q;
    const double* cov = own + spec->parameter_counts[1] + spec->parameter_counts[3];
    // The unstructured covariance is packed, so variance 2 is at index 5; the variance-components
    // form lists the variances directly.
    auto variance = [&](int32_t j) { return re->cov_type == COV_UN ? cov[j * (j + 1) / 2 + j] : cov[j]; };
    const double* subjects = own + subject_offset(spec);
    // Each coefficient is scored as an independent normal around 0, so the off-diagonal
    // covariances of the unstructured form do not enter.
    for (int32_t s = 0; s < re->subject_count; ++s)
      for (int32_t j = 0; j < q; ++j)
        sum += ch_post_normal_logpdf(subjects[static_cast<int64_t>(s) * q + j], 0, std::sqrt(variance(j)));
    for (int32_t j = 0; j < q; ++j) {
      const double v = variance(j);
      // Log density of the inverse gamma with shape and scale 0.01: the factor on log(v) is the
      // shape plus 1, and kIgConstant is subtracted because 0.01 log 0.01 is negative.
      sum += -1.01 * std::log(v) - kIgConstant - num_lgamma(0.01) - 0.01 / v;
    }
  }
  return spec->log_value + sum;
}

// Sums the log derivatives of the map from free to bounded values, to be taken at the free values.
// Parameters without bounds have slope 1 and add nothing.
double ch_smp_bounded_log_jacobian(const ChoiceRunContext* ctx, const double* free_values) {
  if (!has_bounds(ctx)) return 0;
  const auto* t = ctx->restrict_table;
  double sum = 0;
  for (int32_t i = 0; i < t->slot_count; ++i) {
    const RestrictRecord* r = t->slots[i];
    // The first record of a pair carries both limits, so the second is skipped to avoid counting
    // the parameter twice.
    if (!r || r->pair_second || r->nonzero_count == 0 || !r->parameter_indices) continue;
    if (r->nonzero_count == 1) {
      // The absolute value uses the symmetry of the logistic slope and keeps the exponential at
      // most 1. At x = 0 with limits 0 and 4 the result is log 4 - 2 log 2 = 0, a slope of 1.
      const double x = free_values[r->parameter_indices[0]];
      // d/dx of lo + (hi - lo) / (1 + e^-x), and of b -+ e^x.
      sum += r->pair_first ? std::log(r->upper - r->lower) - std::fabs(x) - 2 * std::log1p(std::exp(-std::fabs(x))) : x;
    } else if (r->ordering) {
      // Each ordered value is its predecessor plus e^x, so the Jacobian is triangular; the first
      // value is copied with slope 1, hence the start at 1.
      for (int32_t j = 1; j < r->nonzero_count; ++j) sum += free_values[r->ordering[j]];
    }
  }
  return sum;
}

// Direction 2 maps free values to bounded ones; any other value takes single-parameter bounds back
// to the free scale. A return of -1 means an exponential would overflow, with out only partly
// filled.
int32_t ch_smp_bounded_transform(ChoiceRunContext* ctx, const double* in, double* out, int32_t direction) {
  const auto* t = ctx->restrict_table;
  if (!t || t->inequality_count == 0) return 0;
  const ChoiceModelSpec* spec = spec_of(ctx);
  // Everything is copied first, so parameters that no record touches pass through unchanged.
  std::copy(in, in + spec->parameter_counts[0], out);
  const bool to_bounded = direction == 2;
  auto exp_of = [](double x, double* v) {
    if (x > kExpOverflow) return false;
    *v = x < kExpUnderflow ? 0 : std::exp(x);
    return true;
  };
  // A value on or beyond its bound gets -5 instead of a logarithm of 0 or less. For a lower bound
  // of 1, the value 1 becomes -5, which maps back to about 1.0067.
  auto log_or = [](double x) { return x > 0 ? std::log(x) : -5.0; };
  for (int32_t i = 0; i < t->slot_count; ++i) {
    const RestrictRecord* r = t->slots[i];
    if (!r || r->pair_second || r->nonzero_count == 0 || !r->parameter_indices) continue;
    if (r->nonzero_count == 1) {
      const int32_t k = r->parameter_indices[0];
      const double x = in[k];
      if (r->pair_first) {
        const double lo = r->lower, hi = r->upper;
        if (to_bounded) {
          double e;
          if (!exp_of(-x, &e)) return -1;
          // With limits 0 and 4, a free value of 0 lands at the midpoint 2.
          out[k] = lo + (hi - lo) / (1 + e);
        } else {
          out[k] = hi - x > 0 ? log_or((x - lo) / (hi - x)) : -5.0;
        }
        continue;
      }
      const double b = r->bound_rhs;
      const bool upper = r->bound_relation == 1 || r->bound_relation == 2;
      if (to_bounded) {
        double e;
        if (!exp_of(x, &e)) return -1;
        out[k] = upper ? b - e : b + e;
      } else {
        out[k] = log_or(upper ? b - x : x - b);
      }
    } else if (r->ordering && to_bounded) {
      const int32_t* o = r->ordering;
      out[o[0]] = in[o[0]];
      // The walk must follow the ordering, as each step builds on the bounded value before it.
      // Free values (1, 0, 0) become 1, 2, 3.
      for (int32_t j = 1; j < r->nonzero_count; ++j) {
        double e;
        if (!exp_of(in[o[j]], &e)) return -1;
        out[o[j]] = out[o[j - 1]] + e;
      }
    }
  }
  return 0;
}

}  // namespace zyl
