/*
 * Supplies the constant, identity and domain-check routines, and computes the Pearson term with
 * its first two derivatives in mu. fam_pearson_term leaves r, V and r^2 in the record's scratch
 * cells and the derivatives read them back. It must therefore run first, for the same mean and
 * response.
 */
#include "numerics/family_shared.h"

namespace zyl {

double num_identity(double x) { return x; }
double num_identity(double x, double) { return x; }
double num_identity(double y, double, const double*, double) { return y; }
void num_identity(double*, ResponseFamily*) {}

double fam_zero(double) { return 0.0; }
double fam_zero(double, double) { return 0.0; }
double fam_zero(ResponseFamily*) { return 0.0; }

int fam_check_any(double) { return 1; }
// Comparisons with a NaN are false, so a NaN fails this check and those below.
int fam_check_open_unit(double x) { return x > 0.0 && x < 1.0; }
int fam_check_closed_unit(double x) { return x >= 0.0 && x <= 1.0; }
int fam_check_nonneg(double x) { return x >= 0.0; }
int fam_check_positive(double x) { return x > 0.0; }

double fam_pearson_term(ResponseFamily* family, double r, double v) {
  double* s = family->scratch + kScratchPearson;
  s[0] = r;
  s[1] = v;
  s[2] = r * r;
  return family->weight * s[2] / v;
}

double fam_pearson_term_d1(const ResponseFamily* family, double v1) {
  const double* s = family->scratch + kScratchPearson;
  const double r = s[0], v = s[1], r2 = s[2];
  // The first part comes from dr/dmu = -1, the second from 1/V.
  return family->weight * (-2.0 * r / v - r2 * v1 / (v * v));
}

double fam_pearson_term_d2(const ResponseFamily* family, double v1, double v2) {
  const double* s = family->scratch + kScratchPearson;
  const double r = s[0], v = s[1], r2 = s[2];
  const double vv = v * v;
  // The cross term 4 r V'/V^2 gathers two equal halves, one from each part of the first
  // derivative.
  return family->weight *
         (2.0 / v + 4.0 * r * v1 / vv + 2.0 * r2 * v1 * v1 / (vv * v) - r2 * v2 / vv);
}

}  // namespace zyl
