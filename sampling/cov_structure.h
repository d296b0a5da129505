// Covariance structures (the TYPE= codes are the rows of records/cov_types.h): the packed block
// matrix V(theta) of one block with its derivative matrices dV/dtheta_k.
//
// Parameters are on their natural scale (variances, covariances, correlations, loadings) and are
// taken as they are: a negative variance makes its square root NaN, and the evaluation that
// follows rejects the matrix. Nothing here allocates; the builds are called at every leapfrog
// step of a block's sampler.
#pragma once
#include <cstdint>

#include "records/cov_types.h"

namespace zyl {

// What the builds need to know of one block.
struct CovBlockShape {
  int32_t type;          // CovStructureType; other codes build nothing
  int32_t order;         // q, the block order
  int32_t band;          // b: UN and type 23 the order capped at q; others the order or kCovNoOrder
  int32_t param_count;   // P, parameters of one block
  int32_t effect_count;  // VC: number of variances
  const int32_t* effect_ends;  // VC: one past the last column of each effect
};

// True for the codes whose rows say they are built.
[[nodiscard]] bool cov_structure_known(int32_t type);

// Writes the packed lower triangle of V (q(q+1)/2 doubles) from the block's P parameters. Every
// element is written; those the structure leaves out are 0. An unknown code leaves V unchanged.
// Reads no parameter beyond P.
void cov_build_matrix(const CovBlockShape& shape, const double* theta, double* V);

// Writes the P derivative matrices dV/dtheta_k, packed, one after another (P q(q+1)/2 doubles),
// at the same parameters. An unknown code leaves them unchanged.
void cov_build_derivatives(const CovBlockShape& shape, const double* theta, double* dV);

// The build step of a block's objective: the matrix always, the derivative matrices unless
// build_only is set or dV is null.
void cov_block_build(const CovBlockShape& shape, const double* theta, double* V, double* dV,
                     bool build_only);

}  // namespace zyl
