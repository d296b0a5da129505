/*
 * Turns a block's dimension and order into its number of free covariance parameters. The type's
 * table row picks the counting rule, the arithmetic runs in 64 bits, and the result is clamped to
 * the int32_t range on return. The effective order goes back through band when the caller passes a
 * pointer. A type without a row skips the switch, which gives 0 parameters and the order as it
 * came in.
 */
#include "design/cov_params.h"

#include <algorithm>
#include <limits>

#include "records/cov_types.h"

namespace zyl {

namespace {

// Free elements of a band of b diagonals in a d x d symmetric matrix.
int64_t banded(int64_t b, int64_t d) { return b * (2 * d - b + 1) / 2; }

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t dsg_cov_param_count(int32_t type, int32_t d, int32_t q, int32_t fa_specific, int32_t vc_effects, bool r_side,
                            int32_t* band) {
  const int64_t dd = d;
  const bool q_open = q == kCovNoOrder || q > d;
  int32_t b = q;
  int64_t p = 0;
  const CovTypeRow* row = cov_type_row(type);
  if (row) {
    switch (row->count) {
      case CovCount::kEffects:
        p = r_side ? 1 : vc_effects;
        break;
      case CovCount::kUpToTwo:
        p = std::min<int64_t>(2, dd);
        break;
      case CovCount::kBanded:
        b = std::min(q, d);
        p = banded(b, dd);
        break;
      case CovCount::kVariancesPlusOne:
        p = dd == 1 ? 1 : dd + 1;
        break;
      case CovCount::kLags:
        p = q_open ? dd : q;
        break;
      case CovCount::kUpToThree:
        p = std::min<int64_t>(3, dd);
        break;
      case CovCount::kFactor: {  // the order never exceeds the dimension in the count
        int64_t f = std::min<int64_t>(q, dd);
        if (r_side) {
          p = dd == 1 ? 1 : dd + banded(f, dd);
        } else {
          // Without a given variant the specific part has one parameter per dimension. With dd = 4
          // and q = 1 that is 4 + 4 = 8.
          p = (fa_specific == kCovNoOrder ? dd : fa_specific) + banded(f, dd);
        }
        break;
      }
      case CovCount::kVariancesPlusLags:
        // One variance per dimension plus the off-diagonal lags. With dd = 4, q = 2 gives 4 + 2 -
        // 1 = 5, and an open order gives 2 * 4 - 1 = 7.
        p = q_open ? 2 * dd - 1 : dd + q - 1;
        break;
      case CovCount::kVariancesPlusChain:
        p = 2 * dd - 1;
        break;
      case CovCount::kCorrelations:
        p = q_open ? dd * (dd + 1) / 2 : banded(q, dd);
        b = std::min(q, d);
        break;
    }
  }
  if (band) *band = b;
  return clamp32(p);
}

}  // namespace zyl
