// The logit sampler's set-up, its fixed-block updates and the driver of its
// phases.
#include "choice/logit_sampler.h"
#include "choice/posterior_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "choice/coeff_prior.h"
#include "choice/iwls_terms.h"
#include "choice/kept_moments.h"
#include "choice/logit_passes.h"
#include "records/kestran_model_spec.h"
#include "choice/param_names.h"
#include "choice/random_hyper.h"
#include "choice/random_updates.h"
#include "choice/row_partitions.h"
#include "choice/sampler_history.h"
#include "choice/start_values.h"
#include "choice/stages.h"
#include "design/param_names.h"
#include "design/param_setup.h"
#include "host/pool_take.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/chain_driver.h"
#include "sampling/post_dump.h"

namespace zyl {

namespace {

constexpr double kSweepTolerance = 1e-8;
// Compared strictly: at least 101 rejections in a row must precede a forced acceptance.
constexpr double kForcedAfter = 100;

ChoiceModelSpec *spec_of(ChoiceRunContext *ctx) { return ctx->model_spec; }
LogitSamplerWork *work_of(ChoiceRunContext *ctx) { return ctx->sampler_work; }

int32_t degenerate_proposal(ChoiceRunContext *ctx) {
  host_log_line("ERROR: The proposal covariance of the coefficients is not positive definite.");
  return fail_with(ctx, STEP_SETUP_FAILED);
}

bool has_bounds(const ChoiceRunContext *ctx) {
  const auto *t = ctx->restrict_table;
  return ctx->restrict_present && t && t->inequality_count > 0;
}

// The inverse of a packed matrix by sweeping every pivot (tolerance 1e-8).
void invert_by_sweep(double *a, int32_t n, char *mask, double *row) {
  if (n <= 0) return;
  std::fill(mask, mask + n, '0');
  for (int32_t k = 0; k < n; ++k) sweep_pivot(a, k, n, mask, row, kSweepTolerance);
}

// out = S x for a packed symmetric S.
void sym_times(const double *S, const double *x, double *out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    double s = 0;
    // Only the lower triangle is stored, so an entry above the diagonal is read from its mirror:
    // (0, 2) comes from (2, 0). out must not overlap x, which is read again for each row.
    for (int32_t k = 0; k < n; ++k) s += S[i >= k ? pk_offset(i, k) : pk_offset(k, i)] * x[k];
    out[i] = s;
  }
}

// One weighted least squares step at the given vector: the covariance is the inverse of Hessian
// plus prior precision, and the mean is that covariance times the score sums plus precision times
// prior mean. With one coefficient, H = 4, g = 2, prior precision 1 and prior mean 0 give variance
// 0.2 and mean 0.4. Failure returns -1 before mean, cov or logpost is written.
int32_t iwls(ChoiceRunContext *ctx, double *vector, double *mean, double *cov, double *logpost) {
  LogitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  const int32_t n = w->n;
  spec->evaluated_vector = vector;
  const bool binary = ctx->alternatives <= 2;
  PdataPass pass;
  if (ch_run_partition_pass(ctx, &ctx->difference_partition, w->iwls_record_bytes,
               binary ? ch_smp_pass_iwls_sums_binary : ch_smp_pass_iwls_sums, ch_smp_reduce_iwls_sums, &pass) != 0)
    return -1;
  auto *r = static_cast<IwlsPassRecord *>(pass.result());
  if (r->failure) return -1;
  const double *H = ch_smp_iwls_hessian(r);
  const double *g = ch_smp_iwls_score(r);
  *logpost = r->loglik;
  for (int64_t k = 0; k < pk_length(n); ++k) cov[k] = H[k] + w->prior_precision[k];
  sym_times(w->prior_precision, w->prior_mean, w->z, n);
  for (int32_t i = 0; i < n; ++i) w->z[i] += g[i];
  // H and g point into the pass's record, so what is needed from them is copied out before the
  // pass ends.
  pass.end();
  invert_by_sweep(cov, n, w->pivot_mask, w->sweep_row);
  sym_times(cov, w->z, mean, n);
  *logpost += ch_post_coef_prior_logpdf(ctx, vector);
  return 0;
}

void accept_or_reject(LogitSamplerWork *w, double a, double *current, double *candidate, bool *accepted) {
  // Breaks a long stall, but only towards a higher log posterior; a candidate marked -HUGE_VAL can
  // never be forced through.
  if (w->consecutive_rejections > kForcedAfter && w->candidate_logpost > w->current_logpost) a = 1;
  w->last_accept = a;
  // Drawn even when a is 0 or 1, so each update takes one uniform from the stream whatever the
  // outcome. The strict comparison below never accepts a = 0.
  const double u = rv_uniform(w->main_stream);
  *accepted = a > u;
  if (*accepted) {
    std::copy(candidate, candidate + w->n, current);
    w->current_logpost = w->candidate_logpost;
    w->consecutive_rejections = 0;
  } else {
    std::copy(current, current + w->n, candidate);
    // The run of rejections decides forcing and refactoring; the phase total feeds the acceptance
    // rate and is cleared at each phase start.
    w->consecutive_rejections += 1;
    w->phase_rejections += 1;
  }
}

}  // namespace

double ch_smp_accept_probability(double l) {
  // Must come first: comparisons with NaN are false, and std::min(1.0, NaN) returns 1, which would
  // accept the candidate.
  if (std::isnan(l)) return 0;
  if (l > kExpOverflow) return 1;
  if (l < kExpUnderflow) return 0;
  return std::min(1.0, std::exp(l));
}

int32_t ch_smp_iwls_current(ChoiceRunContext *ctx, double *vector) {
  LogitSamplerWork *w = work_of(ctx);
  return iwls(ctx, vector, w->current_mean, w->current_cov, &w->current_logpost);
}

// A failed evaluation leaves the candidate slots with their earlier contents, so the caller has to
// overwrite candidate_logpost itself.
int32_t ch_smp_iwls_candidate(ChoiceRunContext *ctx, double *vector) {
  LogitSamplerWork *w = work_of(ctx);
  return iwls(ctx, vector, w->candidate_mean, w->candidate_cov, &w->candidate_logpost);
}

int32_t ch_smp_fixed_logpost(ChoiceRunContext *ctx, double *vector, double *logpost) {
  LogitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  // The workers read bounded_parameters, so the transform has to precede the pass.
  if (has_bounds(ctx) && ch_smp_bounded_transform(ctx, vector, spec->bounded_parameters, 2) != 0) return -1;
  spec->evaluated_vector = vector;
  PdataPass pass;
  if (ch_run_partition_pass(ctx, &ctx->choice_partition, w->loglik_record_bytes, ch_smp_pass_partition_loglik, ch_smp_reduce_loglik,
               &pass) != 0)
    return -1;
  auto *r = static_cast<LoglikPassRecord *>(pass.result());
  if (r->failure) return -1;
  const double loglik = r->loglik;
  pass.end();
  if (!has_bounds(ctx)) {
    *logpost = loglik + ch_post_coef_prior_logpdf(ctx, vector);
    return 0;
  }
  // The walk moves the free values: the prior is the bounded coefficients', and the Jacobian of
  // the transform makes the bounded values follow the truncated posterior.
  *logpost = loglik + ch_post_coef_prior_logpdf(ctx, spec->bounded_parameters) +
             ch_smp_bounded_log_jacobian(ctx, vector);
  return 0;
}

// One Metropolis-Hastings update with a normal proposal built from the score and Hessian sums at
// the current point. Because the proposal differs between the two points, the densities of both
// directions enter the ratio.
int32_t ch_smp_fixed_gamerman(ChoiceRunContext *ctx, double *current, double *candidate, double t) {
  LogitSamplerWork *w = work_of(ctx);
  const int32_t n = w->n;
  // A proposal that cannot be factored could only ever be rejected (or forced through).
  if (t == 1 || ctx->random_statements > 0) {
    // With random coefficients the subjects' values move between fixed updates, so the log
    // posterior and proposal stored for the current point are stale and are evaluated again.
    if (ch_smp_iwls_current(ctx, current) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
    if (!ch_pk_factor_rows(w->current_cov, w->factor, n)) return degenerate_proposal(ctx);
  } else if (w->consecutive_rejections == 0) {
    // Otherwise the current slots stay valid, and the factor changes only after an acceptance has
    // swapped them; after a rejection w->factor is still the right one.
    if (!ch_pk_factor_rows(w->current_cov, w->factor, n)) return degenerate_proposal(ctx);
  }
  ch_smp_normal_draw(w->current_mean, w->factor, w->main_stream, w->z, w->candidate, n);
  std::copy(w->candidate, w->candidate + n, candidate);
  double a = 0;
  if (ch_smp_iwls_candidate(ctx, candidate) == 0) {
    // The forward density from the current factor, the reverse one from the
    // candidate's.
    const double f = ch_smp_proposal_log_density(w->candidate, w->current_mean, w->factor, w->centred, n);
    double *reverse = w->reverse_factor;
    if (ch_pk_factor_rows(w->candidate_cov, reverse, n)) {
      const double g = ch_smp_proposal_log_density(current, w->candidate_mean, reverse, w->centred, n);
      // The log ratio weighs both directions: a log posterior change of -1 with f = -2 and g =
      // -1.5 gives -0.5 and a probability of 0.607. A missing density leaves a at 0.
      if (!is_missing(f) && !is_missing(g))
        a = ch_smp_accept_probability((w->candidate_logpost - w->current_logpost) - f + g);
    } else {
      w->candidate_logpost = -HUGE_VAL;  // no reverse proposal: a failed candidate, never forced
    }
  } else {
    w->candidate_logpost = -HUGE_VAL;
  }
  bool accepted = false;
  accept_or_reject(w, a, current, candidate, &accepted);
  if (accepted) {
    // The candidate's mean and covariance become the current ones by exchanging pointers, so
    // without random coefficients the next update need not evaluate this point again.
    std::swap(w->current_mean, w->candidate_mean);
    std::swap(w->current_cov, w->candidate_cov);
  }
  return 0;
}

// Proposes a normal step around the current vector. The step is symmetric, so the acceptance ratio
// needs only the difference of log posteriors.
int32_t ch_smp_fixed_random_walk(ChoiceRunContext *ctx, double *current, double *candidate, double t) {
  LogitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  const int32_t n = w->n;
  // Factored anew on each call because the scaling below overwrites the factor in place.
  if (!ch_pk_factor_rows(spec->proposal_covariance, w->factor, n)) return degenerate_proposal(ctx);
  // Scaling the factor by c scales the covariance by c squared: scale 2.93 with n = 4 gives c =
  // 1.465. n must be positive, which one_iteration checks.
  const double c = ctx->current_scale / std::sqrt(static_cast<double>(n));
  for (int64_t k = 0; k < pk_length(n); ++k) w->factor[k] *= c;
  if (t == 1 || ctx->random_statements > 0)
    if (ch_smp_fixed_logpost(ctx, current, &w->current_logpost) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  ch_smp_normal_draw(current, w->factor, w->main_stream, w->z, w->candidate, n);
  std::copy(w->candidate, w->candidate + n, candidate);
  double a = 0;
  if (ch_smp_fixed_logpost(ctx, candidate, &w->candidate_logpost) == 0)
    a = ch_smp_accept_probability(w->candidate_logpost - w->current_logpost);
  else
    w->candidate_logpost = -HUGE_VAL;
  bool accepted = false;
  accept_or_reject(w, a, current, candidate, &accepted);
  return 0;
}

int32_t ch_smp_logit_setup(ChoiceRunContext *ctx) {
  ChoiceModelSpec *spec = spec_of(ctx);
  MemoryPool *pool = ctx->group_pool;
  const int32_t *counts = spec->parameter_counts;
  const int32_t n = counts[1] - counts[2] - spec->free_lambda_count;
  const int32_t J = std::max(ctx->alternatives, 2);
  // A record of an earlier group went with that group's pool: a refusal here must not release it.
  ctx->sampler_work = nullptr;
  auto *w = pool_take<LogitSamplerWork>(pool, 1);
  if (!w) return fail_with(ctx, STEP_NO_MEMORY);
  ctx->sampler_work = w;
  w->n = n;
  w->total = counts[0];
  const int64_t P = pk_length(n);
  const int32_t D = std::max({J - 1, n, 1});
  // Five packed matrices, six vectors of n, the full parameter copy and the sweep row share one
  // block, so this sum must match the offsets below: n = 3, total = 10 and J = 4 need 30 + 18 + 10
  // + 3 = 61 doubles.
  double *block = pool_take<double>(pool, 5 * P + 6 * static_cast<int64_t>(n) + w->total + D);
  w->pivot_mask = pool_take<char>(pool, D);
  if (!block || !w->pivot_mask) return fail_with(ctx, STEP_NO_MEMORY);
  w->prior_precision = block;
  w->current_cov = block + P;
  w->candidate_cov = block + 2 * P;
  w->factor = block + 3 * P;
  w->reverse_factor = block + 4 * P;
  w->current_mean = block + 5 * P;
  w->candidate_mean = w->current_mean + n;
  w->prior_mean = w->candidate_mean + n;
  w->z = w->prior_mean + n;
  w->candidate = w->z + n;
  w->centred = w->candidate + n;
  w->save = w->centred + n;
  w->sweep_row = w->save + w->total;
  ch_par_prior_precision(spec, n, w->prior_precision, w->prior_mean, w->pivot_mask, w->sweep_row);

  // Streams: the choice stream seeds the main stream and one stream per thread,
  // in that order.
  SamplerStreams streams;
  const int32_t status = ch_rng_open_sampler_streams(pool, ctx->seed, ctx->nthreads, &streams);
  // Stored before the status is tested, so the release after a failed set-up can still find the
  // choice stream.
  w->choice_stream = streams.choice;
  w->main_stream = streams.main;
  w->thread_streams = streams.per_thread;
  w->thread_count = streams.thread_count;
  if (status != 0) return fail_with(ctx, status);

  ctx->current_scale = ctx->initial_scale > 0 ? ctx->initial_scale : 2.93;
  // A covariance already in the spec is kept; the identity is only the fallback.
  if (!spec->proposal_covariance) {
    spec->proposal_covariance = pool_take<double>(pool, P);
    if (!spec->proposal_covariance) return fail_with(ctx, STEP_NO_MEMORY);
    pk_identity(spec->proposal_covariance, n);
  }
  if (ctx->random_statements > 0 && ctx->random_effects && ch_smp_random_setup(ctx, w) != 0)
    return fail_with(ctx, STEP_NO_MEMORY);
  w->iwls_record_bytes = ch_smp_iwls_record_bytes(n, J);
  w->loglik_record_bytes = ch_smp_loglik_record_bytes(J);
  return 0;
}

void ch_smp_logit_release(ChoiceRunContext *ctx) {
  LogitSamplerWork *w = work_of(ctx);
  // A null record or a stream already destroyed ends here, so a second call does nothing.
  if (!w || !w->choice_stream) return;
  ch_rng_destroy(w->choice_stream);
  w->choice_stream = nullptr;
}

namespace {

// Writes one value and moves the caller's cursor, so the order of calls is the column order. At
// the end of the list it does nothing.
void put(OutputColumn *&c, double v) {
  if (!c) return;
  if (c->ops && c->ops->set_value) c->ops->set_value(c, &v, 1);
  c = c->next;
}

int32_t one_iteration(ChoiceRunContext *ctx, double t) {
  LogitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  double *current = spec->current_parameters;
  // save doubles as the candidate vector. It needs the whole parameter vector because the fixed
  // update replaces only its first n values, while the pass also reads the subjects' coefficients
  // behind them.
  std::copy(current, current + w->total, w->save);
  if (w->n > 0) {
    const int32_t r = ctx->algorithm == 2 ? ch_smp_fixed_random_walk(ctx, current, w->save, t)
                                          : ch_smp_fixed_gamerman(ctx, current, w->save, t);
    if (r != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  }
  return ch_smp_random_iteration(ctx, ctx->algorithm == 2);
}

}  // namespace

int32_t ch_smp_random_subjects(ChoiceRunContext *ctx, bool random_walk) {
  if (work_of(ctx)->q <= 0) return 0;
  const int32_t r = random_walk ? ch_smp_random_random_walk(ctx) : ch_smp_random_gamerman(ctx);
  return r != 0 ? fail_with(ctx, STEP_SETUP_FAILED) : 0;
}

int32_t ch_smp_random_hyperparameters(ChoiceRunContext *ctx) {
  if (work_of(ctx)->q <= 0) return 0;
  if (ch_smp_random_hyper_step(ctx, work_of(ctx), spec_of(ctx)->current_parameters) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  return 0;
}

// Subjects first, then the hyperparameters, which are drawn given the parameter vector as the
// first step left it; a failed first step skips the second.
int32_t ch_smp_random_iteration(ChoiceRunContext *ctx, bool random_walk) {
  if (int32_t r = ch_smp_random_subjects(ctx, random_walk)) return r;
  return ch_smp_random_hyperparameters(ctx);
}

int32_t ch_smp_run_logit(ChoiceRunContext *ctx) {
  // A nonzero hook result replaces the whole run, with kChoiceStageSkip reported as success.
  if (int32_t r = ch_stage_hook_result("smp_run_logit", ctx, ctx->group_counter)) return r == kChoiceStageSkip ? 0 : r;
  ChoiceModelSpec *spec = spec_of(ctx);
  if (int32_t r = ch_smp_logit_setup(ctx)) {
    ch_smp_logit_release(ctx);
    return r;
  }
  // Destroys the stream on every return from here on; a failed set-up is released by hand above
  // because the guard does not exist yet.
  struct Release {
    ChoiceRunContext *ctx;
    ~Release() { ch_smp_logit_release(ctx); }
  } release{ctx};
  LogitSamplerWork *w = work_of(ctx);
  const int32_t total = w->total;
  DicRecord *dic = ctx->dic_record;
  if (dic) {
    spec->dic_sums = pool_take<double>(ctx->group_pool, total);
    if (!spec->dic_sums) return fail_with(ctx, STEP_NO_MEMORY);
    dic->loglik_sum = dic->d_mean = dic->pd = dic->dic = 0;
  }
  // Gamerman's proposal is made of the log likelihood's gradient and Hessian at the current point
  // (the first iteration makes it again): a start where they cannot be evaluated is no start.
  if (w->n > 0 && ctx->algorithm != 2 && ch_smp_iwls_current(ctx, spec->current_parameters) != 0)
    return ch_smp_start_not_evaluable(ctx, "gradient and Hessian of the log likelihood");
  ch_smp_history_open(ctx);
  if (ctx->ntu > 0 && ctx->algorithm == 2)
    if (ch_smp_tune(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);

  auto *table = ctx->post_sample;
  const bool dump = smp_post_dump_requested();
  KeptMoments moments;
  const int32_t thin = std::max(ctx->thin, 1);
  double *current = spec->current_parameters;
  double *bounded = spec->bounded_parameters;
  const bool bounds = has_bounds(ctx);
  ctx->kept_draws = 0;
  ChainPlan plan{kGroupKestran, ctx->nbi, ctx->nmc, thin};
  // A failed iteration has raised its code already; a failed store raises it here.
  const ChainOutcome chain = chain_run(
      plan, [&](int64_t it, bool) { return one_iteration(ctx, static_cast<double>(it)); },
      [&](double iteration) -> int32_t {
        // Rows and moments hold the bounded values when there are bounds, while the chain itself
        // keeps moving the free ones.
        const double *stored = current;
        if (bounds) {
          if (ch_smp_bounded_transform(ctx, current, bounded, 2) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
          stored = bounded;
        }
        // Columns are filled in list order: iteration, parameters, then the log likelihood and log
        // posterior when asked for. Without a table the cursor is null and put does nothing.
        OutputColumn *c = table ? table->first_column : nullptr;
        put(c, iteration);
        for (int32_t i = 0; i < total; ++i) put(c, stored[i]);
        if (dic || ctx->store_loglike) {
          ctx->logpost_evaluated = 1;
          // The call leaves the log likelihood in current[total], read just below, so the vector
          // needs room for total + 1 values.
          spec->log_value = ch_post_log_posterior(current, ctx, &w->random);
          if (dic) {
            dic->loglik_sum += current[total];
            for (int32_t i = 0; i < total; ++i) spec->dic_sums[i] += current[i];
          }
          if (ctx->store_loglike) {
            put(c, current[total]);
            put(c, spec->log_value);
          }
        }
        // Only a draw whose row did not fail to commit enters moments and kept_draws.
        if (table && table->ops && table->ops->commit_row(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
        if (dump) moments.add(stored, total);
        ctx->kept_draws += 1;
        return 0;
      },
      [&](ChainPhase, int64_t) {
        // Cleared per phase so that burn-in rejections do not count in the sampling phase's rates;
        // the run of consecutive rejections carries over.
        w->phase_rejections = 0;
        if (w->q > 0) std::fill(w->subject_rejections, w->subject_rejections + w->subjects, 0.0);
      },
      [&](ChainPhase phase, int64_t length) {
        // An empty phase has no rate, and its length would be a zero divisor below.
        if (length < 1) return;
        ctx->fixed_accept_rate = 1 - w->phase_rejections / length;
        for (int64_t g = 0; g < w->subjects; ++g) ctx->subject_accept_rates[g] = 1 - w->subject_rejections[g] / length;
        ch_smp_history_row(ctx, phase == ChainPhase::kBurnIn ? 2 : 3);
      });
  if (chain.code != 0) return ctx->max_return_code;
  if (dic) {
    // The sums are handed over undivided, together with the number of draws, once the chain is
    // complete.
    dic->parameter_sums = spec->dic_sums;
    dic->parameters = current;
    dic->kept_draws = static_cast<int32_t>(ctx->kept_draws);
    dic->parameter_count = total;
    ch_post_compute_dic(dic, ctx, &w->random);
  }
  // Reached only after a chain without failure, so a failed run does not finish the table.
  if (table && table->ops && table->ops->finish && table->ops->finish(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (dump) {
    moments.log(spec->parameter_names, total);
    host_log_line("POST: acceptance rate %.4f, kept draws %lld", ctx->fixed_accept_rate,
                  static_cast<long long>(ctx->kept_draws));
  }
  return 0;
}

}  // namespace zyl
