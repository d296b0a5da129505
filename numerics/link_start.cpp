// Starting means of the iterations, from the response alone.
#include "host/abi/types.h"
#include "numerics/link.h"

namespace zyl {

namespace {

// The first candidate strictly inside (e, 1 - e): the observed proportion, the proportion
// shrunk towards 1/2 by c, then y/(y + 1).
double start_proportion(double y, double e, const double* trials, double c) {
  const double n = trials ? *trials : 1.0;
  const double hi = 1.0 - e;
  double p = y / n;
  if (e < p && p < hi) return p;
  p = (y + c) / (n + 2.0 * c);
  if (e < p && p < hi) return p;
  p = y / (y + 1.0);
  if (e < p && p < hi) return p;
  return missing_value();
}

}  // namespace

double fam_start_logit(double y, double e, const double* trials, double c) {
  return start_proportion(y, e, trials, c);
}
double fam_start_probit(double y, double e, const double* trials, double c) {
  return start_proportion(y, e, trials, c);
}
double fam_start_cloglog(double y, double e, const double* trials, double c) {
  return start_proportion(y, e, trials, c);
}
double fam_start_loglog(double y, double e, const double* trials, double c) {
  return start_proportion(y, e, trials, c);
}
double fam_start_binomial(double y, double e, const double* trials, double c) {
  return start_proportion(y, e, trials, c);
}

double fam_start_positive(double y, double, const double* trials, double c) {
  if (y > 0.0) return trials ? y / *trials : y;
  return trials ? c / (*trials + c) : c;
}

}  // namespace zyl
