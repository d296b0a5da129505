// Set-up of a covariance block's No-U-Turn sampler: its pool and own stream, the box that keeps
// the parameters valid, and the objective of a scaled inverse Wishart scale factor.
//
// Boxes are fixed for the whole chain: variances from 0, correlations in [-1, 1], the variances
// of a COVPRIOR=UNIFORM prior in the squared bounds of its standard deviation. A candidate whose
// matrix is not positive definite is rejected by the objective, which stops the trajectory there;
// bounds that moved with the position would make the transition irreversible.
#pragma once
#include <cstdint>

#include "sampling/cov_structure.h"
#include "sampling/hmc_nuts.h"

namespace zyl {

// What one block's sampler is made from.
struct CovSamplerSettings {
  CovBlockShape shape;
  bool rside;          // R-side block: no COVPRIOR=
  int32_t prior_kind;  // G side: CovPriorKind
  double prior_a, prior_b;
  int64_t seed;          // cov_sampler_seed
  double step_size;      // <= 0: 0.1
  double target_accept;  // outside (0, 1): 0.8
  int32_t max_tree_depth;
  int32_t tuning_iterations;
  CovObjectiveFn objective;
  void* context;
  const double* start;  // dimension values
};

// The seed of one block's stream, different for every side, statement and level, and apart from
// the seeds of the main and per-thread streams (base + thread index).
int64_t cov_sampler_seed(int64_t base_seed, int32_t side, int32_t statement, int32_t level);

// Fills the box of the sampler's coordinates (allocated from its pool; -1 when that fails, else
// 0) and its boundary callback (always the generic reflection).
[[nodiscard]] int32_t cov_set_sampler_bounds(CovBlockSampler* sampler, const CovSamplerSettings& settings);

// Makes the record's pool (destroying an earlier one) and sets the record up: fields, bounds,
// stream, position, NUTS work. 0; 1016 when the pool or memory could not be had; 1012 when the
// stream could not be set up.
[[nodiscard]] int32_t cov_sampler_open(CovBlockSampler* sampler, const CovSamplerSettings& settings);

// One sampler per level from the same settings: level k gets the seed of (side, statement, k) and
// starts at theta_first + k P, moved into its box (and theta with it). 0, or the first failing
// cov_sampler_open's status.
[[nodiscard]] int32_t cov_open_level_samplers(CovBlockSampler* samplers, int32_t levels,
                                CovSamplerSettings settings, int64_t base_seed, int32_t side,
                                int32_t statement, double* theta_first);

// Destroys the record's pool; the record is then empty.
void cov_sampler_close(CovBlockSampler* sampler);

// One scale factor delta_j of a scaled inverse Wishart G = D Q D of one GROUP= level.
struct SiwScaleTarget {
  int32_t m;              // VC: its variances; UN and UN(1): q
  const double* A;        // packed m x m: Q^-1 (diag(1/q_k) for VC and UN(1))
  const double* B;        // packed m x m: the level's random-effect cross-products (VC: per effect)
  const double* delta;    // m current scale factors
  const double* vectors;  // per coordinate: the normal vectors it scales (n_g, times c_k for VC)
  double log_variance;    // v, the variance of log delta
  int32_t coordinate;     // j
};

// Minus the log conditional density of s = delta_j (and its derivative), context a
// SiwScaleTarget: (n_j + 1) ln s + A_jj B_jj / (2 s^2) + ln^2 s / (2 v)
// + sum over i != j of A_ji B_ji / (delta_i s). Non-zero for s <= 0.
[[nodiscard]] int32_t cov_siw_scale_objective(const double* x, void* context, double* value, double* gradient);

}  // namespace zyl
