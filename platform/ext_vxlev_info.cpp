// vxlev answers about the current BY group: a CLASS variable's levels with their formatted and raw
// values, order, reference level and coding matrix, and a model's effects one after another with
// their level combinations.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

namespace {

// The asked name may arrive blank-padded, so its trailing blanks are dropped before the lengths
// are compared: "age  " with length 5 matches a variable registered as "AGE". The registered name
// is not trimmed.
bool same_name(const std::string& known, const char* name, int32_t length) {
  size_t n = static_cast<size_t>(length);
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n != known.size()) return false;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // plain char can give for bytes above 127.
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(known[i])) != std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// The parameterization the variable has in the models that follow each variable's coding.
int32_t param_code_of(const LevImpl* impl, const LevVar* v) {
  // The first model with its own coding that has the variable among its crossed CLASS factors
  // decides; later models are not consulted. Without such a model the answer is GLM.
  for (const auto& m : impl->models) {
    if (!(m->abi.options[0] & kLevOptOwnCoding)) continue;
    for (const LevEffect& e : m->effects) {
      int32_t crossed_left = e.crossed_count;
      for (const LevVar* u : e.vars) {
        // The order of the two tests matters: a variable that is no CLASS variable is skipped
        // before the count goes down. With crossed_count 1 and the variables x (continuous), A, B,
        // x uses nothing up, A is the crossed one and B is passed over as nested.
        if (!lev_is_class(u) || crossed_left-- <= 0) continue;
        if (u == v) return lev_param_code(v->coding, true);
      }
    }
  }
  return kLevParamGlm;
}

// Everything handed out points into vectors held by the variable itself, so the caller frees
// nothing, and another request for the same variable refills the same storage.
void fill_info(const LevImpl* impl, LevVar& v) {
  const int32_t n = static_cast<int32_t>(v.levels.size());
  // Starting at 1 keeps the cells from having zero width when every key is empty.
  int32_t width = 1;
  for (const LevLevel& l : v.levels) width = std::max(width, static_cast<int32_t>(l.key.size()));
  const int32_t raw_width = v.type == kVarNumeric ? 8 : std::max(v.length, 1);
  // Cells are of fixed width without terminators: the keys "A" and "LONG" become "A   LONG", and
  // level k starts at k * width.
  v.formatted_block.assign(static_cast<size_t>(n) * width, ' ');
  // Character values were stored without trailing blanks, so the blank fill restores their
  // padding.
  v.raw_block.assign(static_cast<size_t>(n) * raw_width, v.type == kVarNumeric ? '\0' : ' ');
  v.info_order.resize(static_cast<size_t>(n));
  v.info_frequencies.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const LevLevel& l = v.levels[static_cast<size_t>(k)];
    std::memcpy(v.formatted_block.data() + static_cast<size_t>(k) * width, l.key.data(), l.key.size());
    char* raw = v.raw_block.data() + static_cast<size_t>(k) * raw_width;
    if (v.type == kVarNumeric) {
      double value = l.missing ? missing_value() : l.number;
      std::memcpy(raw, &value, sizeof value);
    } else {
      std::memcpy(raw, l.raw.data(), std::min(l.raw.size(), static_cast<size_t>(raw_width)));
    }
    // Levels are kept in the order asked for: the k-th value is level k.
    v.info_order[static_cast<size_t>(k)] = k;
    v.info_frequencies[static_cast<size_t>(k)] = static_cast<int32_t>(std::min<int64_t>(l.count, INT32_MAX));
  }
  const int32_t param = param_code_of(impl, &v);
  v.info_coding.clear();
  // A single level would give a matrix of zero columns, so it gets none and the coding pointer
  // stays null.
  if (lev_param_has_coding_matrix(param) && n > 1) {
    // A reference index outside 0 .. n - 1 falls back to the last level for the matrix.
    int32_t ref = v.abi.ref_index >= 0 && v.abi.ref_index < n ? v.abi.ref_index : n - 1;
    // The matrix is stored by rows, one per level, with a column for each level but the reference.
    // With n = 3, ref = 1 and EFFECT coding the rows are (1, 0), (-1, -1), (0, 1); without EFFECT
    // coding the reference row stays (0, 0).
    v.info_coding.assign(static_cast<size_t>(n) * (n - 1), 0.0);
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i == ref) continue;
      v.info_coding[static_cast<size_t>(i) * (n - 1) + c] = 1.0;
      if (param == kLevParamEffect) v.info_coding[static_cast<size_t>(ref) * (n - 1) + c] = -1.0;
      ++c;
    }
  }
  // The pointers are taken only now, when the vectors have their final sizes, since resizing one
  // could move its data.
  v.level_data = LevLevelData{};
  v.level_data.count = n;
  v.level_data.formatted = v.formatted_block.data();
  v.level_data.raw = v.raw_block.data();
  v.level_data.order = v.info_order.data();
  v.level_data.coding = v.info_coding.empty() ? nullptr : v.info_coding.data();
  v.level_data.frequencies = v.info_frequencies.data();
  v.info = LevVariableInfo{};
  v.info.formatted_width = width;
  v.info.raw_width = raw_width;
  v.info.param_code = param;
  v.info.reference_level = v.abi.ref_index;
  v.info.levels = &v.level_data;
  v.info.type = v.type;
  v.info.number = v.number;
}

}  // namespace

const LevVariableInfo* lev_variable_info(LevInstance* instance, void*, const char* name, int32_t length, int32_t,
                                         void*) {
  LevImpl* impl = lev_impl(instance);
  // Constructed effects (by identifier) have no levels in the stand-in.
  if (!impl || !name || length <= 0) return nullptr;
  // Levels must exist before they can be described, so the request levelizes the group first and
  // gives NULL if that fails.
  if (lev_levelize(impl) != 0) return nullptr;
  for (const auto& vp : impl->vars) {
    LevVar& v = *vp;
    if (!same_name(v.name, name, length)) continue;
    // A variable without levels still answers with its widths, type and number, and -1 as its
    // reference level.
    if (!v.levelized) {
      v.info = LevVariableInfo{};
      v.info.formatted_width = v.display_width;
      v.info.raw_width = v.type == kVarNumeric ? 8 : v.length;
      v.info.reference_level = -1;
      v.info.type = v.type;
      v.info.number = v.number;
      return &v.info;
    }
    // Running out of memory becomes a recorded message and a NULL answer, so this exception does
    // not pass into the calling module.
    try {
      fill_info(impl, v);
    } catch (const std::bad_alloc&) {
      lev_fail(impl, "ERROR: The levelization ran out of memory for the levels of " + v.name + ".");
      return nullptr;
    }
    return &v.info;
  }
  return nullptr;
}

const LevEffectEntry* lev_effect_iterator(LevInstance* instance, LevModelRecord* model, int32_t first) {
  LevModel* m = lev_model(lev_impl(instance), model);
  if (!m || !m->laid_out) return nullptr;
  // The position lives in the model, so two walks over the same model would disturb each other. A
  // nonzero `first` starts again at effect 0.
  if (first) m->iterator = 0;
  if (m->iterator >= m->descriptors.size()) return nullptr;
  const size_t e = m->iterator++;
  const LevEffectDescriptor& d = m->descriptors[e];
  // One entry per model is reused, so each step overwrites what the previous call returned.
  m->entry = LevEffectEntry{};
  m->entry.combination_count = d.combination_count;
  m->entry.first_column = d.first_column;
  m->entry.column_count = d.column_count;
  m->entry.effect_index = static_cast<int32_t>(e);
  // The singularity model's effects carry no level combinations of their own.
  if (e < m->layouts.size()) {
    const LevEffectLayout& L = m->layouts[e];
    m->entry.combinations = L.factors.empty() || L.combinations.empty() ? nullptr : L.combinations.data();
    m->entry.class_count = static_cast<int32_t>(L.factors.size());
  }
  return &m->entry;
}

}  // namespace zyl::host
