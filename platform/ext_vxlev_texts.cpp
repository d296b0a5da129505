// vxlev column texts: a design column as its variables and levels, e.g. "A 1*B 2" for the pattern
// "%V %F*%V %F" (%V the variable's name, %F its formatted level; the text between two items joins
// them). Continuous variables give their names, the intercept "Intercept".
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"

namespace zyl::host {

namespace {

// The caller's pattern split in two: `item` is rendered once per CLASS factor and `joint` goes
// between two neighbouring texts. The defaults here stand when the caller passes a null or empty
// pattern.
struct Pattern {
  std::u16string item = u"%V %F";
  std::u16string joint = u"*";
};

// The item ends with the first "%F" and the joint runs from there to the next '%', so "%V %F*%V
// %F" gives "%V %F" and "*"; the rest is ignored. Without "%F" the whole text is the item and the
// default joint stays.
Pattern read_pattern(const char16_t* text) {
  Pattern p;
  if (!text || !*text) return p;
  std::u16string all(text);
  size_t f = all.find(u"%F");
  if (f == std::u16string::npos) {
    p.item = all;
    return p;
  }
  p.item = all.substr(0, f + 2);
  size_t next = all.find(u'%', f + 2);
  p.joint = all.substr(f + 2, next == std::u16string::npos ? std::u16string::npos : next - (f + 2));
  return p;
}

std::u16string widen(const std::string& s) { return utf8_to_utf16(s); }

// One pass over the item only, so a '%' inside an inserted name or level is never expanded again.
// A '%' before another letter or at the end is copied as it is.
std::u16string render(const std::u16string& item, const std::u16string& name, const std::u16string& level) {
  std::u16string out;
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == u'%' && i + 1 < item.size() && (item[i + 1] == u'V' || item[i + 1] == u'F')) {
      out += item[i + 1] == u'V' ? name : level;
      // Steps over the letter as well; the loop's own increment passes only the '%'.
      ++i;
    } else {
      out += item[i];
    }
  }
  return out;
}

}  // namespace

// The returned pointer refers to the model's own `text`, so the next call for the same model
// overwrites it; callers that need it longer must copy it. Null means the model is not laid out or
// the effect or column is out of range.
const char16_t* lev_column_text(LevInstance* instance, LevModelRecord* model, int32_t effect, int32_t column,
                                const char16_t* pattern, int32_t label) {
  LevModel* m = lev_model(lev_impl(instance), model);
  if (!m || !m->laid_out || effect < 0) return nullptr;
  for (const LevRandomBlock& b : m->blocks) {
    if (static_cast<size_t>(effect) < b.first_effect || static_cast<size_t>(effect) >= b.first_effect + b.effect_count)
      continue;
    // A statement's column for one subject: the column's text, then the subject's.
    const int32_t S = b.subject_count;
    const int32_t e = effect - static_cast<int32_t>(b.first_effect);
    if (column < 0 || column >= m->descriptors[static_cast<size_t>(effect)].column_count) return nullptr;
    // The subject varies fastest: with S = 3, column 7 is the statement's column 7 / 3 = 2 for
    // subject 7 % 3 = 1.
    const char16_t* text = lev_column_text(instance, &b.statement->abi, e, column / S, pattern, label);
    m->text = text ? text : u"";
    if (b.subjects) {
      const char16_t* subject = lev_column_text(instance, &b.subjects->abi, 0, column % S, pattern, label);
      m->text += read_pattern(pattern).joint + (subject ? subject : u"");
    }
    return m->text.c_str();
  }
  if (static_cast<size_t>(effect) >= m->layouts.size()) return nullptr;
  const LevEffect& e = m->effects[static_cast<size_t>(effect)];
  const LevEffectLayout& L = m->layouts[static_cast<size_t>(effect)];
  const LevEffectDescriptor& d = m->descriptors[static_cast<size_t>(effect)];
  if (column < 0 || column >= d.column_count) return nullptr;
  m->text.clear();
  if (e.vars.empty() && e.constructed.empty()) {
    m->text = u"Intercept";
    return m->text.c_str();
  }
  Pattern p = read_pattern(pattern);
  // Constructed effects first, by their columns' texts; the CLASS part varies fastest.
  if (!L.constructed.empty()) {
    int32_t rest = column / std::max(L.class_columns, 1);
    // The quotient picks the constructed columns and the remainder the CLASS combination. The max
    // keeps the divisor at 1 when there are no CLASS columns.
    column %= std::max(L.class_columns, 1);
    std::vector<std::u16string> parts(L.constructed.size());
    // Peels off digits from the last effect, which varies fastest, and stores them by position to
    // keep the text in order. With column counts 2 and 3, rest 4 gives 4 % 3 = 1 for the last and
    // 1 for the first.
    for (size_t k = L.constructed.size(); k-- > 0;) {
      const LevConstructed& c = *L.constructed[k];
      const int32_t b = rest % c.column_count;
      rest /= c.column_count;
      parts[k] = widen(c.labels[static_cast<size_t>(b)]);
    }
    for (const auto& part : parts) {
      if (!m->text.empty()) m->text += p.joint;
      m->text += part;
    }
  }
  const size_t k = L.factors.size();
  for (size_t i = 0; i < k; ++i) {
    const LevVar* v = L.factors[i].var;
    // The table is flat with k levels per column: for k = 2, column 2 reads entries 4 and 5. A
    // level outside the variable's list gives an empty level text.
    int32_t level = L.combinations[static_cast<size_t>(column) * k + i];
    std::u16string key = level >= 0 && static_cast<size_t>(level) < v->levels.size()
                             ? widen(v->levels[static_cast<size_t>(level)].key)
                             : std::u16string();
    if (!m->text.empty()) m->text += p.joint;
    m->text += render(p.item, widen(v->name), key);
  }
  for (const LevVar* v : L.continuous) {
    if (!m->text.empty()) m->text += p.joint;
    m->text += widen(v->name);
  }
  return m->text.c_str();
}

}  // namespace zyl::host
