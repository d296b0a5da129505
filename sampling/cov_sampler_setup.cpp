/*
 * Prepares samplers that move a block's parameters, or one scale factor, inside a fixed box.
 * cov_sampler_open creates a pool, copies the settings, sets the box, lets the HMC set-up run,
 * clamps the start into the box and finishes the NUTS work; the later steps depend on the earlier
 * ones. cov_open_level_samplers repeats this per level with its own seed and writes the clamped
 * start back. The pool belongs to the sampler record, and cov_sampler_close releases it. The
 * scale-factor objective is independent of this set-up and works from its own context.
 */
#include "sampling/cov_sampler_setup.h"

#include <cmath>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/special_packed_index.h"
#include "rng/fmix.h"
#include "sampling/cov_objective.h"
#include "sampling/prior_density.h"

namespace zyl {

namespace {

// Stands for no limit in the box; the same value goes to hmc_unbounded_scales, so the two uses
// must stay equal.
constexpr double kUnbounded = 1e15;

// Which coordinates of each structure are variances and which correlations: a new TYPE= row needs
// its cases here.
static_assert(kCovTypeCount == 14, "a new TYPE= row needs its variances and correlations here");

// The variances a structure has: the coordinates that start at 0.
bool is_variance(const CovBlockShape& s, int32_t k) {
  const int32_t q = s.order;
  switch (s.type) {
    case COV_VC:
      return true;
    case COV_CS:
    case COV_AR1:
    case COV_TOEP:
    case COV_ARMA11:
      return k == 0;
    case COV_UN:
      // The diagonal positions depend on the band, so the lookup is shared with the prior code.
      return cov_prior_scores_param(s, k);
    case COV_ARH1:
    case COV_CSH:
    case COV_TOEPH:
    case COV_ANTE1:
    case COV_UNR:
    case COV_HF:
      return k < q;
    case COV_FA1:
      return k >= q;  // the specific variances after the loadings
    default:
      return false;
  }
}

bool is_correlation(const CovBlockShape& s, int32_t k) {
  switch (s.type) {
    case COV_AR1:
    case COV_ARMA11:
      return k >= 1;
    case COV_ARH1:
    case COV_CSH:
    case COV_TOEPH:
    case COV_ANTE1:
    case COV_UNR:
      return k >= s.order;
    default:
      return false;
  }
}

}  // namespace

int64_t cov_sampler_seed(int64_t base_seed, int32_t side, int32_t statement, int32_t level) {
  // The product is formed unsigned, so a large base seed wraps instead of overflowing. Side,
  // statement and level take separate bit ranges as long as statement + 1 stays below 2^24; side
  // 0, statement 0, level 2 enters the hash as 2^56 + 2^32 + 2.
  const uint64_t key = (static_cast<uint64_t>(base_seed) * 0x9E3779B97F4A7C15ull) ^
                       fmix64((static_cast<uint64_t>(side + 1) << 56) ^
                              (static_cast<uint64_t>(statement + 1) << 32) ^
                              static_cast<uint64_t>(static_cast<uint32_t>(level)));
  // A positive 31-bit seed, never 0.
  const int64_t seed = static_cast<int64_t>(fmix64(key) & 0x7FFFFFFFull);
  return seed == 0 ? 1 : seed;
}

int32_t cov_set_sampler_bounds(CovBlockSampler* s, const CovSamplerSettings& c) {
  const int32_t d = s->dimension;
  // One allocation holds both arrays, the lower bounds in the first d doubles and the upper bounds
  // in the next d. It lives as long as the pool.
  auto* b = static_cast<double*>(
      s->pool->allocate(s->pool, 2 * sizeof(double) * static_cast<size_t>(d), kPoolZeroFill));
  if (!b) return -1;
  s->lower_bounds = b;
  s->upper_bounds = b + d;
  s->boundary = nullptr;
  for (int32_t k = 0; k < d; ++k) {
    s->lower_bounds[k] = -kUnbounded;
    s->upper_bounds[k] = kUnbounded;
  }
  // The only coordinate here is a scale factor, not a parameter of the structure, so the tests by
  // structure below must not see it.
  if (!c.rside && c.prior_kind == COVPRIOR_SIWISHART) {
    s->lower_bounds[0] = 0.0;  // a scale factor
    return 0;
  }
  double ulo = 0.0, uhi = kUnbounded;
  const bool uniform = !c.rside && c.prior_kind == COVPRIOR_UNIFORM;
  if (uniform) cov_uniform_variance_bounds(c.prior_a, c.prior_b, &ulo, &uhi);
  for (int32_t k = 0; k < d; ++k) {
    // Tested before is_variance, since a scored variance needs both prior limits and not just the
    // lower bound 0. Coordinates that match no branch, such as the covariances of UN, keep the
    // wide limits.
    if (uniform && cov_prior_scores_param(c.shape, k)) {
      s->lower_bounds[k] = ulo;
      s->upper_bounds[k] = uhi;
    } else if (is_variance(c.shape, k)) {
      s->lower_bounds[k] = 0.0;
    } else if (is_correlation(c.shape, k)) {
      s->lower_bounds[k] = -1.0;
      s->upper_bounds[k] = 1.0;
    }
  }
  return 0;
}

int32_t cov_sampler_open(CovBlockSampler* s, const CovSamplerSettings& c) {
  // Reads the pool pointer, so a record must be zeroed before its first open.
  cov_sampler_close(s);
  HostEnvironment* env = current_environment();
  if (!env || !env->create_pool) return STEP_NO_MEMORY;
  PoolParams params{kPoolFlagsWork, 0, 0, 0};
  MemoryPool* pool = env->create_pool(env, &params, 0, "WORKPOOL");
  if (!pool) return STEP_NO_MEMORY;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->pool = pool;
  s->seed = c.seed;
  s->dimension = c.rside || c.prior_kind != COVPRIOR_SIWISHART ? c.shape.param_count : 1;
  s->step_size = c.step_size;
  s->context = c.context;
  s->objective = c.objective;
  s->target_accept = c.target_accept;
  s->tuning_iterations = c.tuning_iterations;
  s->max_tree_depth = c.max_tree_depth;
  // From here on a failure leaves the pool in the record; cov_sampler_close or the next open
  // releases it.
  if (s->dimension < 1) return STEP_SETUP_FAILED;
  if (cov_set_sampler_bounds(s, c) != 0) return STEP_NO_MEMORY;
  if (const int32_t r = hmc_setup(s); r != 0) return r == STEP_NO_MEMORY ? STEP_NO_MEMORY : STEP_SETUP_FAILED;
  if (c.start)
    std::memcpy(s->position, c.start, sizeof(double) * static_cast<size_t>(s->dimension));
  // A start outside the box (a variance of 1 under a uniform prior on [4, 9]) moves to its edge.
  for (int32_t k = 0; k < s->dimension; ++k) {
    if (s->position[k] < s->lower_bounds[k]) s->position[k] = s->lower_bounds[k];
    if (s->position[k] > s->upper_bounds[k]) s->position[k] = s->upper_bounds[k];
  }
  // Replaces whatever was copied from start, which may be a block parameter and not a scale. At 1
  // the log of the scale is 0.
  if (!c.rside && c.prior_kind == COVPRIOR_SIWISHART) s->position[0] = 1.0;
  if (hmc_nuts_setup(s) != 0) return STEP_NO_MEMORY;
  if (hmc_unbounded_scales(s, kUnbounded) != 0) return STEP_NO_MEMORY;
  return 0;
}

// The settings come by value, so the seed and start set per level do not reach the caller. A
// failure returns at once and leaves the earlier levels open for the caller to close.
int32_t cov_open_level_samplers(CovBlockSampler* samplers, int32_t levels, CovSamplerSettings c,
                                int64_t base_seed, int32_t side, int32_t statement,
                                double* theta_first) {
  const int32_t P = c.shape.param_count;
  for (int32_t k = 0; k < levels; ++k) {
    double* start = theta_first + static_cast<int64_t>(k) * P;
    c.seed = cov_sampler_seed(base_seed, side, statement, k);
    c.start = start;
    const int32_t rc = cov_sampler_open(&samplers[k], c);
    if (rc != 0) return rc;
    // Keeps theta equal to the clamped position. A one-coordinate scale sampler over a block of
    // several parameters leaves theta alone.
    if (samplers[k].dimension == P)
      std::memcpy(start, samplers[k].position, sizeof(double) * static_cast<size_t>(P));
  }
  return 0;
}

void cov_sampler_close(CovBlockSampler* s) {
  if (s->pool) s->pool->destroy(s->pool);
  std::memset(static_cast<void*>(s), 0, sizeof *s);
}

int32_t cov_siw_scale_objective(const double* x, void* context, double* value, double* gradient) {
  const auto& t = *static_cast<const SiwScaleTarget*>(context);
  const double s = x[0];
  // Written as a negated comparison so that NaN is refused along with zero and negatives, before
  // the logarithm.
  if (!(s > 0.0)) return -1;
  const int32_t j = t.coordinate;
  const double n = t.vectors[j];
  const double lambda = std::log(s);
  const double ab = t.A[pk_index(j, j)] * t.B[pk_index(j, j)];
  double cross = 0.0;
  for (int32_t i = 0; i < t.m; ++i) {
    // The stored delta[j] is not read, because s is the candidate for it; the other factors divide
    // and must be nonzero.
    if (i != j) cross += t.A[pk_index(i, j)] * t.B[pk_index(i, j)] / t.delta[i];
  }
  *value = (n + 1.0) * lambda + ab / (2.0 * s * s) + lambda * lambda / (2.0 * t.log_variance) +
           cross / s;
  // With m = 1, n = 4, ab = 8, s = 2 and log_variance = 1, cross is 0 and the derivative is 2.5 -
  // 1 + 0.347 = 1.847.
  if (gradient)
    gradient[0] =
        (n + 1.0) / s - ab / (s * s * s) + lambda / (t.log_variance * s) - cross / (s * s);
  return 0;
}

}  // namespace zyl
