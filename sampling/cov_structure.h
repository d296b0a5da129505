// Covariance structures: the TYPE= codes, their parameter counts and order, and the packed block
// matrix V(theta) of one block with its derivative matrices dV/dtheta_k.
//
// Parameters are on their natural scale (variances, covariances, correlations, loadings) and are
// taken as they are: a negative variance makes its square root NaN, and the evaluation that
// follows rejects the matrix. Nothing here allocates; the builds are called at every leapfrog
// step of a block's sampler.
#pragma once
#include <cstdint>

namespace zyl {

enum CovStructureType : int32_t {
  COV_VC = 1,       // variance components: one variance per effect
  COV_CS = 2,       // compound symmetry: sigma^2, tau
  COV_UN = 3,       // unstructured, banded when an order b < q is given
  COV_AR1 = 4,      // first-order autoregressive: sigma^2, rho
  COV_ARH1 = 5,     // heterogeneous AR(1): sigma^2_1..q, rho
  COV_TOEP = 6,     // Toeplitz: sigma^2, then the covariances of lags 1..P-1
  COV_ARMA11 = 13,  // ARMA(1,1): sigma^2, gamma, rho
  COV_FA1 = 14,     // one-factor analytic: loadings, then specific variances
  COV_HF = 18,      // Huynh-Feldt: sigma^2_1..q, lambda
  COV_CSH = 19,     // heterogeneous compound symmetry: sigma^2_1..q, rho
  COV_TOEPH = 20,   // heterogeneous Toeplitz: sigma^2_1..q, rho_1..P-q
  COV_ANTE1 = 22,   // first-order antedependence: sigma^2_1..q, rho_1..q-1
  COV_UNR = 23,     // unstructured in variances and in-band correlations
};

// The band of a structure given without an order.
inline constexpr int32_t kCovNoOrder = 2147483647;

// What the builds need to know of one block.
struct CovBlockShape {
  int32_t type;          // CovStructureType; other codes build nothing
  int32_t order;         // q, the block order
  int32_t band;          // b: UN and type 23 the order capped at q; others the order or kCovNoOrder
  int32_t param_count;   // P, parameters of one block
  int32_t effect_count;  // VC: number of variances
  const int32_t* effect_ends;  // VC: one past the last column of each effect
};

// True for the codes of the table above.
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
