// Small routines that several family slots share: the identity and zero routines, the guarded
// logarithms, the domain checks and the Pearson term over a variance function.
#pragma once
#include <cmath>

#include "numerics/family.h"

namespace zyl {

// num_identity serves every slot whose value is its first argument (the identity link and its
// starting mean, the log link's mean derivatives, the Poisson variance) and, as a routine
// without result, the binary normalising constant, which adds nothing.
double num_identity(double x);
double num_identity(double x, double ignored);
double num_identity(double y, double e, const double* trials, double c);
void num_identity(double* accumulator, ResponseFamily* family);

// fam_zero serves every slot whose value is 0.
double fam_zero(double x);
double fam_zero(double x, double ignored);
double fam_zero(ResponseFamily* family);

// Domain checks: non-zero when x lies inside.
int fam_check_any(double x);          // every x (also a NaN)
int fam_check_open_unit(double x);    // 0 < x < 1
int fam_check_closed_unit(double x);  // 0 <= x <= 1
int fam_check_nonneg(double x);       // x >= 0
int fam_check_positive(double x);     // x > 0

// log of the fixed floor 1e-12.
inline constexpr double kLogFloor12 = -27.631021115928547;

// log x above the floor e, below it the tangent line at e, so the value stays finite and
// increasing for x <= 0.
inline double fam_log_floor(double x, double e) {
  return x > e ? std::log(x) : std::log(e) + (x - e) / e;
}

// fam_log_floor with the fixed floor 1e-12.
inline double fam_log12(double x) {
  return x > 1e-12 ? std::log(x) : (x - 1e-12) / 1e-12 + kLogFloor12;
}

// Pearson term w r^2 / V; keeps r, V and r^2 in the scratch area for the derivatives.
double fam_pearson_term(ResponseFamily* family, double r, double v);
// Its derivatives in mu given V' and V''.
double fam_pearson_term_d1(const ResponseFamily* family, double v1);
double fam_pearson_term_d2(const ResponseFamily* family, double v1, double v2);

// Scratch cells: the negative log-likelihood owns 0-3 and the Pearson term 6-8, so a derivative
// still finds its own objective's values after another objective ran. The other derivatives
// recompute their cheap terms from the record.
inline constexpr int kScratchNegloglik = 0;
inline constexpr int kScratchPearson = 6;

}  // namespace zyl
