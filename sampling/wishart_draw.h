// Wishart variates by the Bartlett decomposition, for the conjugate
// inverse-Wishart updates of the covariance blocks: the caller passes the
// inverse of the posterior scale and takes the draw as the new precision
// matrix.
#pragma once
#include <cstdint>

namespace zyl {

struct RngStream;

inline constexpr int32_t kWishartDraw = 1;  // a random draw
inline constexpr int32_t kWishartMean = 2;  // nu Sigma, no variates
inline constexpr int32_t kWishartBadKind = 3000;

// The argument record, filled by the caller.
struct WishartRequest {
  double last_variate;  // the last chi-square variate drawn
  double* result;       // dense n x n, row-major; both triangles are written
  int32_t retries;      // draws spent on the current diagonal element
  double df;            // nu
  const double* scale;  // Sigma, packed of order n
  int32_t kind;         // kWishartDraw or kWishartMean
  int32_t dimension;    // n
  double* work;         // wishart_work_size(n) doubles
  RngStream* stream;
};

// Doubles of work for order n: the factor of Sigma, the Bartlett matrix and a
// dense n x n area.
inline int64_t wishart_work_size(int32_t n) { return static_cast<int64_t>(n) * (n + 1) + static_cast<int64_t>(n) * n; }

// W ~ Wishart(nu, Sigma) = L B B' L' with Sigma = L L' and B lower triangular,
// B_jj^2 ~ chi^2(nu - j) and B_jk ~ N(0, 1) below the diagonal. Returns 0; 1
// for nu missing or below n - 1, n <= 0, a missing scale element or a scale
// that is not positive definite (nothing drawn, result unchanged), or when a
// diagonal element drew 500 times outside [1e-11, 1e27] (the last value kept,
// the draw completed); kWishartBadKind for another kind.
[[nodiscard]] int32_t cov_draw_wishart(WishartRequest* request);

}  // namespace zyl
