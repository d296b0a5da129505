// The objective of one covariance block: minus the log-likelihood of the vectors the block
// governs plus the block's COVPRIOR= terms, with its gradient in the block's parameters. The
// No-U-Turn sampler of the block uses it as its potential energy; the covariance updates call it in
// build-only mode to leave the block's matrix for given parameters.
//
// Two forms: the cross-product form reads the data only through S = sum of v v' over the N
// vectors of the level (G blocks, and R blocks whose subjects have every level), and gives value
// and gradient in O(q^3 + P q^2): every trace tr(A dV_k) of two symmetric matrices is the
// element-wise sum A o dV_k over the packed triangle. The subject form (R blocks with incomplete
// subjects) sums the log-determinants of each subject's sub-matrix here and gets the quadratic
// forms from a pass over the data rows; it gives the value only.
#pragma once
#include <cstdint>

#include "sampling/cov_structure.h"

namespace zyl {

struct SubjectThreadEntry;

// 1/2 log(2 pi).
inline constexpr double kHalfLog2PiCov = 0.9189385332046728;

// Scratch of one side's evaluations, preallocated for order q and P parameters.
struct CovObjectiveWork {
  double* derivs;           // P packed matrices dV/dtheta_k
  double* packed;           // q(q+1)/2: V^-1 S V^-1, then the log-determinant factor
  double* dense;            // q x q, the sandwich's scratch
  double* deriv_traces;     // P: tr(V^-1 dV_k)
  double* weighted_traces;  // P: tr(V^-1 S V^-1 dV_k)
  double* sweep_row;        // q
  char* mask;               // q
};

// Doubles cov_objective_carve takes for order q and P parameters.
int64_t cov_objective_work_doubles(int32_t q, int32_t P);
// Carves the work from `block` (cov_objective_work_doubles doubles) and `mask` (q characters).
void cov_objective_carve(CovObjectiveWork* work, double* block, char* mask, int32_t q, int32_t P);

// The subject form's quadratic forms: runs the pass over the rows and leaves the sum of
// r_s' V_s^-1 r_s over the level's subjects in *total. 0; -1 when a subject's sub-matrix is
// singular; another status from the host's pass runner.
using CovQuadformRunner = int32_t (*)(void* context, double* total);

// Where a subject-form evaluation finds its subjects: the R side's per-thread lists and groups.
struct CovSubjectForm {
  const SubjectThreadEntry* entries;  // one per thread
  int32_t threads;
  const int32_t* subject_group;  // per subject its group, null: all group 0
  int32_t level;                 // the block's group
  int32_t level_stride;          // the R side's column_count, stride of the level lists
  CovQuadformRunner run_quadforms;
  void* pass_context;
};

// One block as the objective sees it: the level's matrix and inverse slots, the data summary and
// the prior.
struct CovBlockTarget {
  CovBlockShape shape;
  double* V;          // the level's matrix slot, written by every call
  double* V_inverse;  // the level's inverse slot, written by every evaluation
  const double* S;    // the level's cross-products (packed)
  double subjects;    // N, the vectors summarised by S
  // The G side's COVPRIOR=: kind (0 on the R side), the half-Cauchy scale or half-normal variance.
  int32_t prior_kind;
  double prior_a;
  double singularity_tolerance;  // relative pivot tolerance of the inversion
  double cholesky_tolerance;     // pivot tolerance of the log-determinant
  CovObjectiveWork work;
  const CovSubjectForm* subject_form;  // set: the value through the subject form
};

inline constexpr double kCovSingularityTolerance = 1e-12;
inline constexpr double kCovCholeskyTolerance = 1e-12;

// Evaluates the block at theta (P values). build_only: writes V alone and returns 0 (value and
// gradient may be null). Otherwise: V^-1 into the inverse slot; *value = minus the log-likelihood
// plus the prior terms; gradient (P values, may be null; not written by the subject form) its
// derivative. Returns 0; -1 when V is not positive definite (a failed inversion pivot) or a subject
// of the pass is singular; the log-determinant's status (minus its failed pivots); the pass
// runner's status. On failure value and gradient keep what they held, except that the subject
// form may have started its value.
[[nodiscard]] int32_t cov_block_objective(const double* theta, CovBlockTarget* target, double* value,
                            double* gradient, bool build_only);

// V^-1 of the packed V (order q) into `inverse` by sweeping every pivot. 0, or -1 when a pivot
// fails the relative tolerance (V not positive definite). mask and row hold q entries.
[[nodiscard]] int32_t cov_invert(const double* V, double* inverse, int32_t q, char* mask, double* row,
                   double relative_tolerance);

// tr(A B) of two packed symmetric matrices of order q: the element-wise product summed over the
// whole matrix, the off-diagonal elements twice.
double pk_trace_product(const double* A, const double* B, int32_t q);

// Whether the block's COVPRIOR= kinds 3 to 5 score parameter k (a variance) of the structure.
[[nodiscard]] bool cov_prior_scores_param(const CovBlockShape& shape, int32_t k);

}  // namespace zyl
