// The latent-utility step of the multinomial probit Gibbs sampler: the
// conditional tables of the differenced covariance (prepared once per
// iteration), the component-by-component truncated normal draw of one choice
// unit, and the unit counts of an allocation set.
#pragma once
#include <cstdint>

#include "rng/rng_stream.h"

namespace zyl {

// Per-iteration tables of Sigma (order m = J - 1). Component l is normal given
// the others with mean d_l + w_l' (u_-l - d_-l) and variance tau2[l]; w_l =
// Sigma_-l,-l^-1 sigma_-l,l is kept folded (m - 1 values at weights + l (m -
// 1), the others in index order) so that a draw costs one dot product.
struct ProbitConditionals {
  int32_t m;
  double *tau;     // m conditional standard deviations
  double *weights; // m (m - 1)
};

// Doubles of work that ch_smp_probit_conditionals needs for order m.
int64_t ch_smp_probit_conditionals_work(int32_t m);

// Fills the tables from the packed Sigma. work holds
// ch_smp_probit_conditionals_work(m) doubles. Returns 0, or 1 when a
// Sigma_-l,-l cannot be inverted or a conditional variance is not positive (the
// tables are then not usable).
[[nodiscard]] int32_t ch_smp_probit_conditionals(const double *sigma_packed, int32_t m,
                                   ProbitConditionals *cond, double *work);

// Rules of a component: draw at or above the bound, at or below it, or keep the
// value.
inline constexpr int8_t kProbitAbove = 1;
inline constexpr int8_t kProbitBelow = -1;
inline constexpr int8_t kProbitKeep = 0;

// Candidates drawn per component before it keeps its value.
inline constexpr int32_t kProbitCandidates = 20;

// Draws the m components of one unit's latent vector u in turn (each draw sees
// the values already updated) given the differenced means d. The bound is B =
// max(0, largest other component), 0 for m = 1. Returns the number of
// components that kept their value after missing every candidate.
int32_t ch_smp_probit_draw_unit(const ProbitConditionals *cond, const double *d,
                                const int8_t *rule, double *u,
                                RngStream *stream);

// Rules of a unit of standard or MaxDiff data from the chosen fields y_0 ..
// y_{m-1}: above for 1, below for 0, keep for anything else.
void ch_smp_probit_rules_from_choice(const double *y, int32_t m, int8_t *rule);
// Rules of a unit of allocation data that chose alternative `chosen` (m = J - 1
// for the last).
void ch_smp_probit_rules_for_alternative(int32_t chosen, int32_t m,
                                         int8_t *rule);

// Units per alternative of an allocation set of n units with shares y_0 ..
// y_{J-1}: c_j = y_j n rounded half away from zero for j < J - 1, cut to what
// remains, the rest to the last alternative. A negative or non-finite count is
// taken as 0 so that the counts always sum to n.
void ch_smp_probit_allocation_counts(const double *shares, int32_t J, int64_t n,
                                     int64_t *counts);

} // namespace zyl
