// Gamerman's weighted-least-squares proposal of the fixed-and-scale block: at a point, one Newton
// step of the log-likelihood combined with the normal prior gives N(m, V) with
// V = (H + P0)^-1 and m = V (H theta + g + P0 m0), H the information and g the gradient of the
// log-likelihood. The data sums come from one parallel pass over the partitions.
#pragma once
#include <cstdint>

#include "host/abi/pdata.h"

namespace zyl {

struct MemoryPool;
struct PosteriorModel;
struct ThreadWork;

struct GamermanWork {
  int32_t n = 0;                                 // block length
  int32_t p = 0;                                 // fixed columns
  const double* prior_precision = nullptr;       // packed order n, null: flat
  const double* prior_precision_mean = nullptr;  // n, null: zero prior mean
  double* cur_mean = nullptr;                    // n
  double* cur_cov = nullptr;                     // packed n
  double cur_logpost = 0.0;
  double* cand_mean = nullptr;
  double* cand_cov = nullptr;
  double cand_logpost = 0.0;
  // Work of one proposal.
  double* gradient = nullptr;     // n
  double* information = nullptr;  // packed n
  double* swept = nullptr;        // packed n
  double* newton = nullptr;       // n
  double* rhs = nullptr;          // n
  double* sweep_work = nullptr;   // n
  double* ridge_work = nullptr;   // packed n + 4n
  double* density_work = nullptr; // mvn_density_scratch(n)
  char* mask = nullptr;           // n
  // The negative binomial's dispersion k, when free, moves as log k: its index in the block, or -1.
  // The proposal's mean and covariance, and the points the acceptance ratio compares, are then in
  // those coordinates, and cur_logpost / cand_logpost carry the Jacobian log k.
  int32_t log_index = -1;
  double* point = nullptr;        // n: a point in the block's coordinates
  double singularity_tolerance = 0.0;
  double cholesky_tolerance = 0.0;
  // The chain's record.
  double accept_prob = 0.0;
  double run_rejections = 0.0;
  double total_rejections = 0.0;
  int64_t ridge_repairs = 0;     // current points whose information needed a shift
  int64_t identity_repairs = 0;  // ... or the identity
};

// Doubles of the block carve_gamerman_work takes for length n.
int64_t gamerman_work_size(int32_t n);
// Points the arrays of w at block (gamerman_work_size doubles) and mask (n characters).
void carve_gamerman_work(GamermanWork& w, int32_t n, double* block, char* mask);

// Lowest dispersion the log-scale move reaches: below it the likelihood is the Poisson one.
inline constexpr double kLogScaleFloor = 1e-8;

// theta's first n values in the block's coordinates (log k at the dispersion's place) into out.
void smp_block_coordinates(const GamermanWork& w, const double* theta, double* out);
// A drawn point in the block's coordinates back to parameters in place; false when its dispersion
// lies outside [kLogScaleFloor, the largest double].
[[nodiscard]] bool smp_block_parameters(const GamermanWork& w, double* point);

// The pass of the data sums: its context, shared read-only by the workers.
struct IwlsPass {
  const PosteriorModel* model;
  ThreadWork** threads;  // per partition: iwls_family, iwls_gradient, iwls_information, loglik_total, failed
  const double* theta;   // the point (total + 1 values)
  int32_t n;
  PartitionedData** data;
};
// Worker and reduce of the pass (blocks of 4 bytes holding the partition index).
void smp_pass_iwls_sums(void* block, void* context);
void smp_reduce_iwls_sums(void* destination, void* source);

// Runs the pass at theta: 0 with thread 0's sums complete, or -1 when the pass or a thread failed.
[[nodiscard]] int32_t smp_iwls_sums(IwlsPass& pass);

// The proposal at the current point from thread 0's sums (after smp_iwls_sums at theta): a singular
// information is shifted onto the positive definite cone, failing that replaced by the identity.
// log_prior is the block's prior term at theta. Fills cur_mean, cur_cov, cur_logpost.
void smp_iwls_current(GamermanWork& w, const ThreadWork* sums, const double* theta, double log_prior);
// The same at a candidate; -1 (reject it) when the information there is singular.
[[nodiscard]] int32_t smp_iwls_candidate(GamermanWork& w, const ThreadWork* sums, const double* theta, double log_prior);

}  // namespace zyl
