// W. J. Cody's rational Chebyshev approximations of erf and erfc, the kernel of the normal
// distribution functions.
#pragma once

namespace zyl {

// Upper end of the interval on which erf is approximated directly.
inline constexpr double kErfDirectLimit = 0.46875;

// erf(y) for |y| <= kErfDirectLimit (an odd function of y).
double cody_erf_small(double y);

// erfc(y) for y >= 0: 1 - erf(y) up to kErfDirectLimit, Cody's erfc forms above it, 0 where
// exp(-y^2) would underflow. A NaN passes through.
double cody_erfc(double y);

// erfc(y) exp(y^2) for y > kErfDirectLimit: Cody's ratio without its exponential factor.
double cody_erfcx(double y);

// exp(sign x^2/2) for sign = -1 or +1, with x^2 split so that the square is not rounded before
// the exponential.
double exp_half_square(double x, double sign);

}  // namespace zyl
