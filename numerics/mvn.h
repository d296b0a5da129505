// The multivariate normal log density with a packed covariance, and the multivariate normal draw
// from a packed Cholesky factor.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct PackedCholesky;
struct RngStream;

// Work record of one density evaluation.
struct MvnDensityWork {
  const double* point;       // x
  const double* mean;        // m
  double* difference;        // n doubles: x - m, then z = L^-1 (x - m)
  double result;             // log density, written by mvn_quadform
  PackedCholesky* cholesky;  // the covariance (source) and its factor
  double constant;           // -0.5 log det S - n log(2 pi) / 2, written by mvn_log_norm
};
static_assert(offsetof(MvnDensityWork, result) == 24);
static_assert(offsetof(MvnDensityWork, constant) == 40);

// Status of mvn_log_norm for a covariance that is not positive definite.
inline constexpr int32_t kMvnNotPositiveDefinite = 1002;

// log N(x; m, S) for a packed S of order n; MissingValue when S is not positive definite, n <= 0,
// or the work pool or its blocks cannot be had. Takes its work space from a pool of its own, so
// it may run on several threads at once.
double mvn_log_density(const double* x, const double* m, const double* S, int32_t n);
// Doubles of the work space the second form takes: n + 2 n (n + 1) / 2.
int64_t mvn_density_scratch(int32_t n);
// The same density in the caller's work space (mvn_density_scratch(n) doubles), for sampler loops
// that must not allocate; MissingValue only when S is not positive definite or n <= 0.
double mvn_log_density(const double* x, const double* m, const double* S, int32_t n, double* scratch);

// Factors the covariance and writes the constant; 0, or 1002 when it is not positive definite.
[[nodiscard]] int32_t mvn_log_norm(MvnDensityWork* work);
// Writes result = -0.5 |L^-1 (x - m)|^2 + constant; the factor and constant must be in place.
[[nodiscard]] int32_t mvn_quadform(MvnDensityWork* work);

// One draw of N(mean, L L') into out: z_i = rv_normal(stream) in index order, out_i =
// sum over j <= i of L(i, j) z_j, plus mean_i. Advances the stream by exactly n normal draws;
// nothing for n <= 0. Returns 0, or 1 (nothing drawn) when the stream has no normal operation.
[[nodiscard]] int32_t rv_mvn_packed(const double* mean, const double* L, double* out, double* z, int32_t n, RngStream* stream);

}  // namespace zyl
