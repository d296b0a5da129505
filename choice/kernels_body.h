// The loops of one processor build of the dispatched choice kernels (see kernels_dispatch.h).
// Included by exactly one source per build, inside that source's target options; everything is in
// an unnamed namespace so that the linker cannot mix the builds. No element's sum is reordered: the
// inner loops run over independent elements of one contiguous row, which the wider build
// vectorises as it is.

namespace zyl {
namespace {

inline int64_t body_packed_row(int64_t i) { return i * (i + 1) / 2; }

// Row by row: each row of X adds its outer product, one contiguous packed row per variable.
void body_crossprod_add(const double* x, int32_t rows, int32_t n, double* s) {
  for (int64_t r = 0; r < rows; ++r) {
    const double* row = x + r * n;
    for (int64_t i = 0; i < n; ++i) {
      const double xi = row[i];
      if (xi == 0.0) continue;
      double* __restrict srow = s + body_packed_row(i);
      for (int64_t j = 0; j <= i; ++j) srow[j] += xi * row[j];
    }
  }
}

void body_tri_times_columns(const double* l, const double* b, double* out, int32_t n, int32_t m) {
  for (int64_t i = 0; i < n; ++i) {
    double* __restrict o = out + i * m;
    for (int64_t c = 0; c < m; ++c) o[c] = 0.0;
    const double* lrow = l + body_packed_row(i);
    for (int64_t k = 0; k <= i; ++k) {
      const double lik = lrow[k];
      const double* brow = b + k * m;
      for (int64_t c = 0; c < m; ++c) o[c] += lik * brow[c];
    }
  }
}

const ChoiceKernelTable kBodyTable = {&body_crossprod_add, &body_tri_times_columns};

}  // namespace
}  // namespace zyl
