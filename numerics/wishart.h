// Log densities of the Wishart and inverse Wishart distributions for packed symmetric positive
// definite matrices. Fill a zeroed WishartDensityArgs, call wishart_log_norm once (it factors the
// scale and sets the constants), then wishart_log_density for each variate.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct PackedCholesky;

inline constexpr int32_t kWishartType = 123456;
inline constexpr int32_t kInverseWishartType = 123457;

// Statuses.
inline constexpr int32_t kWishartBadType = 1;
inline constexpr int32_t kWishartBadInput = 1002;

struct WishartDensityArgs {
  double degrees_of_freedom;   // nu; nu + p + 1 for the inverse Wishart
  int32_t type;                // kWishartType or kInverseWishartType
  PackedCholesky* scale;       // S, order p, with the caller's factor array
  PackedCholesky* variate;     // X, order p, with its own factor array
  double result;               // the log density
  double logdet_coefficient;   // (df - p - 1) / 2
  double half_df;              // df / 2
  double half_df_order;        // df p / 2
  double* work;                // 2p doubles of scratch
  double log_norm_constant;
};
static_assert(offsetof(WishartDensityArgs, type) == 8);
static_assert(offsetof(WishartDensityArgs, scale) == 16);
static_assert(offsetof(WishartDensityArgs, result) == 32);
static_assert(offsetof(WishartDensityArgs, work) == 64);
static_assert(offsetof(WishartDensityArgs, log_norm_constant) == 72);

// 0; 1002 for a missing or non-positive-definite scale, df <= 0, df below the order or a failing
// log multivariate gamma; 1 for another type.
[[nodiscard]] int32_t wishart_log_norm(WishartDensityArgs* args);

// 0 with result set; 1002 for a missing or non-positive-definite variate, orders that differ, a
// scale that wishart_log_norm has not factored or no work array; 1 for another type.
[[nodiscard]] int32_t wishart_log_density(WishartDensityArgs* args);

}  // namespace zyl
