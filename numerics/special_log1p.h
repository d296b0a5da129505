// log(1 + x), accurate for small x.
#pragma once

namespace zyl {

// log(1 + x); MissingValue for x < -1.
double num_log1p(double x);

}  // namespace zyl
