/*
 * Turns the column texts of a model's effects into a name and a label for each entry of the
 * parameter vector. Widths are worked out first from the longest texts; then two parallel tables
 * are filled in vector order: fixed effects, scale or R side, the G-side covariances of all
 * statements, and last the random coefficients. One running index drives both tables and is
 * checked against the layout's total. Finished names go through the host routine, are cut, and
 * only then are made unique, because a cut can create duplicates. Tables live in the caller's pool
 * until the record is freed or rebuilt.
 */
#include "design/param_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host/abi/column_name.h"
#include "host/abi/objects.h"
#include "records/cov_types.h"

namespace zyl {

namespace {

// Two names that agree but for letter case (or for the bytes a column name
// cannot hold) would become one column of a data set, so the duplicate
// search runs over each name's column name in upper case.
struct DupNode {
  // Must stay the first member: the tree hands back a pointer to links, which is cast to the whole
  // DupNode.
  NameTreeNode links;
  NameKey key;  // at 16
  int32_t counter;
};
// The container request in make_names_unique passes the same 16, so key cannot move without
// changing both.
static_assert(offsetof(DupNode, key) == 16 && sizeof(DupNode) == 40);

int64_t longest(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const std::string& t : texts) n = std::max(n, t.size());
  return static_cast<int64_t>(n);
}

// Writes text into the entry's slot (cut to the slot) and sets its length.
void put(ParamNameTable& t, int64_t k, const std::string& text) {
  ParamNameEntry& e = t.entries[k];
  // One byte of the slot is kept for the terminator, so a slot of width 8 holds at most 7 bytes of
  // text.
  size_t room = t.width > 0 ? static_cast<size_t>(t.width - 1) : 0;
  size_t n = std::min(room, text.size());
  std::memcpy(e.text, text.data(), n);
  e.text[n] = '\0';
  e.length = static_cast<int64_t>(n);
}

// Goes by the recorded length, not by the terminator.
std::string text_of(const ParamNameEntry& e) { return std::string(e.text, static_cast<size_t>(e.length)); }

// The kept columns of a model into two tables, from entry 0.
bool fill_model(MemoryPool* pool, const ModelTexts& m, int32_t label_width, int32_t name_width, ParamNameTable* labels,
                ParamNameTable* names) {
  // The tables cannot grow, so the kept columns are counted before anything is allocated.
  int64_t kept = 0;
  for (size_t c = 0; c < m.labels.size(); ++c) kept += m.kept(c) ? 1 : 0;
  if (!make_name_table(pool, kept, label_width, labels) || !make_name_table(pool, kept, name_width, names))
    return false;
  int64_t k = 0;
  for (size_t c = 0; c < m.labels.size(); ++c) {
    if (!m.kept(c)) continue;
    put(*labels, k, m.labels[c]);
    // Labels decide how many columns there are; a column without a name of its own borrows its
    // label. k moves only on kept columns, so the tables have no gaps where the mask drops one.
    put(*names, k, c < m.names.size() ? m.names[c] : m.labels[c]);
    ++k;
  }
  return true;
}

std::string fmt(const char* f, int a) {
  char b[32];
  std::snprintf(b, sizeof b, f, a);
  return b;
}
std::string fmt(const char* f, int a, int c) {
  char b[40];
  std::snprintf(b, sizeof b, f, a, c);
  return b;
}

// A name as the duplicate search compares it: the column name a data set gives it, in upper case,
// because the data set writer compares names so (cs_a and cs_A, "a b" and a_b are one name there).
std::string compared_form(const char* text, int64_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  // Trailing blanks are gone by now, so names that differ only in padding compare equal.
  std::string key = data_set_column_name(text, length);
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return key;
}

}  // namespace

bool names_collide(const ParamNameTable& names) {
  // Every model's names pass here, thousands for many subjects: one hashed look at each.
  std::unordered_set<std::string> seen;
  seen.reserve(static_cast<size_t>(std::max<int64_t>(names.count, 0)));
  for (int64_t i = 0; i < names.count; ++i)
    if (!seen.insert(compared_form(names.entries[i].text, names.entries[i].length)).second) return true;
  return false;
}

int32_t make_names_unique(ExtensionInstance* eavl, const NameTreeOps* tree_ops, ParamNameTable& names, bool* ran) {
  // The hashed check settles the common case of no duplicates without needing a container. Only a
  // real collision goes on to the tree.
  const bool any = names_collide(names);
  if (ran) *ran = any;
  if (!any) return kNamesOk;
  if (!eavl || !tree_ops) return kNamesNoContainer;
  auto make = extension_view<EavlInstance>(eavl)->make_container;
  NameContainerRequest req{0, 16, 0, 1, tree_ops};
  NameContainer* c = make ? make(eavl, &req) : nullptr;
  if (!c) return kNamesNoContainer;
  // The tree links these nodes, and their keys point into the strings of keys. Both vectors get
  // their full size here and must not grow while the container lives, or those pointers would
  // dangle.
  std::vector<DupNode> nodes(static_cast<size_t>(names.count));
  std::vector<std::string> keys(static_cast<size_t>(names.count));
  for (int64_t i = 0; i < names.count; ++i) {
    ParamNameEntry& e = names.entries[i];
    std::string& key = keys[static_cast<size_t>(i)];
    key = compared_form(e.text, e.length);
    NameKey k{key.data(), static_cast<int32_t>(key.size())};
    NameTreeNode* found = c->ops->find(c, &k);
    if (found) {
      // The next suffix of the name's first holder that no name, given or made, holds yet: a made
      // name goes into the tree too, so a later name cannot repeat it.
      auto* node = reinterpret_cast<DupNode*>(found);
      const std::string original(e.text, static_cast<size_t>(e.length));
      std::string made;
      do {
        // The counter belongs to the first holder and the suffix is the counter plus 2. For X, X,
        // X the second becomes X2 and the third X3. Should X2 already be in the tree, the loop
        // moves on to X3. A given X2 that comes after a made X2 finds that one's node, whose
        // counter is 0, and becomes X22.
        const int32_t v = node->counter;
        node->counter = v + 1;
        char digits[12];
        const int n = std::snprintf(digits, sizeof digits, "%d", v + 2);
        // The suffix must fit within 32 bytes: a 10-byte name simply gets it appended, while a
        // 32-byte name keeps its first 31 bytes and ends in the digit.
        made = static_cast<int64_t>(original.size()) + n < kMaxParamName
                   ? original + digits
                   : original.substr(0, static_cast<size_t>(kMaxParamName - n)) + digits;
        key = compared_form(made.data(), static_cast<int64_t>(made.size()));
        // Assigning key may have moved its characters, so the view is taken again before the
        // search and before the insert below.
        k = NameKey{key.data(), static_cast<int32_t>(key.size())};
      } while (c->ops->find(c, &k));
      // Writes up to 32 bytes and a terminator whatever names.width says, so a caller must supply
      // slots of at least 33 bytes, as build_param_names does.
      std::memcpy(e.text, made.data(), made.size());
      e.length = static_cast<int64_t>(made.size());
      e.text[e.length] = '\0';
    }
    DupNode& mine = nodes[static_cast<size_t>(i)];
    mine = DupNode{{0, 0}, k, 0};
    c->ops->insert(c, &mine.links);
  }
  // The container goes first, while the nodes and keys it refers to still exist.
  c->ops->release(&c);
  return kNamesOk;
}

bool make_name_table(MemoryPool* pool, int64_t count, int32_t width, ParamNameTable* t) {
  *t = ParamNameTable{};
  // At least one entry and one byte are requested even for a count of 0, so an empty table still
  // has valid pointers; count itself keeps the value asked for.
  const int64_t n = std::max<int64_t>(count, 1);
  width = std::max(width, 1);
  auto* entries = static_cast<ParamNameEntry*>(
      pool->allocate(pool, static_cast<size_t>(n) * sizeof(ParamNameEntry), kPoolZeroFill));
  if (!entries) return false;
  auto* block = static_cast<char*>(pool->allocate(pool, static_cast<size_t>(n * width), kPoolZeroFill));
  if (!block) {
    // Nothing has been stored in *t yet, so a failure leaves it empty with nothing to free.
    pool->free(pool, entries);
    return false;
  }
  t->entries = entries;
  t->block = block;
  t->count = count;
  t->width = width;
  // Each entry owns the slice of the shared block that starts at k * width, so with width 33 entry
  // 2 begins at byte 66.
  for (int64_t k = 0; k < count; ++k) t->entries[k] = ParamNameEntry{0, t->block + k * width};
  return true;
}

// Works on an empty or half-built table, and the reset makes a second call harmless.
void free_name_table(MemoryPool* pool, ParamNameTable* t) {
  if (t->block) pool->free(pool, t->block);
  if (t->entries) pool->free(pool, t->entries);
  *t = ParamNameTable{};
}

void free_param_names(MemoryPool* pool, ParamNames* o) {
  // The tables inside each statement's record are freed before the array that holds the records. A
  // build that stopped halfway is handled too, since tables not yet made are still zero.
  for (int32_t i = 0; o->random && i < o->random_count; ++i) {
    RandomNames& r = o->random[i];
    for (ParamNameTable* t : {&r.cov_names, &r.cov_labels, &r.group_level_names, &r.group_level_labels, &r.column_names,
                              &r.column_labels, &r.subject_names, &r.subject_labels})
      free_name_table(pool, t);
  }
  if (o->random) pool->free(pool, o->random);
  if (o->effect_label_lengths) pool->free(pool, o->effect_label_lengths);
  for (ParamNameTable* t : {&o->names, &o->labels, &o->imputed, &o->rside_cov_names, &o->rside_cov_labels,
                            &o->rside_group_names, &o->rside_group_labels})
    free_name_table(pool, t);
  *o = ParamNames{};
}

bool cov_param_names(const CovNameSpec& cov, int32_t statement, int32_t statement_count, MemoryPool* pool,
                     ParamNameTable* names, ParamNameTable* labels) {
  // Statement numbers appear only when there are several: statement 0 gives "Random " when it is
  // alone and "Random1 " when there are two.
  std::string prefix = statement < 0 ? "Residual " : statement_count == 1 ? "Random " : fmt("Random%d ", statement + 1);
  const int32_t n = std::max(cov.count, 1), d = cov.dimension, b = cov.band;
  if (!make_name_table(pool, n, kCovTextSlot, names) || !make_name_table(pool, n, kCovTextSlot, labels)) return false;
  // Positions outside the block are dropped here, so the cases below may run over the dimension
  // without checking it against the parameter count.
  auto set = [&](int32_t k, const std::string& name, const std::string& label) {
    if (k < 0 || k >= n) return;
    put(*names, k, prefix + name);
    put(*labels, k, prefix + label);
  };
  set(0, "Var", "Var");
  // A block with one parameter is named "Var" whatever its type. In larger blocks entry 0 keeps
  // that name unless a case below overwrites it.
  if (n < 2) return true;
  // Lower-triangle entries (i, j), j < i, within the band, row by row.
  auto off_diagonal = [&](int32_t k, const char* nf, const char* lf) {
    // With dimension 3 and band 2 this yields (2,1) and (3,2) and skips (3,1), whose distance of 2
    // is not below the band.
    for (int32_t i = 1; i <= d && k < n; ++i)
      for (int32_t j = 1; j < i && k < n; ++j)
        if (i - j < b) set(k++, fmt(nf, i, j), fmt(lf, i, j));
  };
  const CovTypeRow* row = cov_type_row(cov.type);
  if (!row) return true;  // only entry 0 is named
  const char* nf = row->name_format;
  const char* lf = row->label_format;
  auto variances = [&](const char* vf, const char* vlf) {
    for (int32_t i = 0; i < d; ++i) set(i, fmt(vf, i + 1), fmt(vlf, i + 1));
  };
  switch (row->naming) {
    case CovNaming::kFirstOnly:
      break;
    case CovNaming::kEach:
      for (int32_t k = 0; k < n; ++k) set(k, fmt(nf, k + 1), fmt(lf, k + 1));
      break;
    // The row's format serves as finished text here and is not run through fmt.
    case CovNaming::kSecond:
      set(1, nf, lf);
      break;
    case CovNaming::kTriangle:
      // A full triangle runs row by row with its diagonal: (1,1), (2,1), (2,2). A banded one puts
      // all diagonal entries first, so dimension 3 with band 2 has them at 0 to 2, then (2,1) at 3
      // and (3,2) at 4.
      if (b >= d) {
        int32_t k = 0;
        for (int32_t i = 1; i <= d && k < n; ++i)
          for (int32_t j = 1; j <= i && k < n; ++j, ++k) set(k, fmt(nf, i, j), fmt(lf, i, j));
      } else {
        for (int32_t i = 1; i <= d && i <= n; ++i) set(i - 1, fmt(nf, i, i), fmt(lf, i, i));
        off_diagonal(d, nf, lf);
      }
      break;
    // Entry 0 stays "Var" and the numbering follows the position, so entry 1 is number 2.
    case CovNaming::kFromSecond:
      for (int32_t k = 1; k < n; ++k) set(k, fmt(nf, k + 1), fmt(lf, k + 1));
      break;
    case CovNaming::kGammaRho:
      set(1, nf, lf);
      if (n > 2) set(2, row->name_format2, row->label_format2);
      break;
    case CovNaming::kLoadingsThenSpecific:
      for (int32_t i = 0; i < d; ++i) set(i, fmt(nf, i + 1, 1), fmt(lf, i + 1, 1));
      // The second run starts right after the d loadings: with dimension 3 they take 0 to 2 and
      // these take 3 to 5.
      for (int32_t i = 0; i < d; ++i) set(d + i, fmt(row->name_format2, i + 1), fmt(row->label_format2, i + 1));
      break;
    case CovNaming::kVariancesThenOne:
      variances("VAR_%d", "VAR(%d)");
      set(d, nf, lf);
      break;
    case CovNaming::kVariancesThenIndexed:
      variances("VAR_%d", "VAR(%d)");
      // The index starts again at 1 after the variances: with d = 4, entry 4 is number 1.
      for (int32_t k = d; k < n; ++k) set(k, fmt(nf, k - d + 1), fmt(lf, k - d + 1));
      break;
    case CovNaming::kVariancesThenCorrelations:
      variances("Var_%d", "Var(%d)");
      off_diagonal(d, nf, lf);
      break;
  }
  return true;
}

int32_t build_param_names(const NameInputs& in, MemoryPool* pool, ParamNames* out) {
  // Frees what out held, so out must be zeroed or come from an earlier build. After an error the
  // tables made so far stay in it for the next build or free_param_names to release.
  free_param_names(pool, out);
  ParamNames& o = *out;
  const auto nstat = static_cast<int32_t>(in.random.size());
  // Widths.
  int64_t L = 0, N = 0;
  if (in.has_fixed) {
    L = longest(in.fixed.labels);
    N = longest(in.fixed.names);
  }
  if (in.has_rside && in.rside_has_group) {
    int64_t g = longest(in.rside_groups.labels);
    L = std::max(L, g + 26);
    N = std::max(N, g + 26);
  } else if (in.residual_count > 1) {
    L = std::max<int64_t>(L, 25);
    N = std::max<int64_t>(N, 25);
  } else if (in.residual_count == 1) {
    L = std::max<int64_t>(L, 6);
    N = std::max<int64_t>(N, 6);
  }
  // Taken before the loop below widens L for the random effects.
  o.fixed_label_width = o.effect_width = static_cast<int32_t>(L + 1);
  int64_t sL = 0, sN = 0, gL = 0;
  for (const RandomNameInput& r : in.random) {
    int64_t eL = longest(r.columns.labels), eN = longest(r.columns.names);
    o.effect_width = std::max(o.effect_width, static_cast<int32_t>(eN));
    if (r.has_subject) {
      sL = longest(r.subjects.labels);
      sN = longest(r.subjects.names);
    }
    int64_t Lg, Ng;
    if (r.has_group) {
      gL = longest(r.groups.labels);
      int64_t gN = longest(r.groups.names);
      Lg = std::max(L, gL + 26);
      Ng = std::max(N, gN + 26);
    } else {
      Lg = std::max<int64_t>(L, 25);
      Ng = std::max<int64_t>(N, 25);
    }
    // The 2 is the ", " between column and subject. With L 25, column labels of 10 and subject
    // labels of 4, L becomes 31. It carries over, so an identical second statement takes it to 37.
    L = std::max(Lg, std::max(L, eL) + sL + 2);
    N = std::max(Ng, std::max(N, eN) + sN + 2);
  }
  o.label_width = static_cast<int32_t>(L + 1);
  o.name_width = static_cast<int32_t>(N + 1);
  o.subject_label_len = static_cast<int32_t>(sL);
  o.group_label_len = static_cast<int32_t>(gL);

  // Fill, in parameter-vector order.
  // A name made unique below may grow to the 32-byte limit.
  if (!make_name_table(pool, in.total_params, std::max(o.name_width, kMaxParamName + 1), &o.names) ||
      !make_name_table(pool, in.total_params, o.label_width, &o.labels))
    return kNamesNoMemory;
  int64_t k = 0;
  auto add = [&](const std::string& label, const std::string& name) {
    // Entries past the layout's total are not written but still move k, so the check after the
    // last block sees the surplus.
    if (k >= in.total_params) {
      ++k;  // counted, reported below
      return;
    }
    put(o.labels, k, label);
    put(o.names, k, name);
    ++k;
  };
  if (in.has_fixed) {
    for (size_t c = 0; c < in.fixed.labels.size(); ++c)
      if (in.fixed.kept(c)) add(in.fixed.labels[c], c < in.fixed.names.size() ? in.fixed.names[c] : in.fixed.labels[c]);
  }
  if (in.has_rside && in.rside_has_group) {
    if (!fill_model(pool, in.rside_groups, o.label_width, o.name_width, &o.rside_group_labels, &o.rside_group_names) ||
        !cov_param_names(in.rside_cov, -1, nstat, pool, &o.rside_cov_names, &o.rside_cov_labels))
      return kNamesNoMemory;
    // Groups are the outer loop, so one group's parameters lie together: with 3 per group, the
    // second group fills places 3 to 5 of the block.
    for (int64_t g = 0; g < o.rside_group_names.count; ++g)
      for (int64_t j = 0; j < o.rside_cov_names.count; ++j)
        add(text_of(o.rside_cov_labels.entries[j]) + "," + text_of(o.rside_group_labels.entries[g]),
            text_of(o.rside_cov_names.entries[j]) + "," + text_of(o.rside_group_names.entries[g]));
  } else if (in.residual_count > 1) {
    if (!cov_param_names(in.rside_cov, -1, nstat, pool, &o.rside_cov_names, &o.rside_cov_labels)) return kNamesNoMemory;
    for (int64_t j = 0; j < o.rside_cov_names.count; ++j)
      add(text_of(o.rside_cov_labels.entries[j]), text_of(o.rside_cov_names.entries[j]));
  } else if (in.residual_count == 1) {
    add("Scale", "Scale");
  }

  if (nstat > 0) {
    o.random = static_cast<RandomNames*>(
        pool->allocate(pool, static_cast<size_t>(nstat) * sizeof(RandomNames), kPoolZeroFill));
    if (!o.random) return kNamesNoMemory;
    // The array is zero-filled and its count set before any statement's tables are made, so a
    // later failure can still be cleaned up.
    o.random_count = nstat;
  }
  for (int32_t i = 0; i < nstat; ++i) {
    const RandomNameInput& r = in.random[static_cast<size_t>(i)];
    RandomNames& rn = o.random[static_cast<size_t>(i)];
    if (r.has_group &&
        !fill_model(pool, r.groups, o.label_width, o.name_width, &rn.group_level_labels, &rn.group_level_names))
      return kNamesNoMemory;
    if (!cov_param_names(r.cov, i, nstat, pool, &rn.cov_names, &rn.cov_labels)) return kNamesNoMemory;
    if (r.has_group) {
      for (int64_t g = 0; g < rn.group_level_names.count; ++g)
        for (int64_t j = 0; j < rn.cov_names.count; ++j)
          add(text_of(rn.cov_labels.entries[j]) + "," + text_of(rn.group_level_labels.entries[g]),
              text_of(rn.cov_names.entries[j]) + "," + text_of(rn.group_level_names.entries[g]));
    } else {
      for (int64_t j = 0; j < rn.cov_names.count; ++j)
        add(text_of(rn.cov_labels.entries[j]), text_of(rn.cov_names.entries[j]));
    }
  }
  // All covariance parameters precede all coefficients in the vector, hence two passes over the
  // statements. Joining them would interleave the two kinds and break the layout's offsets.
  const int64_t first_coef = k;
  if (nstat > 0) {
    o.effect_label_count = std::max<int64_t>(in.total_params - first_coef, 0);
    o.effect_label_lengths = static_cast<int32_t*>(pool->allocate(
        pool, static_cast<size_t>(std::max<int64_t>(o.effect_label_count, 1)) * sizeof(int32_t), kPoolZeroFill));
    if (!o.effect_label_lengths) return kNamesNoMemory;
  }
  for (int32_t i = 0; i < nstat; ++i) {
    const RandomNameInput& r = in.random[static_cast<size_t>(i)];
    RandomNames& rn = o.random[static_cast<size_t>(i)];
    if (!fill_model(pool, r.columns, o.label_width, o.name_width, &rn.column_labels, &rn.column_names))
      return kNamesNoMemory;
    if (r.has_subject) {
      if (!fill_model(pool, r.subjects, o.label_width, o.name_width, &rn.subject_labels, &rn.subject_names))
        return kNamesNoMemory;
      for (int64_t s = 0; s < rn.subject_names.count; ++s)
        for (int64_t m = 0; m < rn.column_names.count; ++m) {
          // The length of the column part lets a reader split the joined label again. It is stored
          // before add moves k, and under the same upper bound.
          if (k >= first_coef && k < in.total_params)
            o.effect_label_lengths[k - first_coef] = static_cast<int32_t>(rn.column_labels.entries[m].length);
          add(text_of(rn.column_labels.entries[m]) + ", " + text_of(rn.subject_labels.entries[s]),
              text_of(rn.column_names.entries[m]) + ", " + text_of(rn.subject_names.entries[s]));
        }
    } else {
      if (!make_name_table(pool, 0, o.label_width, &rn.subject_labels) ||
          !make_name_table(pool, 0, o.name_width, &rn.subject_names))
        return kNamesNoMemory;
      for (int64_t m = 0; m < rn.column_names.count; ++m)
        add(text_of(rn.column_labels.entries[m]), text_of(rn.column_names.entries[m]));
    }
  }
  // A shortfall or a surplus means that the texts and masks disagree with the layout, so the names
  // would sit on the wrong parameters.
  if (k != in.total_params) return kNamesBadInput;

  // Imputed responses.
  if (!in.missing_rows.empty() && !in.preparing_output) {
    if (!make_name_table(pool, static_cast<int64_t>(in.missing_rows.size()), kImputedNameSlot, &o.imputed))
      return kNamesNoMemory;
    // Response y missing in row 7 gives y_7.
    for (size_t i = 0; i < in.missing_rows.size(); ++i)
      put(o.imputed, static_cast<int64_t>(i), in.response_name + "_" + std::to_string(in.missing_rows[i]));
  }

  // The 32-byte limit; labels are never cut.
  for (int64_t i = 0; i < o.imputed.count; ++i) {
    ParamNameEntry& e = o.imputed.entries[i];
    if (in.name_routine) in.name_routine(e.text, e.length);
    if (e.length > kMaxParamName) {
      o.imputed_cut = true;
      // Only the length shrinks; the bytes after it stay in the slot, so readers must go by
      // length, not by the terminator.
      e.length = kMaxParamName;
    }
  }
  for (int64_t i = 0; i < o.names.count; ++i) {
    ParamNameEntry& e = o.names.entries[i];
    if (in.name_routine) in.name_routine(e.text, e.length);
    if (e.length > kMaxParamName) {
      o.names_cut = true;
      e.length = kMaxParamName;
    }
  }
  // Every name becomes a column of the posterior sample, whose writer compares names without regard
  // to case: names that agree so, cut or not, are made unique.
  int32_t rc = make_names_unique(in.eavl, in.tree_ops, o.names, &o.made_unique);
  if (rc != kNamesOk) return rc;
  // A suffix can make a name longer than the width worked out above: if the longest name had 7
  // bytes, the width was 8, and a made name of 8 bytes raises it to 9.
  for (int64_t i = 0; o.made_unique && i < o.names.count; ++i)
    o.name_width = std::max(o.name_width, static_cast<int32_t>(o.names.entries[i].length) + 1);
  return kNamesOk;
}

}  // namespace zyl
