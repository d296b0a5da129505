// The design columns of the models for the current BY group. An effect's CLASS variables, crossed
// then nested, make its columns with the last variable varying fastest: under GLM one column per
// level combination present in the group; in a model that follows each variable's coding, the
// product of the crossed variables' coding columns and the nested variables' indicators, for
// every combination. Continuous variables multiply the columns. The singularity model of the
// RANDOM statements lays them side by side, each as its design columns times its subject levels.
#include <algorithm>
#include <new>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"

namespace zyl::host {

namespace {

// Indicator effects look a combination up in a table when the product of the
// level counts is at most this; otherwise in a sorted list.
constexpr int64_t kDenseCombinations = int64_t{1} << 20;
constexpr std::u16string_view kSingularityModel = u"RandEfAllSingularity";
// Design columns of one model at most: its row alone takes 128 MB.
constexpr int64_t kMostColumns = int64_t{1} << 24;

// A layout the levelization cannot hold; the text says which.
struct TooLarge {
  std::string text;
};

std::string model_text(const LevModel& m) { return utf16_to_utf8(m.name.data(), static_cast<long>(m.name.size())); }

// The factor's column count and reference level; its coding rows are made per observation, so a
// variable with many levels costs no levels-by-columns table.
void coding_matrix(LevFactor& f) {
  const int32_t n = static_cast<int32_t>(f.var->levels.size());
  if (f.param == kLevParamGlm) {
    f.columns = n;
    f.ref = -1;
    return;
  }
  int32_t ref = f.var->abi.ref_index;
  if (ref < 0 || ref >= n) ref = n - 1;
  f.ref = ref;
  f.columns = n > 0 ? n - 1 : 0;
}

// The level of a factor's coding column: the c-th level other than the reference.
int32_t coded_level(const LevFactor& f, int32_t c) {
  if (f.param == kLevParamGlm) return c;
  int32_t ref = f.var->abi.ref_index;
  int32_t n = static_cast<int32_t>(f.var->levels.size());
  if (ref < 0 || ref >= n) ref = n - 1;
  return c < ref ? c : c + 1;
}

// Key of a combination of levels over the full level counts.
int64_t combination_key(const LevEffectLayout& L, const int32_t* levels) {
  int64_t key = 0;
  for (size_t i = 0; i < L.factors.size(); ++i)
    key = key * static_cast<int64_t>(L.factors[i].var->levels.size()) + levels[i];
  return key;
}

void lay_out_indicators(const LevImpl* impl, LevEffectLayout& L) {
  const size_t k = L.factors.size();
  int64_t product = 1;
  bool dense = true;
  int64_t full = 1;
  for (const LevFactor& f : L.factors) {
    int64_t n = static_cast<int64_t>(f.var->levels.size());
    if (n == 0) product = 0;
    if (product > 0 && n > kDenseCombinations / product) dense = false;
    product = dense ? product * n : product;
    // Keys count through every combination of levels, present or not.
    if (__builtin_mul_overflow(full, n, &full)) throw TooLarge{"more level combinations than"};
  }
  L.strides.assign(k, 1);
  for (size_t i = k; i-- > 1;) L.strides[i - 1] = L.strides[i] * static_cast<int64_t>(L.factors[i].var->levels.size());
  // The combinations present in the group, in key order: the last variable varies fastest.
  std::vector<int64_t> keys;
  keys.reserve(static_cast<size_t>(impl->row_count));
  std::vector<int32_t> levels(k);
  for (int64_t r = 0; r < impl->row_count; ++r) {
    bool present = true;
    for (size_t i = 0; i < k && present; ++i) {
      levels[i] = L.factors[i].var->row_levels[static_cast<size_t>(r)];
      present = levels[i] >= 0;
    }
    if (present) keys.push_back(combination_key(L, levels.data()));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  L.combination_count = static_cast<int32_t>(keys.size());
  L.combinations.assign(keys.size() * k, 0);
  for (size_t c = 0; c < keys.size(); ++c) {
    int64_t key = keys[c];
    for (size_t i = k; i-- > 0;) {
      int64_t n = static_cast<int64_t>(L.factors[i].var->levels.size());
      L.combinations[c * k + i] = static_cast<int32_t>(key % n);
      key /= n;
    }
  }
  L.dense.clear();
  L.sparse.clear();
  if (dense) {
    L.dense.assign(static_cast<size_t>(product), -1);
    for (size_t c = 0; c < keys.size(); ++c) L.dense[static_cast<size_t>(keys[c])] = static_cast<int32_t>(c);
  } else {
    for (size_t c = 0; c < keys.size(); ++c) L.sparse.emplace_back(keys[c], static_cast<int32_t>(c));
  }
}

void lay_out_coded(LevEffectLayout& L) {
  const size_t k = L.factors.size();
  int64_t columns = 1;
  for (const LevFactor& f : L.factors) {
    columns *= f.columns;
    if (columns > kMostColumns) throw TooLarge{"more columns than"};
  }
  L.combination_count = static_cast<int32_t>(columns);
  L.combinations.assign(static_cast<size_t>(columns) * k, 0);
  for (int64_t c = 0; c < columns; ++c) {
    int64_t rest = c;
    for (size_t i = k; i-- > 0;) {
      const LevFactor& f = L.factors[i];
      L.combinations[static_cast<size_t>(c) * k + i] = coded_level(f, static_cast<int32_t>(rest % f.columns));
      rest /= f.columns;
    }
  }
}

LevModel* model_named(LevImpl* impl, const std::u16string& name) {
  for (const auto& m : impl->models)
    if (m->name == name && m->ended) return m.get();
  return nullptr;
}

std::u16string numbered(const char* stem, int j) {
  std::string text = stem + std::to_string(j);
  return std::u16string(text.begin(), text.end());
}

// The singularity model of the RANDOM statements: statement j is the model RandEf<j> with the
// subjects of SubEf<j> (one subject without it). Each effect's columns span its statement's
// columns of that effect times the subjects.
void lay_out_random_blocks(LevImpl* impl, LevModel& m) {
  m.layouts.clear();
  m.descriptors.clear();
  m.blocks.clear();
  int64_t first = 0;
  int32_t widest = 0;
  for (int j = 1;; ++j) {
    LevModel* statement = model_named(impl, numbered("RandEf", j));
    if (!statement || !statement->laid_out) break;
    LevRandomBlock b;
    b.statement = statement;
    b.subjects = model_named(impl, numbered("SubEf", j));
    b.design_columns = statement->abi.column_count;
    b.subject_count = b.subjects && b.subjects->laid_out ? b.subjects->abi.column_count : 1;
    b.first_column = static_cast<int32_t>(first);
    b.first_effect = m.descriptors.size();
    b.effect_count = statement->descriptors.size();
    if (int64_t{b.design_columns} * b.subject_count > kMostColumns - first) throw TooLarge{"more columns than"};
    for (size_t e = 0; e < statement->descriptors.size(); ++e) {
      const LevEffectDescriptor& s = statement->descriptors[e];
      LevEffectDescriptor d{};
      d.first_column = b.first_column + s.first_column * b.subject_count;
      d.column_count = s.column_count * b.subject_count;
      d.has_variables = 1;
      d.combination_count = d.column_count;
      size_t own = b.first_effect + e;
      d.name = own < m.effects.size() ? m.effects[own].name.c_str() : s.name;
      m.descriptors.push_back(d);
    }
    first += int64_t{b.design_columns} * b.subject_count;
    widest = std::max(widest, b.design_columns);
    m.blocks.push_back(b);
  }
  m.abi.column_count = static_cast<int32_t>(first);
  m.plain.assign(static_cast<size_t>(widest), 0.0);
}

void lay_out_plain(LevImpl* impl, LevModel& m) {
  const bool own_coding = (m.abi.options[0] & kLevOptOwnCoding) != 0;
  m.layouts.clear();
  m.descriptors.clear();
  m.blocks.clear();
  m.plain.clear();
  m.layouts.resize(m.effects.size());
  int32_t column = 0;
  for (size_t e = 0; e < m.effects.size(); ++e) {
    const LevEffect& effect = m.effects[e];
    LevEffectLayout& L = m.layouts[e];
    // The first CLASS variables are the crossed ones, whatever continuous variables stand between.
    int32_t crossed_left = effect.crossed_count;
    for (LevVar* v : effect.vars) {
      if (lev_is_class(v)) {
        bool crossed = crossed_left-- > 0;
        LevFactor f;
        f.var = v;
        // Nested variables keep a column per level under every coding.
        f.param = crossed ? lev_param_code(v->coding, own_coding) : kLevParamGlm;
        coding_matrix(f);
        L.factors.push_back(std::move(f));
      } else {
        L.continuous.push_back(v);
      }
    }
    L.indicators =
        std::all_of(L.factors.begin(), L.factors.end(), [](const LevFactor& f) { return f.param == kLevParamGlm; });
    if (L.factors.empty()) {
      L.combination_count = 1;
    } else if (L.indicators) {
      lay_out_indicators(impl, L);
    } else {
      lay_out_coded(L);
    }
    L.constructed = effect.constructed;
    L.class_columns = L.factors.empty() ? 1 : L.combination_count;
    int64_t columns = L.class_columns;
    for (const LevConstructed* c : L.constructed) {
      columns *= c->column_count;
      if (columns > kMostColumns) throw TooLarge{"more columns than"};
    }
    LevEffectDescriptor d{};
    d.first_column = column;
    d.column_count = static_cast<int32_t>(columns);
    d.has_variables = effect.vars.empty() && effect.constructed.empty() ? 0 : 1;
    d.constructed = effect.constructed.empty() ? 0 : 1;
    d.class_count = static_cast<int32_t>(L.factors.size());
    d.combination_count = L.combination_count;
    d.name = effect.name.c_str();
    if (d.column_count > kMostColumns - column) throw TooLarge{"more columns than"};
    column += d.column_count;
    m.descriptors.push_back(d);
  }
  m.abi.column_count = column;
}

void lay_out_model(LevImpl* impl, LevModel& m) {
  if (m.name == kSingularityModel) {
    lay_out_random_blocks(impl, m);
  } else {
    lay_out_plain(impl, m);
  }
  m.row.assign(static_cast<size_t>(m.abi.column_count), 0.0);
  m.abi.design_row = m.row.data();
  m.abi.effect_count = static_cast<int32_t>(m.descriptors.size());
  m.abi.effects = m.descriptors.data();
  m.abi.constructed_count = 0;
  m.abi.constructed = nullptr;
  m.abi.status = 0;
  m.abi.level_index = -1;
  m.abi.level_count = 0;
  for (const LevEffectLayout& L : m.layouts) {
    if (L.factors.empty()) continue;
    m.abi.level_count = L.combination_count;
    break;
  }
  m.level = LevLevelRecord{-1, m.abi.level_count};
  m.iterator = 0;
  m.simple = m.blocks.empty() && m.layouts.size() == m.effects.size();
  m.simple_vars.clear();
  for (size_t e = 0; m.simple && e < m.layouts.size(); ++e) {
    const LevEffectLayout& L = m.layouts[e];
    const LevEffect& effect = m.effects[e];
    m.simple = L.factors.empty() && L.constructed.empty() && effect.constructed.empty() &&
               m.descriptors[e].column_count == 1 && m.descriptors[e].first_column == static_cast<int32_t>(e) &&
               L.continuous.size() == effect.vars.size() && effect.vars.size() <= 1;
    if (m.simple) m.simple_vars.push_back(effect.vars.empty() ? nullptr : L.continuous[0]);
  }
  m.laid_out = true;
}

}  // namespace

int32_t lev_lay_out_models(LevImpl* impl) {
  LevModel* current = nullptr;
  if (int32_t rc = lev_place_constructed(impl)) return rc;
  try {
    // The statements' models come before the singularity model needs them: two rounds.
    for (const auto& m : impl->models)
      if (m->ended && m->name != kSingularityModel) lay_out_model(impl, *(current = m.get()));
    for (const auto& m : impl->models)
      if (m->ended && m->name == kSingularityModel) lay_out_model(impl, *(current = m.get()));
  } catch (const TooLarge& e) {
    lev_fail(impl, "ERROR: The model " + model_text(*current) + " has " + e.text +
                       " the levelization can hold" + lev_group_phrase(impl) + ".");
    return static_cast<int32_t>(kLevStatusNoLevels);
  } catch (const std::bad_alloc&) {
    lev_fail(impl,
             "ERROR: The levelization ran out of memory while it laid "
             "out the design columns.");
    return static_cast<int32_t>(kLevStatusNoLevels);
  }
  return 0;
}

}  // namespace zyl::host
