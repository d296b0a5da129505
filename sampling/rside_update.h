// The R-side covariance update of the normal identity-link model, once per iteration: one pass
// computes the residuals (completing the levels a subject lacks by draws from their conditional
// normal given the subject's other residuals), then each R group draws its parameters: an
// inverse gamma draw for one variance, inverse gamma draws of the diagonal for UN(1), an inverse
// Wishart draw for UN, a No-U-Turn transition of the group's sampler for every other structure.
// In the sampling phase it also sums the R-side log-likelihood of the new draw for LogLike and DIC.
#pragma once
#include <cstdint>

#include "sampling/cov_objective.h"
#include "sampling/hmc_nuts.h"
#include "sampling/rside_rows.h"

namespace zyl {

struct RngStream;

// Everything the update reads and writes, made once per BY group by rside_state_setup.
struct RsideState {
  RsideRows view;                 // rows, the partitions' subjects and the threads' buffers
  CovBlockShape shape;            // the R block's structure (type, d, band, P_R)
  double* theta;                  // the parameter vector; view.theta points at it too
  int64_t first;                  // index in theta of group 0's first parameter
  double nu;                      // prior degrees of freedom (or 2 x shape without REPEATED)
  double scale;                   // prior scale value: S_R = scale I (or 2 x scale)
  double observations;            // N, rows used
  const int32_t* group_subjects;  // subjects per group
  bool incomplete;                // some subject lacks a level
  RngStream* main_stream;
  RngStream* thread_streams;  // one per partition, for the completion draws
  // Per group, packed of order d, one after another.
  double* r_blocks;           // R_k
  double* r_inverse_blocks;   // R_k^-1
  double* r_inverse_factors;  // Cholesky factor of R_k^-1
  double* cross;              // merged sum of r r' (or sum of r^2 at value k)
  double* cross2;             // merged completed sums (or, for one variance, the rows per group)
  double* inverses;           // the objective's inverse slots
  // The completion: per group and level, the weights on the other d - 1 levels and the sd.
  double* cond_weights;       // groups x d x (d - 1)
  double* cond_sd;            // groups x d
  double* work;               // scratch: 6 d^2 + 6 d doubles
  char* mask;                 // d characters
  int32_t* others;            // d entries
  CovBlockSampler* samplers;  // per group (NUTS route), or null
  CovBlockTarget target;      // the objective of the current group
  QuadformPass quadforms;     // its subject form's pass
  CovSubjectForm subject_form;
  int32_t current_group;
  double log_likelihood;  // minus the R-side log-likelihood summed by the last update that asked
  int32_t failed_transitions;
};

// P_R <= 1: one variance per group.
[[nodiscard]] inline bool rside_one_variance(const RsideState& r) { return r.shape.param_count <= 1; }
// UN(1) and the full UN have conjugate draws; a banded UN in between moves like the other
// structures.
[[nodiscard]] inline bool rside_uses_nuts(const RsideState& r) {
  const int32_t d = r.shape.order, b = r.shape.band;
  const bool conjugate_un = r.shape.type == COV_UN && (b == 1 || b < 1 || b >= d);
  return !rside_one_variance(r) && !conjugate_un;
}

// The objective of the state's current group (context an RsideState).
[[nodiscard]] int32_t rside_group_objective(const double* x, void* context, double* value, double* gradient);

// The residual pass worker and its reduce; the control's context is the RsideState.
void cov_pass_rside_residuals(void* block, void* context);
void smp_reduce_cross_products(void* destination, void* source);

// The Cholesky factor L (L L' = A) of the packed A of order d, row by row, pivots at 1e-8 |A_ii|
// (1e-8 for a zero diagonal).
void rside_factor_rows(const double* A, double* L, int32_t d);

// R_k from theta's group block, with its inverse and the Cholesky factor of the inverse.
void rside_rebuild_group(RsideState* state, int32_t group);

// The residual pass: the merged cross-products into cross (and the completed ones, or the rows
// per group, into cross2), the levels a subject lacks drawn from their conditional under the
// current R_k. 0, or 1012 when the pass or a worker fails.
[[nodiscard]] int32_t rside_residual_pass(RsideState* state);

// One update at iteration `iteration`; with want_loglik the R-side log-likelihood of the new
// parameters goes to log_likelihood (its negative). 0, or 1012 when the pass, a Wishart draw or a
// log-likelihood evaluation fails. A failing NUTS transition is not an error.
[[nodiscard]] int32_t cov_update_rside(RsideState* state, int32_t iteration, bool want_loglik);

// Minus the R-side log-likelihood at the state's theta (every group, with the matrices rebuilt
// from theta), through the subject form when some subject lacks a level. 0, or the status of the
// pass or an objective.
[[nodiscard]] int32_t rside_minus_loglik(RsideState* state, double* value);

}  // namespace zyl
