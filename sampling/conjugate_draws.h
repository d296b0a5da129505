// The small dense steps every conjugate update shares: the inverse of a packed
// matrix by sweeps, the draw of a normal vector given its precision and
// precision-weighted mean, and the quadratic form x' S x.
#pragma once
#include <cstdint>

namespace zyl {

struct RngStream;

// Sweeps every pivot of the packed A (order n) against 1e-12 times its
// diagonal, leaving A^-1; a pivot that fails leaves its row and column at zero,
// so that direction stays fixed. mask and work take n characters and doubles.
// Returns the swept count.
int32_t smp_invert_packed(double* A, int32_t n, char* mask, double* work);

// Doubles of work smp_draw_from_precision needs for order n.
inline int64_t smp_precision_draw_work(int32_t n) {
  return 3 * static_cast<int64_t>(n) + static_cast<int64_t>(n) * (n + 1) / 2;
}

// x ~ N(A^-1 b, A^-1) for the packed precision A (order n, overwritten by its
// inverse): V = A^-1 by sweeps, mean = V b into `mean`, the factor of V with
// pivot tolerance 1e-8 |V_ii|, then x = mean + L z with n normals of the stream
// in index order.
void smp_draw_from_precision(double* A, const double* b, int32_t n, double* mean, double* x, char* mask, double* work,
                             RngStream* stream);

// x' S x for the packed S of order n.
double smp_quadform(const double* S, const double* x, int32_t n);

}  // namespace zyl
