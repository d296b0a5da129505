// The Wishart draw of the random-coefficient precision (Bartlett
// decomposition).
#pragma once
#include <cstdint>

#include "choice/random_stream.h"

namespace zyl {

struct WishartDrawRecord {
  double *output;  // dense q x q result, both triangles
  double df;
  const double *scale;  // packed scale V of order q
  int32_t mode;         // 1 draw, 2 df V
  int32_t order;        // q
  double *work;         // q(q+1) + q^2 doubles
  ChoiceRandomStream *stream;
  // The draw's own scratch.
  double last_variate;
  int32_t tries;
  double shape;
};

// 0 after a draw (or mode 2), 1 for an unusable request (df not finite, q <= 0,
// df < q - 1, a scale element not finite, a scale that is not positive
// definite), 3000 for another mode.
[[nodiscard]] int32_t ch_cov_draw_wishart(WishartDrawRecord *r);

// One Wishart(df, scale) draw of order q into the packed lower triangle `packed`; dense (q x q) and
// work (as the record's) are scratch. The draw's result code.
[[nodiscard]] int32_t ch_cov_draw_wishart_packed(double df, const double *scale, int32_t q, double *dense, double *work,
                                   ChoiceRandomStream *stream, double *packed);

}  // namespace zyl
