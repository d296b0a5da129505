#include "design/cov_params.h"

#include <algorithm>

namespace zyl {

namespace {

constexpr int32_t kUnset = 2147483647;

// Free elements of a band of b diagonals in a d x d symmetric matrix.
int64_t banded(int64_t b, int64_t d) { return b * (2 * d - b + 1) / 2; }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kUnset)); }

}  // namespace

int32_t dsg_cov_param_count(int32_t type, int32_t d, int32_t q, int32_t fa_specific, int32_t vc_effects, bool r_side,
                            int32_t* band) {
  const int64_t dd = d;
  const bool q_open = q == kUnset || q > d;
  int32_t b = q;
  int64_t p = 0;
  switch (type) {
    case 1:  // VC
      p = r_side ? 1 : vc_effects;
      break;
    case 2:  // CS
    case 4:  // AR(1)
      p = std::min<int64_t>(2, dd);
      break;
    case 3:  // UN, banded by its order
      b = std::min(q, d);
      p = banded(b, dd);
      break;
    case 5:   // ARH(1)
    case 18:  // HF
    case 19:  // CSH
    case 30:
      p = dd == 1 ? 1 : dd + 1;
      break;
    case 6:  // TOEP
      p = q_open ? dd : q;
      break;
    case 13:  // ARMA(1,1)
      p = std::min<int64_t>(3, dd);
      break;
    case 14: {  // FA: the order never exceeds the dimension in the count
      int64_t f = std::min<int64_t>(q, dd);
      if (r_side) {
        p = dd == 1 ? 1 : dd + banded(f, dd);
      } else {
        p = (fa_specific == kUnset ? dd : fa_specific) + banded(f, dd);
      }
      break;
    }
    case 20:  // TOEPH
      p = q_open ? 2 * dd - 1 : dd + q - 1;
      break;
    case 22:  // ANTE(1)
      p = 2 * dd - 1;
      break;
    case 23:  // unstructured variances and correlations
      p = q_open ? dd * (dd + 1) / 2 : banded(q, dd);
      b = std::min(q, d);
      break;
    default:
      p = 0;
      break;
  }
  if (band) *band = b;
  return clamp32(p);
}

}  // namespace zyl
