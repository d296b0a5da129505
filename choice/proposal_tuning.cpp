// The tuning phases of the random-walk logit sampler: a Gamerman phase that
// estimates the proposal covariance, then random-walk phases that mix new
// estimates into it and rescale it until the acceptance rate lies in its band.
#include <algorithm>
#include <cmath>

#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/sampler_history.h"
#include "host/pool_take.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_normal.h"

namespace zyl {

namespace {

constexpr double kLogNoneAccepted = -6.214608098422191;  // ln 0.002
constexpr double kLogAllAccepted = -0.2231435513142097;  // ln 0.8
constexpr double kTuningTolerance = 1e-8;

ChoiceModelSpec *spec_of(ChoiceRunContext *ctx) { return ctx->model_spec; }

// The factoring overwrites b->factor row by row, so the source's diagonal is kept apart:
// row_tolerance needs the entries as they stood before the factoring.
void factor_block(TuningBlock *b, const double *source) {
  const int32_t n = b->order;
  std::copy(source, source + pk_length(n), b->factor);
  for (int32_t i = 0; i < n; ++i) b->diagonal[i] = source[pk_offset(i, i)];
}

// The pivot test is relative to the size of the variable: with the tolerance 1e-8 a diagonal of 4
// needs a pivot of at least 4e-8. A zero diagonal would make that bound zero, so the plain
// tolerance stands in.
double row_tolerance(const TuningBlock *b, int32_t i) {
  const double d = std::fabs(b->diagonal[i]);
  return d == 0 ? b->tolerance : b->tolerance * d;
}

// Centres the phase's cross-product sum: S -= s s' / T.
void centre(TuningBlock *b) { pk_rank1_update(b->draw_sum, b->order, -1.0 / b->draws, b->cross_sum); }

}  // namespace

double ch_smp_auto_target(int32_t order) { return order <= 1 ? 0.45 : order <= 4 ? 0.35 : 0.234; }

// The scale moves by the ratio of the normal quantiles of half the target and half the observed
// rate: target 0.234 and rate 0.5 give -1.19 / -0.674, so the walk widens about 1.76 times. The
// rates 0 and 1 are taken first, because their quantiles are infinite and zero; with the same
// target they multiply the scale by about 0.234 and 6.5.
double ch_smp_tune_scale(double a, double r, double rejections, double draws, double s) {
  if (rejections >= draws) return s * std::log(a) / kLogNoneAccepted;
  if (rejections <= 0) return s * std::log(a) / kLogAllAccepted;
  return s * num_normal_quantile(a / 2) / num_normal_quantile(r / 2);
}

// Expects cross_sum to be centred already and mixes it into covariance. The result is kept only if
// it factors; otherwise both covariance and factor go back to the old matrix. The return value is
// 0 in either case.
int32_t ch_smp_refresh_proposal_cov(TuningBlock *b) {
  const int32_t n = b->order;
  const int64_t P = pk_length(n);
  std::copy(b->covariance, b->covariance + P, b->backup);
  // One draw gives no covariance estimate; the old covariance stays.
  if (b->draws > 1) {
    // The division by draws - 1 turns the centred sum into a sample covariance. With weight 0.75
    // that estimate counts three quarters and the old covariance one quarter.
    const double scale = b->weight / (b->draws - 1);
    for (int64_t k = 0; k < P; ++k) b->covariance[k] = scale * b->cross_sum[k] + (1 - b->weight) * b->covariance[k];
  }
  factor_block(b, b->covariance);
  for (int32_t i = 0; i < n; ++i) {
    const double tol = row_tolerance(b, i);
    // A pivot below its tolerance means the mixed matrix is not numerically positive definite. The
    // backup is then factored from row 0 again, since the rows done so far belong to the rejected
    // matrix.
    if (pk_cholesky_row(i, b->factor, tol) < tol) {
      std::copy(b->backup, b->backup + P, b->covariance);
      factor_block(b, b->backup);
      for (int32_t k = 0; k < n; ++k) pk_cholesky_row(k, b->factor, row_tolerance(b, k));
      break;
    }
  }
  return 0;
}

namespace {

// A block of the order over 3 order + 4 P(order) doubles of memory.
void setup_block(TuningBlock *b, int32_t order, double *memory, const ChoiceRunContext *ctx) {
  // The four packed matrices come first and the three vectors after them, which has to agree with
  // block_doubles: order 2 takes 4 * 3 + 3 * 2 = 18 doubles.
  const int64_t P = pk_length(order);
  b->order = order;
  b->draws = ctx->ntu;
  b->weight = ctx->tune_weight;
  b->tolerance = kTuningTolerance;
  b->factor = memory;
  b->covariance = memory + P;
  b->backup = memory + 2 * P;
  b->cross_sum = memory + 3 * P;
  b->diagonal = memory + 4 * P;
  b->draw_sum = b->diagonal + order;
  b->current = b->draw_sum + order;
}

int64_t block_doubles(int32_t order) { return 3 * static_cast<int64_t>(order) + 4 * pk_length(order); }

// Needed at the start of each phase: the estimates divide by the fixed number of draws, so sums
// left from an earlier phase would inflate them.
void reset(TuningBlock *b) {
  std::fill(b->draw_sum, b->draw_sum + b->order, 0.0);
  std::fill(b->cross_sum, b->cross_sum + pk_length(b->order), 0.0);
}

void add_draw(TuningBlock *b, const double *x) {
  for (int32_t i = 0; i < b->order; ++i) b->draw_sum[i] += x[i];
  pk_rank1_update(x, b->order, 1.0, b->cross_sum);
}

// The first phase's estimate: cov := the centred cross-product sum / (T - 1); one draw gives
// none and leaves cov.
void estimate(TuningBlock *b, double *cov) {
  // Centring changes cross_sum in place, so it may happen just once between two resets.
  centre(b);
  if (b->draws > 1)
    for (int64_t k = 0; k < pk_length(b->order); ++k) cov[k] = b->cross_sum[k] / (b->draws - 1);
}

// A later phase's estimate mixed into cov.
void refresh(TuningBlock *b, double *cov) {
  // ch_smp_refresh_proposal_cov works on the block's own covariance, so cov is copied in and the
  // result copied back. After a failed factoring cov therefore comes back unchanged.
  const int64_t P = pk_length(b->order);
  std::copy(cov, cov + P, b->covariance);
  centre(b);
  ch_smp_refresh_proposal_cov(b);
  std::copy(b->covariance, b->covariance + P, cov);
}

}  // namespace

int32_t ch_smp_tune(ChoiceRunContext *ctx) {
  LogitSamplerWork *w = ctx->sampler_work;
  ChoiceModelSpec *spec = spec_of(ctx);
  MemoryPool *pool = ctx->group_pool;
  const int32_t n = w->n, q = w->q;
  const int64_t N = q > 0 ? w->subjects : 0;
  const int32_t ntu = ctx->ntu;
  auto fail = [&](int32_t code) {
    raise_code(ctx, code);
    return ctx->max_return_code;
  };
  double *save = pool_take<double>(pool, w->total);
  if (!save) return fail(STEP_NO_MEMORY);
  TuningBlock *b = &w->fixed_tuning;
  if (n > 0) {
    double *memory = pool_take<double>(pool, block_doubles(n));
    if (!memory) return fail(STEP_NO_MEMORY);
    setup_block(b, n, memory, ctx);
  }
  if (N > 0) {
    w->subject_tuning = pool_take<TuningBlock>(pool, N);
    double *memory = pool_take<double>(pool, N * block_doubles(q));
    if (!w->subject_tuning || !memory) return fail(STEP_NO_MEMORY);
    for (int64_t g = 0; g < N; ++g) setup_block(&w->subject_tuning[g], q, memory + g * block_doubles(q), ctx);
  }
  double target = ctx->target_accept;
  // The automatic target also replaces a missing one, and is written back so that the context
  // holds the value in use.
  if (ctx->auto_target || is_missing(target)) {
    target = ch_smp_auto_target(n);
    ctx->target_accept = target;
  }
  const double subject_target = ch_smp_auto_target(q);
  ctx->band_low = target - ctx->accept_tolerance;
  ctx->band_high = target + ctx->accept_tolerance;
  int32_t first = 0, limit = ctx->maxtune, minimum = ctx->mintune;
  // Phase 0 is the Gamerman phase. Starting at 1 skips it, and both limits move up by one to keep
  // the number of phases: with maxtune 6 they run 0 to 5 or 1 to 6.
  if (n > 16 || ctx->restrict_present) {
    first = 1;
    limit = ctx->maxtune + 1;
    minimum = ctx->mintune + 1;
  }
  ch_smp_history_begin_tuning(ctx);
  // Without fixed parameters nothing changes this flag, so the loop then ends at the minimum
  // phase.
  bool in_band = true;
  double *current = spec->current_parameters;
  const double *subjects = current + spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  const int64_t P = pk_length(q);
  for (int32_t m = first; m < limit; ++m) {
    ctx->tune_phase = m;
    if (n > 0) reset(b);
    for (int64_t g = 0; g < N; ++g) reset(&w->subject_tuning[g]);
    w->phase_rejections = 0;
    if (N > 0) std::fill(w->subject_rejections, w->subject_rejections + N, 0.0);
    if (m == first) host_issue_message(kGroupKestran, 170);
    for (int32_t it = 1; it <= ntu; ++it) {
      std::copy(current, current + w->total, save);
      if (n > 0) {
        const int32_t r =
            m == 0 ? ch_smp_fixed_gamerman(ctx, current, save, it) : ch_smp_fixed_random_walk(ctx, current, save, it);
        if (r != 0) return fail(STEP_SETUP_FAILED);
        add_draw(b, current);
      }
      // The order is fixed parameters, subjects, hyperparameters; each step works on the vector as
      // the step before left it.
      if (ch_smp_random_subjects(ctx, m >= 1) != 0) return fail(STEP_SETUP_FAILED);
      for (int64_t g = 0; g < N; ++g) add_draw(&w->subject_tuning[g], subjects + g * q);
      if (ch_smp_random_hyperparameters(ctx) != 0) return fail(STEP_SETUP_FAILED);
    }
    if (m >= 1) {
      if (n > 0) ctx->fixed_accept_rate = 1 - w->phase_rejections / ntu;
      for (int64_t g = 0; g < N; ++g) ctx->subject_accept_rates[g] = 1 - w->subject_rejections[g] / ntu;
      ch_smp_history_row(ctx, 1);
    }
    if (n > 0) {
      const double rate = 1 - w->phase_rejections / ntu;
      // The limits 0.01 and 0.99 hold however wide the tolerance is, so a walk that hardly moves
      // or hardly ever rejects is not taken as tuned.
      in_band = std::max(0.01, ctx->band_low) <= rate && rate <= std::min(0.99, ctx->band_high);
      if (m == 0) {
        estimate(b, spec->proposal_covariance);
      } else if (!in_band) {
        // Inside the band both the covariance and the scale stay as they are, so the rate just
        // observed still describes the proposal that is kept.
        refresh(b, spec->proposal_covariance);
        ctx->current_scale = ch_smp_tune_scale(target, rate, w->phase_rejections, ntu, ctx->current_scale);
      }
    }
    // The subjects' proposals are retuned in every phase, whatever their rates, and have no say in
    // when the tuning ends.
    for (int64_t g = 0; g < N; ++g) {
      TuningBlock *t = &w->subject_tuning[g];
      double *walk = w->subject_walk_cov + g * P;
      if (m == 0) {
        estimate(t, walk);
      } else {
        refresh(t, walk);
        const double rejections = w->subject_rejections[g];
        ctx->subject_scales[g] =
            ch_smp_tune_scale(subject_target, 1 - rejections / ntu, rejections, ntu, ctx->subject_scales[g]);
      }
    }
    // If the band is never reached the loop runs out at the limit and the last proposal is used,
    // with no error raised.
    if (in_band && m >= minimum) break;
  }
  ch_smp_history_end_tuning(ctx);
  return 0;
}

}  // namespace zyl
