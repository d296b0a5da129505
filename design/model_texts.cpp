// The column texts of a levelization model, as labels and names, for the parameter names of both
// procedures.
#include <algorithm>
#include <string>

#include "design/lev_access.h"
#include "design/param_names.h"
#include "host/abi/levelization.h"

namespace zyl {

namespace {

// UTF-16 from the levelization to the 8-bit texts of the tables (UTF-8).
std::string narrow(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Every design column of the model, effect by effect, as its label (flag 1) and name (flag 0).
}  // namespace

bool model_texts(LevInstance* lev, LevModelRecord* model, const char* mask, int64_t mask_length, ModelTexts* out) {
  *out = ModelTexts{};
  if (!model) return true;
  const LevOps* ops = lev ? lev->ops : nullptr;
  if (!ops || !ops->column_text) return false;
  const int32_t effects = dlev::effect_count(lev, model);
  for (int32_t e = 0; e < effects; ++e) {
    const int32_t columns = dlev::effect_columns(lev, model, e);
    for (int32_t j = 0; j < columns; ++j) {
      out->labels.push_back(narrow(ops->column_text(lev, model, e, j, u"%V %F*%V %F", 1)));
      out->names.push_back(narrow(ops->column_text(lev, model, e, j, u"%V %F*%V %F", 0)));
    }
  }
  if (mask) out->mask.assign(mask, static_cast<size_t>(std::max<int64_t>(mask_length, 0)));
  return true;
}

}  // namespace zyl
