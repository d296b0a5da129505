// The multinomial probit sampler of a choice BY group: its work record, the
// data-augmentation Gibbs iteration over parallel passes (latent utilities,
// coefficients, covariance) and the driver of burn-in and sampling that writes
// the kept draws, normalised by the first covariance parameter, into
// ByPostSample.
#pragma once
#include <cstddef>
#include <cstdint>

#include "choice/probit_latent.h"
#include "choice/random_stream.h"
#include "records/kestran_run_context.h"

namespace zyl {

struct RngStream;
struct LogitSamplerWork;

struct ProbitSamplerWork {
  int32_t J;
  int32_t m;      // J - 1
  int32_t k;      // fixed coefficients
  int32_t total;  // all parameters
  int32_t cov_type;  // COV_VC (diagonal) or COV_UN
  int64_t units;     // latent vectors
  double set_count;  // n of the covariance draw
  double *sigma;          // packed m
  double *sigma_inverse;  // dense m x m
  double *prior_mean;     // k
  double *prior_precision;  // packed k
  double nu;
  double *prior_scale;  // S0, packed m
  double *beta_mean;    // k
  double *beta_cov;     // packed k
  double *beta_factor;  // packed k
  double *z;            // max(k, m)
  double *latent;       // m units
  ProbitConditionals conditionals;
  double *conditional_work;
  double *sum_work;       // packed m or k, the sweep's scratch
  double *wishart_dense;  // m x m
  double *wishart_work;
  char *mask;
  double *row;
  RngStream *main_stream;
  RngStream *thread_streams;
  int32_t thread_count;
  ChoiceRandomStream *choice_stream;
  int64_t coeff_record_bytes;
  int64_t cov_record_bytes;
  int64_t latent_record_bytes;
  // With RANDOM: the subjects' coefficients' prior and hyperparameter state, kept in the
  // mixed logit's record so that its hyperparameter step serves both samplers.
  LogitSamplerWork *random_work;
  int64_t random_record_bytes;
};

// The sums record of the coefficient and covariance passes: the order, then
// the failure byte at 64; the packed sum (and for the coefficients the vector
// sum) follow from 72, then the worker's scratch.
struct ProbitSumsRecord {
  int32_t order;
  int32_t reserved;
  const double *parameters;
  uint8_t unused[48];
  uint8_t failure;
};
static_assert(offsetof(ProbitSumsRecord, order) == 0);
static_assert(offsetof(ProbitSumsRecord, failure) == 64);
static_assert(sizeof(ProbitSumsRecord) == 72);

// The units per set: the set's weight (allocation data with a weight
// variable), ALLOCTOTAL (allocation data) or 1; and where its first unit lies.
int64_t ch_smp_probit_set_units(const ChoiceRunContext *ctx, int64_t key);
int64_t ch_smp_probit_first_unit(const ChoiceRunContext *ctx, int64_t key);
// Latent vectors of the group, or -1 when their values would pass 2^27 doubles.
int64_t ch_smp_probit_unit_count(const ChoiceRunContext *ctx);

// Builds the group's ProbitSamplerWork into ctx->probit_work: 0, or the raised
// highest code (1016 memory, 1012 streams).
[[nodiscard]] int32_t ch_smp_probit_setup(ChoiceRunContext *ctx);
void ch_smp_probit_release(ChoiceRunContext *ctx);

// Pass workers and reducers.
void ch_smp_pass_probit_latent(void *block, void *context);
void ch_smp_pass_probit_latent_maxdiff(void *block, void *context);
void ch_smp_pass_probit_coeff_sums(void *block, void *context);
void ch_smp_pass_probit_coeff_sums_maxdiff(void *block, void *context);
void ch_smp_pass_probit_cov_sums(void *block, void *context);
void ch_smp_pass_probit_cov_sums_maxdiff(void *block, void *context);
void ch_smp_pass_probit_random_coeffs(void *block, void *context);
void ch_smp_pass_probit_random_coeffs_maxdiff(void *block, void *context);
void ch_smp_reduce_probit_coeff(void *destination, void *source);
void ch_smp_reduce_probit_cov(void *destination, void *source);

// One Gibbs iteration over theta: 0, or the raised code (1012).
[[nodiscard]] int32_t ch_smp_probit_gibbs(ChoiceRunContext *ctx, double *theta);

// The whole sampler of a probit group: 0, or the raised highest return code.
[[nodiscard]] int32_t ch_smp_run_probit(ChoiceRunContext *ctx);

}  // namespace zyl
