// The library's own exponential and power functions.
//
// num_exp and num_pow report overflow (and a negative base to a non-integer power) by raising a
// continuable exception through fpx_raise; when the host lets execution go on they return their
// fallback: num_exp infinity, num_pow the largest double. num_pow_checked raises nothing and
// reports through its status instead.
#pragma once
#include <cstdint>

namespace zyl {

// log of the largest double: the guarded exponentials answer MissingValue from here up.
inline constexpr double kExpOverflowArg = 709.782712893384;
// Arguments below this give 0 without raising.
inline constexpr double kExpUnderflowArg = -708.3964185;

// Statuses of num_pow_checked.
enum PowStatus : int {
  POW_OK = 0,
  POW_OVERFLOW = 1,
  POW_NEGATIVE_BASE = 2,  // negative base with a non-integer exponent
  POW_ZERO_BASE = 3,      // zero raised to a non-positive power
};

// exp(x) by Cody and Waite's reduction; 0 below kExpUnderflowArg; a NaN passes through.
double num_exp(double x);

// a raised to b; 0 to any non-zero power is 0, and 0 to the power 0 is 1.
double num_pow(double a, double b);

// a raised to b with a PowStatus; MissingValue whenever the status is not POW_OK.
double num_pow_checked(double a, double b, int* status);

// num_exp(x) below kExpOverflowArg, MissingValue from there up; never raises. A NaN passes through.
double guarded_exp(double x);

// out_i = guarded_exp(x_i), bit for bit, through the processor build's vectorised loop; out may
// be x.
void vec_guarded_exp(const double* x, double* out, int64_t n);

}  // namespace zyl
