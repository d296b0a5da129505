// The sampler record of one covariance block (CovBlockSampler) and its No-U-Turn transitions:
// a slice variable, tree doubling in a random direction, the U-turn rule and dual-averaging
// adaptation of the step size (Hoffman and Gelman 2014, algorithm 6). The record owns a pool of
// the host, its own random stream and every work area, so a transition allocates nothing while
// the recursion needs at most kNutsRecords records of each kind.
//
// Every leapfrog position is brought back into the record's box by its boundary callback or by the
// generic reflection, except the coordinates that move on an unbounded scale (coordinate_scale).
// On those scales the tuning also learns a metric (hmc_nuts_transition): the momentum's mass
// matrix starts as the identity and becomes the inverse of the block's posterior covariance,
// estimated from the tuning draws in widening windows as Stan's warm-up does.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct RngStream;
struct CovBlockSampler;

// The potential U (negative log posterior) and its gradient at x; non-zero rejects the point.
using CovObjectiveFn = int32_t (*)(const double* x, void* context, double* value, double* gradient);
// Brings a leapfrog position back into the box, flipping the momentum it reflects.
using CovBoundaryFn = void (*)(CovBlockSampler* sampler, double* position, double* momentum,
                               void* context);

// Start state of a subtree build.
struct NutsStart {
  double* position;
  double* momentum;
  double* gradient;
  double start_energy;  // H0 of the transition
  int32_t depth;        // doubling index of the subtree
};

// Result of a subtree build: its two ends, its proposal and its counts.
struct NutsSubtree {
  double* minus_position;
  double* minus_momentum;
  double* minus_gradient;
  double* plus_position;
  double* plus_momentum;
  double* plus_gradient;
  double* proposal;
  double* leaf_momentum;
  double* proposal_gradient;
  double proposal_value;  // U at the proposal
  double count;           // points inside the slice
  double keep_going;      // 1 or 0
  double accept_sum;      // sum of the leaves' acceptance probabilities
  double accept_count;    // leaves summed
};

inline constexpr int32_t kNutsRecords = 40;

struct CovBlockSampler {
  MemoryPool* pool;  // the record's own; everything below comes from it
  int64_t seed;      // seed of the record's stream
  int32_t dimension;
  double* position;
  double step_size;
  void* context;  // handed to the objective and the boundary callback
  double* lower_bounds;
  double* upper_bounds;
  CovObjectiveFn objective;
  CovBoundaryFn boundary;  // null: the generic reflection
  double target_accept;
  int32_t tuning_iterations;  // adaptation while the iteration is at most this
  int32_t not_moved;          // the last transition left the position unchanged
  double* gradient_work;
  double* saved_position;
  double* momentum;
  double* initial_momentum;
  RngStream* stream;
  // Dual averaging.
  double log_step_target;  // mu = ln(10 eps0)
  double step_size_bar;
  double h_bar;
  double adapt_gamma, adapt_t0, adapt_kappa;
  // Transition state.
  double current_value;  // U at position
  double log_slice;
  int32_t direction;
  int32_t records_in_use;
  double* difference;
  double* minus_position;
  double* minus_momentum;
  double* minus_gradient;
  double* plus_position;
  double* plus_momentum;
  double* plus_gradient;
  double* proposal;
  double* proposal_gradient;
  double* position_gradient;
  NutsStart* root_start;
  NutsSubtree* root_subtree;
  NutsStart* starts;      // kNutsRecords
  NutsSubtree* subtrees;  // kNutsRecords
  int32_t starts_in_use;
  uint8_t has_lower, has_upper;
  int32_t max_tree_depth;
  // Counters for the tests and the log.
  int64_t transitions;
  int64_t failed_evaluations;
  int64_t accepted_moves;
  double last_accept;  // alpha / n_alpha of the last transition
  // Blocks taken from the pool, given back when the set-ups run again.
  double* vector_block;
  double* nuts_block;
  // Per coordinate, the scale the transitions move it on (null: every coordinate as it is; see
  // hmc_unbounded_scales). Outside a transition `position` is always on the coordinates' own scale.
  uint8_t* coordinate_scale;
  double* natural;  // 2 * dimension doubles of work for the scaled evaluations
  // The metric, on the transition scale: the leapfrog moves y = L^-1 z (z the unbounded
  // coordinates), L the Cholesky factor of their posterior covariance as the tuning estimates it,
  // so that a unit momentum moves the block along its posterior's own axes and spreads. The
  // identity until a tuning window ends; coordinates that metric_adapts does not mark (one with
  // walls on its own scale) keep a unit scale apart from the others.
  double* metric_factor;  // d x d, row-major, lower triangle
  double* window_mean;    // running mean of z in the window
  double* window_m2;      // d x d: running sums of cross-products of z about it (lower triangle)
  double* metric_work;    // d x d
  double* scaled_work;    // z of an evaluation
  int32_t window_draws;   // draws in the window
  int32_t adapt_origin;   // iteration at which the dual averaging last started afresh
  int64_t metric_updates;
  uint8_t* metric_adapts;  // per coordinate, set by hmc_unbounded_scales
};

// How a transition moves a coordinate x with the box [l, u]: as it is; as log(x - l) (a lower
// bound only); as logit((x - l) / (u - l)) (both bounds). The objective is scored with the
// Jacobian of the map, so the target is the same; only the geometry the leapfrog sees changes.
enum CovCoordinateScale : uint8_t { kCoordAsIs = 0, kCoordLog = 1, kCoordLogit = 2 };

// Whether a metric window of a tuning of `tuning` iterations closes at the end of `iteration`
// (the schedule of hmc_nuts_transition).
bool hmc_metric_window_ends(int32_t tuning, int32_t iteration);

// Stream and vectors of the record: STEP_NO_MEMORY when the stream or a vector cannot be had, -1
// without a pool, with dimension 0 or when the stream does not start; else 0. The step size becomes
// 0.1 when not positive. Run after the bounds are set; the caller fills position afterwards.
[[nodiscard]] int32_t hmc_setup(CovBlockSampler* sampler);

// The NUTS work areas and the adaptation's defaults. -1 when an allocation fails, else 0.
[[nodiscard]] int32_t hmc_nuts_setup(CovBlockSampler* sampler);

// One No-U-Turn transition at iteration `iteration` (1-based; adaptation while it is at most
// tuning_iterations). Returns 0, or -1 when the objective failed at the start or in the last
// subtree; the position is always valid (an accepted point or the old one).
//
// With unbounded scales, at least 20 tuning iterations and more than one coordinate, the tuning
// also learns the metric, Stan's schedule: a first buffer (75 iterations, or 15% of a short
// tuning) adapts the step size only; then windows of 25, 50, 100, ... iterations (the last one
// stretched to the final buffer) each estimate the covariance C of the unbounded coordinates from
// the window's n draws, regularised as (n C + 5e-3 I) / (n + 5); the metric takes it (a diagonal
// one would leave covariances correlated 0.99 crawling along their ridge), the step size is found
// again by halving or doubling one leapfrog step with the transition's own momentum until its
// energy error crosses ln 0.8, and the dual averaging restarts from it. The final buffer (50
// iterations, or 10%) adapts the step size to the last metric. No variate is drawn for this: the
// record's stream gives the same sequence of draws as with the identity metric.
[[nodiscard]] int32_t hmc_nuts_transition(CovBlockSampler* sampler, int32_t iteration);

// Gives every coordinate with a bound the unbounded scale of CovCoordinateScale (a bound at or
// beyond +-unbounded counts as none): on their own scales a variance in the thousands beside a
// correlation moves by about one step size per leapfrog step, which freezes it. Marks the
// coordinates whose metric the tuning may learn (metric_adapts). Takes its arrays
// from the record's pool; -1 when that fails, else 0. Run after the bounds are set.
[[nodiscard]] int32_t hmc_unbounded_scales(CovBlockSampler* sampler, double unbounded);

// The generic reflection of a leapfrog position into the record's box.
void cov_reflect_generic(CovBlockSampler* sampler, double* position, double* momentum);

}  // namespace zyl
