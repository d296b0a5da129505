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

}  // namespace zyl
