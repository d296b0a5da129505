// vxlev per-group operations: finding models and variables, the walk over the group's
// observations (or values set from another data set's rows), the status of a model for the
// current observation, its level and its design row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

namespace {

// The levels of an effect's CLASS variables for the current observation; false when one has none.
bool current_levels(const LevEffectLayout& L, int32_t* levels) {
  for (size_t i = 0; i < L.factors.size(); ++i) {
    levels[i] = L.factors[i].var->abi.level_index;
    if (levels[i] < 0) return false;
  }
  return true;
}

// The product of the effect's continuous values; MissingValue when one is missing.
double continuous_product(const LevEffectLayout& L) {
  double p = 1.0;
  for (const LevVar* v : L.continuous) {
    if (is_missing(v->abi.value)) return missing_value();
    p *= v->abi.value;
  }
  return p;
}

// The level (combination) of the model's first CLASS effect for the current observation.
int32_t observation_level(const LevModel& m) {
  int32_t levels[kLevEffectHandles];
  for (const LevEffectLayout& L : m.layouts) {
    if (L.factors.empty()) continue;
    if (!current_levels(L, levels)) return -1;
    if (L.indicators) return lev_indicator_column(L, levels);
    int64_t key = 0;
    for (size_t i = 0; i < L.factors.size(); ++i)
      key = key * static_cast<int64_t>(L.factors[i].var->levels.size()) + levels[i];
    return static_cast<int32_t>(key);
  }
  return -1;
}

void fill_missing(double* to, int32_t n) {
  const double miss = missing_value();
  for (int32_t i = 0; i < n; ++i) to[i] = miss;
}

void class_columns(const LevEffect& effect, const LevEffectLayout& L, int32_t n, double* to);

// The columns of one effect for the current observation: with constructed effects, their basis
// values times the CLASS and continuous part, whose columns vary fastest.
void effect_columns(const LevEffect& effect, const LevEffectLayout& L, const LevEffectDescriptor& d, double* to) {
  if (L.constructed.empty()) return class_columns(effect, L, d.column_count, to);
  const int32_t m = L.class_columns;
  for (LevConstructed* c : L.constructed)
    if (!lev_constructed_basis(*c)) return fill_missing(to, d.column_count);
  class_columns(effect, L, m, to);
  // Grown in place from the back, as the coding rows are: the last constructed effect varies
  // fastest among them.
  int32_t size = m;
  for (size_t k = L.constructed.size(); k-- > 0;) {
    const LevConstructed& c = *L.constructed[k];
    const int32_t cols = c.column_count;
    for (int32_t b = cols; b-- > 0;) {
      const double v = c.values[static_cast<size_t>(b)];
      double* out = to + static_cast<size_t>(b) * size;
      for (int32_t j = size; j-- > 0;) out[j] = to[j] * v;
    }
    size *= cols;
  }
}

// The CLASS and continuous columns of one effect.
void class_columns(const LevEffect& effect, const LevEffectLayout& L, int32_t n, double* to) {
  if (L.factors.empty()) {
    to[0] = effect.vars.empty() ? 1.0 : continuous_product(L);
    return;
  }
  int32_t levels[kLevEffectHandles];
  double p = continuous_product(L);
  if (is_missing(p) || !current_levels(L, levels)) return fill_missing(to, n);
  if (L.indicators) {
    int32_t column = lev_indicator_column(L, levels);
    if (column < 0 || column >= n) return fill_missing(to, n);
    std::memset(to, 0, sizeof(double) * static_cast<size_t>(n));
    to[column] = p;
    return;
  }
  if (n == 0) return;
  // The Kronecker product of the factors' coding rows, grown in place from the back so that no
  // entry is overwritten before it is read; the last factor varies fastest.
  to[0] = p;
  int32_t size = 1;
  for (size_t i = 0; i < L.factors.size(); ++i) {
    const LevFactor& f = L.factors[i];
    const int32_t cols = f.columns;
    // The level's coding row: a 1 in its column (GLM, or a level other than the reference), all 0
    // for the reference level under REF, all -1 under EFFECT.
    const int32_t level = levels[i];
    const bool is_ref = f.param != kLevParamGlm && level == f.ref;
    const int32_t one = f.param == kLevParamGlm ? level : is_ref ? -1 : level < f.ref ? level : level - 1;
    const double fill = is_ref && f.param == kLevParamEffect ? -1.0 : 0.0;
    for (int32_t at = size; at-- > 0;) {
      const double v = to[at];
      double* out = to + static_cast<size_t>(at) * cols;
      for (int32_t c = cols; c-- > 0;) out[c] = v * fill;
      if (one >= 0 && one < cols) out[one] = v;
    }
    size *= cols;
  }
}

// Missing values among the variables of the model's effects.
uint32_t effect_status(const LevModel& m) {
  uint32_t status = 0;
  for (const LevEffectLayout& L : m.layouts) {
    for (const LevFactor& f : L.factors)
      if (f.var->abi.level_index < 0) status |= kLevStatusMissing;
    for (const LevVar* v : L.continuous)
      if (is_missing(v->abi.value)) status |= kLevStatusMissing;
    // Each kind says when its columns are missing: a lag, say, reads other rows.
    for (LevConstructed* c : L.constructed)
      if (!lev_constructed_basis(*c)) status |= kLevStatusMissing;
  }
  return status;
}

void plain_row(const LevModel& m, double* to) {
  for (size_t e = 0; e < m.layouts.size(); ++e)
    effect_columns(m.effects[e], m.layouts[e], m.descriptors[e], to + m.descriptors[e].first_column);
}

LevModel* laid_out_model(LevInstance* instance, LevModelRecord* model) {
  LevModel* m = lev_model(lev_impl(instance), model);
  return m && m->laid_out ? m : nullptr;
}

}  // namespace

LevVariableRecord* lev_variable_at(LevInstance* instance, LevModelRecord* model, int32_t kind, int32_t index, void*) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return nullptr;
  if (!model) {
    if (kind != 0 || index < 0 || static_cast<size_t>(index) >= impl->vars.size()) return nullptr;
    return &impl->vars[static_cast<size_t>(index)]->abi;
  }
  if (kind == kLevRoleResponse || kind == kLevRoleTrials || kind == kLevRoleOffset)
    return lev_variable_by_role(instance, model, kind, index);
  // The index-th CLASS variable of the model's effects, each once, in order of first use.
  if (kind == kLevRoleClass && index >= 0) {
    LevModel* m = lev_model(impl, model);
    if (!m) return nullptr;
    std::vector<LevVar*> seen;
    for (const LevEffect& e : m->effects)
      for (LevVar* v : e.vars)
        if (lev_is_class(v) && std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
    return static_cast<size_t>(index) < seen.size() ? &seen[static_cast<size_t>(index)]->abi : nullptr;
  }
  return nullptr;
}

LevModelRecord* lev_find_model(LevInstance* instance, const char16_t* name, int32_t length) {
  LevImpl* impl = lev_impl(instance);
  if (!impl || !name || length <= 0) return nullptr;
  std::u16string_view wanted(name, static_cast<size_t>(length));
  for (const auto& m : impl->models)
    if (m->name == wanted) return &m->abi;
  return nullptr;
}

int32_t lev_property(LevInstance* instance, LevModelRecord* model, int32_t code, void* out) {
  LevImpl* impl = lev_impl(instance);
  LevModel* m = lev_model(impl, model);
  if (!m || !out) return static_cast<int32_t>(kLevStatusRefused);
  switch (code) {
    case kLevPropColumns:
      *static_cast<int32_t*>(out) = m->laid_out ? m->abi.column_count : 0;
      return 0;
    case kLevPropDesignRow:
      *static_cast<double**>(out) = m->laid_out ? m->row.data() : nullptr;
      return 0;
    case kLevPropEffects:
      *static_cast<int32_t*>(out) = static_cast<int32_t>(m->effects.size());
      return 0;
    default:
      return static_cast<int32_t>(kLevStatusRefused);
  }
}

int32_t lev_rewind(LevInstance* instance) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return static_cast<int32_t>(kStatusNullPointer);
  int32_t status = lev_levelize(impl);
  impl->cursor = -1;
  if (impl->streamed) impl->window_stale = true;
  return status;
}

int32_t lev_next(LevInstance* instance) {
  LevImpl* impl = lev_impl(instance);
  if (!impl || !impl->group_ready) return 0;
  if (impl->cursor + 1 >= impl->row_count) {
    impl->cursor = impl->row_count;
    return 0;
  }
  const char* row = lev_row(impl, impl->cursor + 1);
  if (!row) {
    impl->cursor = impl->row_count;
    return 0;
  }
  impl->cursor += 1;
  const size_t r = static_cast<size_t>(impl->cursor);
  for (const auto& vp : impl->vars) {
    LevVar& v = *vp;
    double value = missing_value();
    if (v.type == kVarNumeric) {
      std::memcpy(&value, row + v.row_offset, sizeof value);
      if (std::isnan(value)) value = missing_value();
    }
    v.abi.value = value;
    v.abi.level_index = v.levelized && r < v.row_levels.size() ? v.row_levels[r] : -1;
  }
  return 1;
}

uint32_t lev_load(LevInstance* instance, LevModelRecord* model) {
  LevImpl* impl = lev_impl(instance);
  LevModel* m = laid_out_model(instance, model);
  if (!m) return 0;
  uint32_t status = 0;
  if (m->simple) {
    for (const LevVar* v : m->simple_vars)
      if (v && is_missing(v->abi.value)) status |= kLevStatusMissing;
  } else {
    status = effect_status(*m);
  }
  if (impl->cursor < 0 || impl->cursor >= impl->row_count) status |= kLevStatusMissing;
  for (const LevRandomBlock& b : m->blocks)
    status |= effect_status(*b.statement) | (b.subjects ? effect_status(*b.subjects) : 0);
  bool response_present = true;
  double y = 0;
  if (const LevVar* r = m->response) {
    response_present = r->levelized ? r->abi.level_index >= 0 : !is_missing(r->abi.value);
    y = r->abi.value;
    // A response the module keeps for imputation does not make the observation missing.
    bool kept = (r->abi.flags & kLevVarUsed) && !(r->abi.flags & kLevVarMissingDeletes);
    if (!response_present && !kept) status |= kLevStatusMissing;
  }
  if (const LevVar* t = m->trials) {
    double trials = t->abi.value;
    if (is_missing(trials) || trials <= 0) {
      status |= kLevStatusTrialsInvalid;
    } else if (m->response && !m->response->levelized && response_present && (y < 0 || y > trials)) {
      status |= kLevStatusTrialsInvalid;
    }
  }
  if (m->offset && is_missing(m->offset->abi.value)) status |= kLevStatusOffsetInvalid;
  m->abi.status = status;
  m->level.level_index = m->simple ? -1 : observation_level(*m);
  m->abi.level_index = m->level.level_index;
  return status;
}

int32_t lev_build_row(LevInstance* instance, LevModelRecord* model, int32_t, int32_t) {
  LevModel* m = laid_out_model(instance, model);
  if (!m) return static_cast<int32_t>(kLevStatusRefused);
  if (m->simple) {
    // The general row's values: the intercept's 1, a variable's value times 1, or missing.
    double* to = m->row.data();
    for (const LevVar* v : m->simple_vars) *to++ = !v ? 1.0 : is_missing(v->abi.value) ? missing_value() : 1.0 * v->abi.value;
    return 0;
  }
  if (m->blocks.empty()) {
    plain_row(*m, m->row.data());
    return 0;
  }
  // Each statement's columns meet the observation's subject level: columns outer, subjects inner.
  for (const LevRandomBlock& b : m->blocks) {
    double* to = m->row.data() + b.first_column;
    const int32_t S = b.subject_count;
    const int32_t width = b.design_columns * S;
    const int32_t s = b.subjects ? observation_level(*b.subjects) : 0;
    if (s < 0 || s >= S) {
      fill_missing(to, width);
      continue;
    }
    plain_row(*b.statement, m->plain.data());
    std::memset(to, 0, sizeof(double) * static_cast<size_t>(width));
    for (int32_t c = 0; c < b.design_columns; ++c) to[c * S + s] = m->plain[static_cast<size_t>(c)];
  }
  return 0;
}

int32_t lev_set_value(LevInstance* instance, LevVariableRecord* variable, const void* value, int64_t length) {
  LevImpl* impl = lev_impl(instance);
  LevVar* v = lev_var(impl, variable);
  if (!v || !value) return static_cast<int32_t>(kStatusNullPointer);
  impl->messages.clear();
  if (!impl->group_ready) return lev_fail(impl, "ERROR: No BY group has been levelized.");
  if (v->type == kVarNumeric ? length != 8 : length <= 0)
    return lev_fail(impl, "ERROR: A value of " + v->name + " has the wrong length.");
  // The observation is none of the group's rows: what reads other rows (a lag) finds none.
  impl->cursor = -1;
  const auto* bytes = static_cast<const char*>(value);
  // A longer text than the variable holds is none of its values, though its first bytes may be.
  std::string padded;
  if (v->type != kVarNumeric) {
    const std::string_view all(bytes, static_cast<size_t>(length));
    const size_t first = all.find_first_not_of(' ');
    const std::string text(first == std::string_view::npos ? std::string_view{}
                                                            : all.substr(first, all.find_last_not_of(' ') - first + 1));
    if (static_cast<int64_t>(text.size()) > v->length) {
      v->abi.value = missing_value();
      v->abi.level_index = -1;
      impl->messages.emplace_back(
          4, "NOTE: The value " + text + " of " + v->name + " is longer than its values in the input data set.");
      return static_cast<int32_t>(kLevStatusUnknownLevel);
    }
    padded.assign(static_cast<size_t>(v->length), ' ');
    padded.replace(0, std::min(padded.size(), static_cast<size_t>(length)), bytes,
                   std::min(padded.size(), static_cast<size_t>(length)));
    bytes = padded.data();
  }
  bool missing = false;
  const std::string key = lev_value_key(*v, bytes, &missing);
  double number = missing_value();
  if (v->type == kVarNumeric) {
    std::memcpy(&number, bytes, sizeof number);
    if (std::isnan(number)) number = missing_value();
  }
  v->abi.value = number;
  v->abi.level_index = -1;
  if (missing && !(v->levelized && v->missing_level)) {
    impl->messages.emplace_back(4, "NOTE: The value of " + v->name + " is missing.");
    return static_cast<int32_t>(kLevStatusMissingValue);
  }
  if (!v->levelized) return 0;
  for (size_t i = 0; i < v->levels.size(); ++i)
    if (v->levels[i].key == key) {
      v->abi.level_index = static_cast<int32_t>(i);
      return 0;
    }
  impl->messages.emplace_back(4,
                              "NOTE: The value " + key + " of " + v->name + " is not a level of the BY group's data.");
  return static_cast<int32_t>(kLevStatusUnknownLevel);
}

const LevLevelRecord* lev_level_of(LevInstance* instance, LevModelRecord* model, int32_t) {
  LevModel* m = laid_out_model(instance, model);
  if (!m) return nullptr;
  m->level.level_index = observation_level(*m);
  m->level.level_count = m->abi.level_count;
  return &m->level;
}

}  // namespace zyl::host
