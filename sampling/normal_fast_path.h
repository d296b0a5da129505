// The conjugate Gibbs step of the normal linear model without random effects, repeated measures,
// missing responses or offset: the fixed effects from their normal full conditional and the
// residual variance from its inverse gamma full conditional, both from the design's cross-products
// alone, so an iteration touches no data row.
#pragma once
#include <cstdint>

namespace zyl {

struct RngStream;

// Caller-owned arrays; the set-up fills them and the step reads them.
struct NormalFastPath {
  int32_t p = 0;                                 // kept fixed-effect columns
  double* kr = nullptr;                          // packed order p + 1: [X y]'[X y] over the kept columns
  double* mean = nullptr;                        // p: least-squares estimate, then the current draw's mean
  double* cov = nullptr;                         // packed p: (X'X)^-1
  double* factor = nullptr;                      // packed p: Cholesky factor of (X'X)^-1
  double* scaled = nullptr;                      // packed p: sigma times factor, or the factor of V
  const double* prior_precision = nullptr;       // packed p: inverse prior covariance; null for a flat prior
  const double* prior_precision_mean = nullptr;  // p: precision times prior mean; null without a mean
  double* work = nullptr;                        // normal_fast_work_size(p) doubles
  char* mask = nullptr;                          // p + 1 characters
  double shape = 4.0;                            // a: prior degrees of freedom of sigma^2
  double scale = 4.0;                            // b: prior sum of squares of sigma^2
  double observations = 0.0;                     // N
};

// Doubles of `work` for p columns.
int64_t normal_fast_work_size(int32_t p);
// Doubles of the five packed/vector arrays kr, mean, cov, factor, scaled for p columns.
int64_t normal_fast_array_size(int32_t p);
// Points the arrays of f at the block of normal_fast_array_size(p) doubles.
void normal_fast_carve(NormalFastPath& f, int32_t p, double* block);

// Fills kr, mean, cov and factor from the design's packed cross-products K and their swept form Ks
// (both of order design_columns + 1, the response last) and the design's column mask ('1' for kept
// columns). Returns the kept-column count, which must equal f.p.
[[nodiscard]] int32_t normal_fast_setup(NormalFastPath& f, const double* K, const double* Ks, const char* column_mask,
                          int32_t design_columns);

// Inverts a packed prior covariance of order p into precision (packed p) by sweeps; precision_mean
// (p, may be null) receives precision times mean when mean is not null. Returns the swept count.
int32_t normal_fast_prior_precision(const double* prior_cov, const double* prior_mean, int32_t p, double* precision,
                                    double* precision_mean, char* mask, double* work);

// One Gibbs iteration: beta = theta[0 .. p) given sigma^2 = theta[p], then theta[p] given beta.
// Draws p normals then one gamma variate from the stream, in that order.
void normal_fast_step(NormalFastPath& f, double* theta, RngStream* stream);

}  // namespace zyl
