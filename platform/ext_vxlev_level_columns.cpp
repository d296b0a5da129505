// vxlev constructed effects whose columns follow the BY group's levels: members, collections and
// lags.
//
// Members: one column per level of the union of the member variables' levels. A row adds each
// present member's weight (1 without weights) to its level's column; with standardised weights the
// row is divided by their sum. A member whose weight is missing makes the row missing; a row without
// any present member has zero columns, or is missing when empty rows are refused.
//
// Collection: the columns of each variable in turn: a CLASS variable's indicator per level, a
// numeric variable's value. Any missing value makes the row missing.
//
// Lag: one column per level of the effect's variable. The rows of one key (combination of the key
// variables' levels) are ordered by the order variable's levels; a row at period p takes the mean
// of the indicator rows (times the extra variable, when there is one) of the same key's rows at
// periods p - count .. p - 1 that have a level, and zero columns when there are none. A key may
// not hold two rows of one period. A row whose key or period is missing is missing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

namespace {

bool present(double v) { return !is_missing(v) && std::isfinite(v); }

double value_at(const LevImpl* impl, const LevVar* v, int64_t r) {
  double x = missing_value();
  if (v->type == kVarNumeric) std::memcpy(&x, impl->rows.row(r) + v->row_offset, sizeof x);
  return present(x) ? x : missing_value();
}

int32_t level_at(const LevVar* v, int64_t r) {
  return static_cast<size_t>(r) < v->row_levels.size() ? v->row_levels[static_cast<size_t>(r)] : -1;
}

std::string label_of(const std::string& name, const std::string& key) { return key.empty() ? name : name + " " + key; }

// The union of the members' levels, ordered as one variable's would be.
void place_members(LevConstructed& c) {
  struct Entry {
    std::string key;
    double number;
    bool missing;
  };
  std::vector<Entry> all;
  bool by_value = true;
  for (const LevVar* v : c.vars) {
    by_value = by_value && lev_orders_by_value(*v);
    for (const LevLevel& l : v->levels) all.push_back({l.key, l.number, l.missing});
  }
  std::stable_sort(all.begin(), all.end(), [by_value](const Entry& a, const Entry& b) {
    if (a.missing != b.missing) return a.missing;
    if (by_value && a.number != b.number) return a.number < b.number;
    return a.key < b.key;
  });
  all.erase(std::unique(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key == b.key; }),
            all.end());
  c.labels.clear();
  for (const Entry& e : all) c.labels.push_back(label_of(c.name, e.key));
  c.member_columns.assign(c.vars.size(), {});
  for (size_t i = 0; i < c.vars.size(); ++i) {
    for (const LevLevel& l : c.vars[i]->levels) {
      auto at = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.key == l.key; });
      c.member_columns[i].push_back(static_cast<int32_t>(at - all.begin()));
    }
  }
}

void place_collection(LevConstructed& c) {
  c.labels.clear();
  c.part_first.clear();
  for (const LevVar* v : c.vars) {
    c.part_first.push_back(static_cast<int32_t>(c.labels.size()));
    if (lev_is_class(v)) {
      for (const LevLevel& l : v->levels) c.labels.push_back(label_of(v->name, l.key));
    } else {
      c.labels.push_back(v->name);
    }
  }
}

// The key of a row: its key variables' levels; false when one is missing.
bool key_of(const LevConstructed& c, int64_t r, int32_t* out) {
  for (int32_t k = 0; k < c.key_count; ++k) {
    out[k] = level_at(c.vars[static_cast<size_t>(2 + k)], r);
    if (out[k] < 0) return false;
  }
  return true;
}

int32_t place_lag(LevImpl* impl, LevConstructed& c) {
  const LevVar* main = c.vars[0];
  const LevVar* order = c.vars[1];
  const LevVar* extra = c.extra.empty() ? nullptr : c.extra[0];
  const int32_t K = c.key_count;
  c.labels.clear();
  for (const LevLevel& l : main->levels) c.labels.push_back(label_of(c.name, l.key));

  // The rows with a key and a period, and their keys side by side.
  std::vector<int64_t> rows;
  std::vector<int32_t> keys;
  std::vector<int32_t> key(static_cast<size_t>(K));
  for (int64_t r = 0; r < impl->row_count; ++r) {
    if (level_at(order, r) < 0 || !key_of(c, r, key.data())) continue;
    rows.push_back(r);
    keys.insert(keys.end(), key.begin(), key.end());
  }
  std::vector<size_t> at(rows.size());
  std::iota(at.begin(), at.end(), size_t{0});
  auto same_key = [&](size_t a, size_t b) {
    return std::equal(keys.begin() + static_cast<int64_t>(a) * K, keys.begin() + static_cast<int64_t>(a + 1) * K,
                      keys.begin() + static_cast<int64_t>(b) * K);
  };
  std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
    for (int32_t k = 0; k < K; ++k) {
      const int32_t x = keys[a * K + k], y = keys[b * K + k];
      if (x != y) return x < y;
    }
    return level_at(order, rows[a]) < level_at(order, rows[b]);
  });

  // Each row's lagged (column, value) pairs, collected then laid out by row.
  struct Cell {
    int64_t row;
    int32_t column;
    double value;
  };
  std::vector<Cell> cells;
  std::vector<std::pair<int32_t, double>> taken;
  for (size_t begin = 0; begin < at.size();) {
    size_t end = begin + 1;
    while (end < at.size() && same_key(at[begin], at[end])) ++end;
    for (size_t j = begin; j < end; ++j) {
      const int64_t r = rows[at[j]];
      const int32_t p = level_at(order, r);
      if (j > begin && level_at(order, rows[at[j - 1]]) == p) {
        return lev_fail(impl, "ERROR: The lag effect " + c.name + " finds two rows of one key at the same " +
                                  order->name + lev_group_phrase(impl) + " (observations " + std::to_string(rows[at[j - 1]] + 1) + " and " +
                                  std::to_string(r + 1) + (lev_group_phrase(impl).empty() ? ")." : " of the group)."));
      }
      // The rows of the key promised in order: consecutive among the rows with a key, by period.
      if ((c.switches & kLevSortedKeys) && j > begin && at[j] != at[j - 1] + 1) {
        return lev_fail(impl, "ERROR: The lag effect " + c.name + " was told its keys are sorted, but observation " +
                                  std::to_string(r + 1) + lev_group_phrase(impl, "of") + " does not follow the earlier period of its key.");
      }
      taken.clear();
      for (size_t i = j; i-- > begin;) {
        const int64_t q = rows[at[i]];
        if (level_at(order, q) < p - c.lag_count) break;
        const int32_t a = level_at(main, q);
        const double w = extra ? value_at(impl, extra, q) : 1.0;
        if (a < 0 || is_missing(w)) continue;
        taken.emplace_back(a, w);
      }
      if (taken.empty()) continue;
      std::sort(taken.begin(), taken.end());
      const double n = static_cast<double>(taken.size());
      for (size_t i = 0; i < taken.size(); ++i) {
        if (i > 0 && taken[i].first == taken[i - 1].first) {
          cells.back().value += taken[i].second / n;
        } else {
          cells.push_back({r, taken[i].first, taken[i].second / n});
        }
      }
    }
    begin = end;
  }
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.row < b.row; });
  c.lag_first.assign(static_cast<size_t>(impl->row_count) + 1, 0);
  c.lag_columns.clear();
  c.lag_values.clear();
  size_t i = 0;
  for (int64_t r = 0; r < impl->row_count; ++r) {
    c.lag_first[static_cast<size_t>(r)] = static_cast<int64_t>(c.lag_columns.size());
    for (; i < cells.size() && cells[i].row == r; ++i) {
      c.lag_columns.push_back(cells[i].column);
      c.lag_values.push_back(cells[i].value);
    }
  }
  c.lag_first[static_cast<size_t>(impl->row_count)] = static_cast<int64_t>(c.lag_columns.size());
  return 0;
}

}  // namespace

int32_t lev_place_level_columns(LevImpl* impl, LevConstructed& c) {
  if (c.type == kLevConstructedMembers) {
    place_members(c);
  } else if (c.type == kLevConstructedCollection) {
    place_collection(c);
  } else if (int32_t rc = place_lag(impl, c)) {
    return rc;
  }
  c.column_count = static_cast<int32_t>(c.labels.size());
  if (c.column_count < 1) {
    return lev_fail(impl, "ERROR: The effect " + c.name + " has no levels" + lev_group_phrase(impl) +
                              ", so it has no columns.");
  }
  c.abi.column_count = c.column_count;
  c.values.assign(static_cast<size_t>(c.column_count), 0.0);
  c.abi.ready = 1;
  return 0;
}

bool lev_level_basis(LevConstructed& c) {
  double* out = c.values.data();
  std::fill(c.values.begin(), c.values.end(), 0.0);
  if (c.type == kLevConstructedMembers) {
    double total = 0;
    bool any = false;
    for (size_t i = 0; i < c.vars.size(); ++i) {
      const int32_t level = c.vars[i]->abi.level_index;
      if (level < 0 || static_cast<size_t>(level) >= c.member_columns[i].size()) continue;
      const double w = c.extra.empty() ? 1.0 : c.extra[i]->abi.value;
      if (!present(w)) return false;
      out[c.member_columns[i][static_cast<size_t>(level)]] += w;
      total += w;
      any = true;
    }
    if (!any) return (c.switches & kLevNoEmptyMembers) == 0;
    if ((c.switches & kLevStdWeights) && total != 0.0)
      for (double& v : c.values) v /= total;
    return true;
  }
  if (c.type == kLevConstructedCollection) {
    for (size_t i = 0; i < c.vars.size(); ++i) {
      const LevVar* v = c.vars[i];
      if (lev_is_class(v)) {
        const int32_t level = v->abi.level_index;
        if (level < 0 || static_cast<size_t>(level) >= v->levels.size()) return false;
        out[c.part_first[i] + level] = 1.0;
      } else {
        if (!present(v->abi.value)) return false;
        out[c.part_first[i]] = v->abi.value;
      }
    }
    return true;
  }
  // Lag: the current observation's key and period must be there; its columns were placed.
  for (size_t i = 1; i < c.vars.size(); ++i)
    if (c.vars[i]->abi.level_index < 0) return false;
  const int64_t r = c.owner ? c.owner->cursor : -1;
  if (r < 0 || static_cast<size_t>(r) + 1 >= c.lag_first.size()) return false;
  for (int64_t k = c.lag_first[static_cast<size_t>(r)]; k < c.lag_first[static_cast<size_t>(r) + 1]; ++k)
    out[c.lag_columns[static_cast<size_t>(k)]] = c.lag_values[static_cast<size_t>(k)];
  return true;
}

}  // namespace zyl::host
