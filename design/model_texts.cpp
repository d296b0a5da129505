// The column texts of a levelization model, as labels and names, for the parameter names of both
// procedures.
#include <algorithm>
#include <string>

#include "design/lev_access.h"
#include "design/param_names.h"
#include "host/abi/levelization.h"
#include "host/text.h"

namespace zyl {

// Every design column of the model, effect by effect, as its label (flag 1) and name (flag 0).
bool model_texts(LevInstance* lev, LevModelRecord* model, const char* mask, int64_t mask_length, ModelTexts* out) {
  *out = ModelTexts{};
  if (!model) return true;
  const LevOps* ops = lev ? lev->ops : nullptr;
  if (!ops || !ops->column_text) return false;
  const int32_t effects = dlev::effect_count(lev, model);
  for (int32_t e = 0; e < effects; ++e) {
    const int32_t columns = dlev::effect_columns(lev, model, e);
    for (int32_t j = 0; j < columns; ++j) {
      out->labels.push_back(wstr_to_utf8(ops->column_text(lev, model, e, j, u"%V %F*%V %F", 1)));
      out->names.push_back(wstr_to_utf8(ops->column_text(lev, model, e, j, u"%V %F*%V %F", 0)));
    }
  }
  if (mask) out->mask.assign(mask, static_cast<size_t>(std::max<int64_t>(mask_length, 0)));
  return true;
}

}  // namespace zyl
