// The multinomial logit sampler of a choice BY group: its work record, the
// fixed-block Gamerman (IWLS) and random-walk updates over parallel passes, the
// proposal tuning and the driver that runs tuning, burn-in and sampling into
// ByPostSample.
#pragma once
#include <cstdint>

#include "choice/log_posterior.h"
#include "choice/random_stream.h"
#include "records/kestran_run_context.h"

namespace zyl {

struct RngStream;
struct RandomHyperWork;

// Tuning state of one block (the fixed coefficients, or one subject).
struct TuningBlock {
  int32_t order;
  int32_t draws;       // NTU
  double *factor;      // Cholesky factor of the refreshed covariance, packed
  double *covariance;  // the matrix being refreshed, packed
  double *backup;      // copy before the refresh
  double *diagonal;
  double *draw_sum;   // sum of the phase's draws
  double *cross_sum;  // sum of x x' over the phase's draws, packed
  double weight;      // TUNEWT
  double *current;
  double tolerance;
};

struct LogitSamplerWork {
  ChoiceSamplerWork random;  // first, so the log posterior reads the pointer as its own record
  int32_t n;                 // fixed coefficients
  int32_t total;             // all parameters
  double *current_cov;       // Gamerman proposal at the current block, packed n
  double *current_mean;
  double *candidate_cov;  // the same at the candidate
  double *candidate_mean;
  double *prior_precision;  // P0, packed n
  double *prior_mean;       // m0 (zeros for priors without a mean)
  double *factor;           // Cholesky factor of the proposal, packed n
  double *z;                // normal deviates
  double *candidate;        // proposed block
  double *centred;          // scratch of the proposal densities
  double *save;             // all parameters
  double *sweep_row;
  char *pivot_mask;
  double current_logpost;
  double candidate_logpost;
  double last_accept;
  double consecutive_rejections;
  double phase_rejections;
  RngStream *main_stream;
  RngStream *thread_streams;
  int32_t thread_count;
  ChoiceRandomStream *choice_stream;
  double *reverse_factor;  // factor of the candidate proposal
  // Random coefficients (mixed logit).
  int32_t q;
  int64_t subjects;
  int32_t cov_type;             // COV_VC (diagonal) or COV_UN
  double prior_df;              // nu
  double *random_prior_scale;   // Psi, packed q
  double *random_cov;           // Sigma, packed q
  double *random_precision;     // Sigma^-1
  double *subject_consecutive;  // consecutive rejections per subject
  double *subject_rejections;   // rejections per subject in the phase
  double *subject_walk_cov;     // random-walk proposal covariance per subject, packed q
  double *hyper_s;
  double *hyper_factor;
  double *hyper_row;
  double *hyper_bbar;
  double *hyper_dense;
  char *hyper_mask;
  double *wishart_work;
  RandomHyperWork *hyper;  // the mean regression on subject covariates (p >= 2), else null
  TuningBlock fixed_tuning;
  TuningBlock *subject_tuning;  // one per subject while the tuning runs
  int64_t iwls_record_bytes;
  int64_t loglik_record_bytes;
};

// Builds the group's LogitSamplerWork (streams seeded from SEED, prior
// precision, proposal covariance) into ctx->sampler_work: 0, or the raised
// highest code (1016 memory, 1012 streams).
[[nodiscard]] int32_t ch_smp_logit_setup(ChoiceRunContext *ctx);
// Gives back what the set-up took outside the group's pool (the choice stream).
void ch_smp_logit_release(ChoiceRunContext *ctx);

// The Gamerman proposal at a vector: the log posterior, mean and covariance of
// the current (ch_smp_iwls_current) or candidate block. 0, or -1 when the pass
// fails.
[[nodiscard]] int32_t ch_smp_iwls_current(ChoiceRunContext *ctx, double *vector);
[[nodiscard]] int32_t ch_smp_iwls_candidate(ChoiceRunContext *ctx, double *vector);
// The fixed-block log posterior at a vector by the log-likelihood pass: 0 or
// -1.
[[nodiscard]] int32_t ch_smp_fixed_logpost(ChoiceRunContext *ctx, double *vector, double *logpost);

// One Metropolis-Hastings update of the fixed block: 0, or the raised code
// (1012) when the current block does not evaluate.
[[nodiscard]] int32_t ch_smp_fixed_gamerman(ChoiceRunContext *ctx, double *current, double *candidate, double t);
[[nodiscard]] int32_t ch_smp_fixed_random_walk(ChoiceRunContext *ctx, double *current, double *candidate, double t);

// The acceptance probability of a log ratio: exp with the module's guards, at
// most 1.
double ch_smp_accept_probability(double log_ratio);

// The scale rule of the tuning: target a, phase rate r, rejections k out of
// draws, scale s.
double ch_smp_tune_scale(double a, double r, double rejections, double draws, double s);
// The automatic acceptance target of a block of the order.
double ch_smp_auto_target(int32_t order);
// Mixes the phase's centred cross-product sum into the block's covariance and
// refactors it; a mixture that is not positive definite leaves the old
// covariance. Returns 0.
int32_t ch_smp_refresh_proposal_cov(TuningBlock *block);
// The tuning phases of the random-walk algorithm: 0, or the raised code (1012,
// 1016).
[[nodiscard]] int32_t ch_smp_tune(ChoiceRunContext *ctx);

// The subjects' update (Gamerman or random walk) and the mean and covariance draws of one
// iteration; 0 without random coefficients, else 0 or the raised code (1012). The tuning runs
// the two halves itself, to take the subjects' draws in between.
[[nodiscard]] int32_t ch_smp_random_iteration(ChoiceRunContext *ctx, bool random_walk);
[[nodiscard]] int32_t ch_smp_random_subjects(ChoiceRunContext *ctx, bool random_walk);
[[nodiscard]] int32_t ch_smp_random_hyperparameters(ChoiceRunContext *ctx);

// The whole sampler of a logit group: 0, or the raised highest return code.
[[nodiscard]] int32_t ch_smp_run_logit(ChoiceRunContext *ctx);

}  // namespace zyl
