// The probit sampler's set-up, its Gibbs iteration and the driver of its
// phases.
#include "choice/probit_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "choice/coeff_prior.h"
#include "choice/iwls_terms.h"
#include "choice/kept_moments.h"
#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/random_hyper.h"
#include "choice/random_updates.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "choice/wishart.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/chain_driver.h"
#include "sampling/post_dump.h"

namespace zyl {

namespace {

// Pivot tolerance passed to the sweeps in this file. A pivot the sweep refuses leaves its mask
// entry unset, which invert reports as a matrix that is not positive definite.
constexpr double kSweepTolerance = 1e-8;
// Latent values beyond this many doubles (1 GiB) are refused rather than
// attempted: the count comes from input weights that may each be near 2^31,
// and every unit is drawn in every iteration.
constexpr int64_t kLatentLimit = int64_t{1} << 27;

ChoiceModelSpec *spec_of(ChoiceRunContext *ctx) { return ctx->model_spec; }
ProbitSamplerWork *work_of(ChoiceRunContext *ctx) { return ctx->probit_work; }

// Sweeps every pivot; false when one is skipped (not positive definite).
[[nodiscard]] bool invert(double *a, int32_t n, char *mask, double *row) {
  // The sweep works in place on the packed triangle, and once all n pivots are swept the array
  // holds the inverse. After a false return it is only partly swept, so callers must discard it. A
  // caller that still needs the original, as sigma_inverse does, passes a copy.
  std::fill(mask, mask + n, '0');
  for (int32_t k = 0; k < n; ++k) {
    sweep_pivot(a, k, n, mask, row, kSweepTolerance);
    if (mask[k] != '1') return false;
  }
  return true;
}

// One pass; 0 leaves the merged record in pass->result() for the caller to read before the pass
// ends.
int32_t run_pass(ChoiceRunContext *ctx, void *holder, int64_t bytes, PassWorkerFn worker, PassReduceFn reduce,
                 PdataPass *pass) {
  if (ch_run_partition_pass(ctx, holder, bytes, worker, reduce, pass) != 0) return -1;
  const auto *sums = static_cast<const ProbitSumsRecord *>(pass->result());
  // A missing merged record counts as success here, so callers that go on to read sums also test
  // merged_of for null.
  return sums && sums->failure ? -1 : 0;
}

// A pass whose merged record holds only the failure flag.
int32_t run_pass_and_end(ChoiceRunContext *ctx, void *holder, int64_t bytes, PassWorkerFn worker,
                         PassReduceFn reduce) {
  // The pass is local, so its merged record is out of the caller's reach on return; use run_pass
  // when sums are needed.
  PdataPass pass;
  return run_pass(ctx, holder, bytes, worker, reduce, &pass);
}

ProbitSumsRecord *merged_of(PdataPass *pass) {
  return static_cast<ProbitSumsRecord *>(pass->result());
}

double *sums_of(ProbitSumsRecord *r) {
  // The sums start directly after the record header, at the same place where the pass workers and
  // reducers put their payload.
  return reinterpret_cast<double *>(reinterpret_cast<char *>(r) + sizeof(ProbitSumsRecord));
}

// False when Sigma is not positive definite.
[[nodiscard]] bool sigma_inverse(ProbitSamplerWork *w, double *packed_scratch) {
  const int32_t m = w->m;
  // The sweep overwrites its input, and sigma itself is still needed, so a packed copy is
  // inverted.
  std::copy(w->sigma, w->sigma + pk_length(m), packed_scratch);
  if (!invert(packed_scratch, m, w->mask, w->row)) return false;
  // Both triangles are filled because the pass workers take dot products over whole rows of the
  // dense inverse.
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j)
      w->sigma_inverse[i * m + j] = w->sigma_inverse[j * m + i] = packed_scratch[pk_offset(i, j)];
  return true;
}

// beta | latent, Sigma: V = (P + A0^-1)^-1, mean V (s + A0^-1 b0).
int32_t draw_coefficients(ProbitSamplerWork *w, ProbitSumsRecord *sums, double *theta) {
  const int32_t k = w->k;
  const double *P = sums_of(sums), *s = P + pk_length(k);
  double *V = w->beta_cov;
  // P is the data's precision, summed over the units; adding the prior precision gives the
  // posterior precision, which is then inverted in place into the covariance V.
  for (int64_t i = 0; i < pk_length(k); ++i) V[i] = P[i] + w->prior_precision[i];
  if (!invert(V, k, w->mask, w->row)) return -1;
  for (int32_t i = 0; i < k; ++i) {
    double t = s[i];
    for (int32_t j = 0; j < k; ++j) t += w->prior_precision[i >= j ? pk_offset(i, j) : pk_offset(j, i)] * w->prior_mean[j];
    // z first holds the right-hand side s + A0^-1 b0. The mean must be finished from it before the
    // same array is refilled with normal deviates below.
    w->z[i] = t;
  }
  for (int32_t i = 0; i < k; ++i) {
    double t = 0;
    for (int32_t j = 0; j < k; ++j) t += V[i >= j ? pk_offset(i, j) : pk_offset(j, i)] * w->z[j];
    w->beta_mean[i] = t;
  }
  // With V = L L' and L lower triangular, mean + L z has covariance V; hence the inner sum of the
  // draw stops at j = i.
  if (!ch_pk_factor_rows(V, w->beta_factor, k)) return -1;
  for (int32_t i = 0; i < k; ++i) w->z[i] = rv_normal(w->main_stream);
  for (int32_t i = 0; i < k; ++i) {
    double t = w->beta_mean[i];
    for (int32_t j = 0; j <= i; ++j) t += w->beta_factor[pk_offset(i, j)] * w->z[j];
    theta[i] = t;
  }
  return 0;
}

// Sigma | latent, beta: inverse Wishart (full) or inverse gammas (diagonal).
int32_t draw_covariance(ProbitSamplerWork *w, ProbitSumsRecord *sums, double *theta) {
  const int32_t m = w->m;
  const double *S = sums_of(sums);
  // The covariance parameters follow the k coefficients in theta: m variances when diagonal,
  // otherwise the packed triangle. Both forms are written to w->sigma and theta together, since
  // the next iteration conditions on w->sigma while the output reads theta.
  double *cov = theta + w->k;
  if (w->cov_type == COV_VC) {
    for (int32_t l = 0; l < m; ++l) {
      // Each variance is half its summed squares over a gamma draw of shape (n + nu) / 2. With n =
      // 100, nu = 5, S = 95 and prior scale 5, the shape is 52.5 and the variance is 50 / G, so G
      // = 50 gives 1. Off-diagonal entries keep the zeros of the identity set at set-up.
      const double G = rv_gamma(w->main_stream, (w->set_count + w->nu) / 2);
      const double v = ((S[pk_offset(l, l)] + w->prior_scale[pk_offset(l, l)]) / 2) / G;
      if (!(v > 0) || !std::isfinite(v)) return -1;
      w->sigma[pk_offset(l, l)] = v;
      cov[l] = v;
    }
    return 0;
  }
  double *T = w->sum_work;
  for (int64_t i = 0; i < pk_length(m); ++i) T[i] = S[i] + w->prior_scale[i];
  // The Wishart draw takes the inverse of S + S0 as its scale and n + nu as its degrees of
  // freedom.
  if (!invert(T, m, w->mask, w->row)) return -1;
  if (ch_cov_draw_wishart_packed(w->set_count + w->nu, T, m, w->wishart_dense, w->wishart_work, w->choice_stream,
                                 w->sigma) != 0)
    return -1;
  // Until this sweep w->sigma holds a drawn precision matrix; inverting it yields the inverse
  // Wishart draw of Sigma.
  if (!invert(w->sigma, m, w->mask, w->row)) return -1;
  std::copy(w->sigma, w->sigma + pk_length(m), cov);
  return 0;
}

// Writes one value and moves the caller's cursor to the next column. A column without a setter is
// still stepped over, so later values stay aligned, and a null cursor makes the call do nothing.
void put(OutputColumn *&c, double v) {
  if (!c) return;
  if (c->ops && c->ops->set_value) c->ops->set_value(c, &v, 1);
  c = c->next;
}

}  // namespace

int64_t ch_smp_probit_unit_count(const ChoiceRunContext *ctx) {
  int64_t units = ctx->choice_sets;
  if (ctx->choice_kind == 3) {
    if (ctx->set_weights && ctx->set_offsets) {
      const int64_t sets = std::min<int64_t>(ctx->choice_sets, ctx->set_array_length);
      // The offset one past the last set is the total. With offsets 0, 2, 2, 5 for three sets of
      // 2, 0 and 3 units, the count is 5.
      units = sets > 0 ? ctx->set_offsets[sets] : 0;
    } else {
      units = static_cast<int64_t>(ctx->choice_sets) * std::max(ctx->allocation_total, 0);
    }
  }
  const int64_t m = std::max(ctx->alternatives - 1, 1);
  // Dividing the limit by m avoids forming units * m, which could overflow. With m = 3, more than
  // 44739242 units are refused.
  if (units < 0 || units > kLatentLimit / m) return -1;
  return units;
}

int32_t ch_smp_probit_setup(ChoiceRunContext *ctx) {
  ChoiceModelSpec *spec = spec_of(ctx);
  MemoryPool *pool = ctx->group_pool;
  const int32_t *counts = spec->parameter_counts;
  auto *w = pool_take<ProbitSamplerWork>(pool, 1);
  if (!w) return fail_with(ctx, STEP_NO_MEMORY);
  ctx->probit_work = w;
  // At least two alternatives are assumed, so m is at least 1 and there is always a first variance
  // to normalise by.
  w->J = std::max(ctx->alternatives, 2);
  const int32_t m = w->m = w->J - 1;
  // The first counts[1] parameters are the k coefficients followed by the covariance parameters,
  // so taking counts[2] off leaves k.
  w->k = counts[1] - counts[2];
  w->total = counts[0];
  w->cov_type = spec->probit_cov_type == COV_VC ? COV_VC : COV_UN;
  w->units = ch_smp_probit_unit_count(ctx);
  if (w->units < 0) {
    host_log_line("ERROR: The allocation data give too many choice units for the probit sampler.");
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  w->set_count = ctx->choice_kind == 3 ? static_cast<double>(w->units) : ctx->choice_sets;
  const int32_t k = w->k;
  const int32_t D = std::max({m, k, 1});
  const int64_t Pk = pk_length(k), Pm = pk_length(m);
  // One block holds every double array of the work record. The terms must cover the pointers
  // carved from it below, so an array added or resized there has to change this sum too.
  const int64_t doubles = 2 * Pm + static_cast<int64_t>(m) * m + 2 * k + 3 * Pk + D + m * w->units +
                          m + static_cast<int64_t>(m) * std::max(m - 1, 0) + ch_smp_probit_conditionals_work(m) +
                          std::max(Pm, Pk) + static_cast<int64_t>(m) * m + m * (m + 1) + m * m + D;
  double *b = pool_take<double>(pool, doubles);
  w->mask = pool_take<char>(pool, D);
  if (!b || !w->mask) return fail_with(ctx, STEP_NO_MEMORY);
  w->sigma = b;
  w->prior_scale = w->sigma + Pm;
  w->sigma_inverse = w->prior_scale + Pm;
  w->prior_mean = w->sigma_inverse + m * m;
  w->beta_mean = w->prior_mean + k;
  w->prior_precision = w->beta_mean + k;
  w->beta_cov = w->prior_precision + Pk;
  w->beta_factor = w->beta_cov + Pk;
  w->z = w->beta_factor + Pk;
  w->latent = w->z + D;
  w->conditionals.tau = w->latent + m * w->units;
  w->conditionals.weights = w->conditionals.tau + m;
  w->conditional_work = w->conditionals.weights + static_cast<int64_t>(m) * std::max(m - 1, 0);
  w->sum_work = w->conditional_work + ch_smp_probit_conditionals_work(m);
  w->wishart_dense = w->sum_work + std::max(Pm, Pk);
  w->wishart_work = w->wishart_dense + m * m;
  w->row = w->wishart_work + m * (m + 1) + m * m;

  pk_identity(w->sigma, m);
  // Without a positive prior value the degrees of freedom are J + 2, and the prior scale is nu
  // times the identity. For J = 4 that gives nu = 6 and a 3 x 3 scale with 6 on the diagonal.
  w->nu = spec->probit_prior_a > 0 ? spec->probit_prior_a : w->J + 2;
  std::fill(w->prior_scale, w->prior_scale + Pm, 0.0);
  for (int32_t l = 0; l < m; ++l) w->prior_scale[pk_offset(l, l)] = w->nu;
  ch_par_prior_precision(spec, k, w->prior_precision, w->prior_mean, w->mask, w->row);

  // The pass workers index the streams by partition and fail when there is none for theirs, so
  // there must be at least as many streams as choice partitions: 4 threads and 6 partitions ask
  // for 6.
  int32_t threads = std::max(ctx->nthreads, 1);
  if (auto *first = ctx->choice_partition)
    threads = std::max(threads, first->partition_count);
  SamplerStreams streams;
  const int32_t status = ch_rng_open_sampler_streams(pool, ctx->seed, threads, &streams);
  // The streams are stored before the status is tested, because the release finds the choice
  // stream through the work record.
  w->choice_stream = streams.choice;
  w->main_stream = streams.main;
  w->thread_streams = streams.per_thread;
  w->thread_count = streams.thread_count;
  if (status != 0) return fail_with(ctx, status);

  const int32_t J = w->J;
  // Record sizes must match the layouts the pass workers carve from their payload, counted in
  // doubles after the header. For J = 3 the latent record has 9 for the means, differences and
  // choices, 3 for the counts and 1 for the rule bytes: 13 doubles, or 176 bytes.
  const auto record = [](int64_t d) { return static_cast<int64_t>(sizeof(ProbitSumsRecord)) + d * 8; };
  w->latent_record_bytes = record(3 * J + J + J / 8 + 1);
  w->coeff_record_bytes = record(Pk + k + 2 * static_cast<int64_t>(k) * m + 4 * m + 1 + 2 * (m + 1));
  w->cov_record_bytes = record(Pm + 4 * J + J);

  if (ctx->random_statements > 0 && ctx->random_effects) {
    auto *random = pool_take<LogitSamplerWork>(pool, 1);
    if (!random) return fail_with(ctx, STEP_NO_MEMORY);
    // The random-coefficient record borrows the sampler's streams instead of opening its own, so
    // they are set before its set-up runs and the choice stream has a single owner to destroy it.
    random->main_stream = w->main_stream;
    random->thread_streams = w->thread_streams;
    random->thread_count = w->thread_count;
    random->choice_stream = w->choice_stream;
    w->random_work = random;
    // Sigma_b starts at the identity, over the starting values of its block.
    if (ch_smp_random_setup(ctx, random) != 0) return fail_with(ctx, STEP_NO_MEMORY);
    const int64_t q = random->q, Pq = pk_length(q);
    w->random_record_bytes = record(5 * Pq + 6 * q + 2 * q * m + 3 * m + 2 + J + q / 8 + 1);
  }

  // The covariance parameters start at the identity as Sigma does.
  double *theta = spec->current_parameters;
  if (w->cov_type == COV_VC)
    std::fill(theta + k, theta + k + m, 1.0);
  else
    std::copy(w->sigma, w->sigma + Pm, theta + k);
  return 0;
}

// Destroys the choice stream and clears the pointer, so a second call does nothing. The arrays
// were taken from the group's pool and are not freed here.
void ch_smp_probit_release(ChoiceRunContext *ctx) {
  ProbitSamplerWork *w = work_of(ctx);
  if (!w) return;
  w->random_work = nullptr;
  if (!w->choice_stream) return;
  ch_rng_destroy(w->choice_stream);
  w->choice_stream = nullptr;
}

// Draws each block given the newest values of the others: latent utilities, coefficients,
// subjects' coefficients, Sigma, then the hyperparameters. A failure at any step ends the
// iteration with theta possibly half updated.
int32_t ch_smp_probit_gibbs(ChoiceRunContext *ctx, double *theta) {
  ProbitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  // The passes read their parameters through this pointer. Since the draws are written into theta
  // itself, each pass sees the blocks drawn just before it.
  spec->evaluated_vector = theta;
  spec->latent = w->latent;
  // The flag picks between two worker names that lead to the same body; the worker tests the data
  // kind itself.
  const bool allocation = ctx->choice_kind == 3;
  // Sigma changed at the end of the previous iteration, so the conditional weights and variances
  // must be rebuilt before the latent vectors are drawn.
  if (ch_smp_probit_conditionals(w->sigma, w->m, &w->conditionals, w->conditional_work) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  if (run_pass_and_end(ctx, &ctx->choice_partition, w->latent_record_bytes,
                       allocation ? ch_smp_pass_probit_latent : ch_smp_pass_probit_latent_maxdiff, nullptr) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  if (!sigma_inverse(w, w->sum_work)) {
    host_log_line("ERROR: The covariance of the probit utilities is not positive definite.");
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  // Despite the field's name, what it receives is the dense inverse of Sigma.
  spec->probit_cholesky = w->sigma_inverse;
  PdataPass pass;
  if (w->k > 0) {
    if (run_pass(ctx, &ctx->difference_partition, w->coeff_record_bytes,
                 allocation ? ch_smp_pass_probit_coeff_sums : ch_smp_pass_probit_coeff_sums_maxdiff,
                 ch_smp_reduce_probit_coeff, &pass) != 0 ||
        !merged_of(&pass))
      return fail_with(ctx, STEP_SETUP_FAILED);
    const int32_t drawn = draw_coefficients(w, merged_of(&pass), theta);
    // The draw reads the merged sums directly, so the pass may end only after it; the same object
    // then serves the covariance pass.
    pass.end();
    if (drawn != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  }
  // The workers draw the subjects' coefficients straight into theta. Their records have order 0,
  // so the covariance reducer adds no sums and merges just the failure flag.
  if (w->random_work &&
      run_pass_and_end(ctx, &ctx->difference_partition, w->random_record_bytes,
                       allocation ? ch_smp_pass_probit_random_coeffs : ch_smp_pass_probit_random_coeffs_maxdiff,
                       ch_smp_reduce_probit_cov) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  // The residuals are taken about the coefficients and subject effects just drawn, so this pass
  // has to follow both.
  if (run_pass(ctx, &ctx->choice_partition, w->cov_record_bytes,
               allocation ? ch_smp_pass_probit_cov_sums : ch_smp_pass_probit_cov_sums_maxdiff,
               ch_smp_reduce_probit_cov, &pass) != 0 ||
      !merged_of(&pass))
    return fail_with(ctx, STEP_SETUP_FAILED);
  const int32_t drawn = draw_covariance(w, merged_of(&pass), theta);
  pass.end();
  if (drawn != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  // The hyperparameters condition on the subjects' coefficients, so they come after the random
  // pass.
  if (w->random_work && ch_smp_random_hyper_step(ctx, w->random_work, theta) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  return 0;
}

int32_t ch_smp_run_probit(ChoiceRunContext *ctx) {
  if (int32_t r = ch_stage_hook_result("smp_run_probit", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  struct Release {
    ChoiceRunContext *ctx;
    // Declared before the set-up, so the streams are released on every later return, including a
    // failed set-up or chain.
    ~Release() { ch_smp_probit_release(ctx); }
  } release{ctx};
  if (int32_t r = ch_smp_probit_setup(ctx)) return r;
  ProbitSamplerWork *w = work_of(ctx);
  ChoiceModelSpec *spec = spec_of(ctx);
  double *theta = spec->current_parameters;
  const int32_t total = w->total;
  // Random-effect covariances sit after the first counts[1] + counts[3] parameters. With k = 2 and
  // counts[1], counts[3], counts[4] of 5, 2 and 3, Sigma is at 2 to 4 and the random covariances
  // at 7 to 9.
  const int32_t random_cov_first = spec->parameter_counts[1] + spec->parameter_counts[3];
  const int32_t random_cov_end = random_cov_first + spec->parameter_counts[4];
  auto *table = ctx->post_sample;
  const int32_t thin = std::max(ctx->thin, 1);
  const bool dump = smp_post_dump_requested();
  KeptMoments moments;
  std::vector<double> stored(static_cast<size_t>(std::max(total, 1)));
  ctx->kept_draws = 0;
  ChainPlan plan{kGroupKestran, ctx->nbi, ctx->nmc, thin};
  plan.keeps_draws = total > 0;
  const ChainOutcome chain = chain_run(
      plan,
      [&](int64_t, bool) -> int32_t {
        if (total > 0 && ch_smp_probit_gibbs(ctx, theta) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
        return 0;
      },
      [&](double iteration) -> int32_t {
        // Sigma is identified only up to scale: report it relative to sigma11.
        const double s = theta[w->k];
        // Covariances are divided by s and everything else by its root. With s = 4, a coefficient
        // of 3 is reported as 1.5 and a covariance of 2 as 0.5. The scaled values go to stored,
        // leaving theta and so the chain on its own scale.
        const double root = std::sqrt(s);
        OutputColumn *c = table ? table->first_column : nullptr;
        put(c, iteration);
        for (int32_t i = 0; i < total; ++i) {
          const bool covariance =
              (i >= w->k && i < spec->parameter_counts[1]) || (i >= random_cov_first && i < random_cov_end);
          stored[static_cast<size_t>(i)] = covariance ? theta[i] / s : theta[i] / root;
          put(c, stored[static_cast<size_t>(i)]);
        }
        if (dump) moments.add(stored.data(), total);
        if (table && table->ops && table->ops->commit_row(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
        // Counted after the row is committed, so a failed commit leaves the draw out; without a
        // table the draw still counts.
        ctx->kept_draws += 1;
        return 0;
      });
  if (chain.code != 0) return chain.code;
  if (table && table->ops && table->ops->finish && table->ops->finish(table) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (dump) moments.log(spec->parameter_names, total);
  return 0;
}

}  // namespace zyl
