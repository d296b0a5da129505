// Data-set routines that only the choice procedure calls: how a prediction data set relates to
// the input data set, and whether it can be read along the input's current BY group.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/abi/routines.h"
#include "platform/data_sets.h"
#include "platform/directory.h"

namespace zyl::host {

namespace {

constexpr int32_t kRelationUnusable = 1;     // a handle is not an open data set
constexpr int32_t kRelationSameRows = 2;     // the other data set lacks a BY variable of the input
constexpr int32_t kRelationByVariables = 3;  // it has every BY variable of the input
constexpr int32_t kRelationNoBy = 0;         // the input has no BY variables

// The other data set's variable of the same name and type as the input's BY variable, or -1.
int matching_variable(const DataSet& input, int by_var, const DataSet& other) {
  const Variable& v = input.var(by_var);
  int k = other.find_var(v.name);
  if (k < 0 || other.var(k).type != v.type) return -1;
  return k;
}

bool same_value(const DataSet& a, int64_t row_a, int var_a, const DataSet& b, int64_t row_b, int var_b) {
  if (a.var(var_a).type == VarType::numeric) {
    double x = a.num(row_a, var_a), y = b.num(row_b, var_b);
    return x == y || (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  }
  auto trimmed = [](const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
  return trimmed(a.chr(row_a, var_a)) == trimmed(b.chr(row_b, var_b));
}

int32_t relation(void* input_handle, void* other_handle) {
  HostDataSet* input = as_data_set(input_handle);
  HostDataSet* other = as_data_set(other_handle);
  if (!input || !other) return kRelationUnusable;
  const std::vector<int>& by = input->data.by_vars();
  if (by.empty()) return kRelationNoBy;
  for (int v : by) {
    if (matching_variable(input->data, v, other->data) < 0) return kRelationSameRows;
  }
  return kRelationByVariables;
}

// 0 when the other data set has rows with the BY values of the input's current group, one run of
// consecutive rows: they become its current group, read after a group rewind (mode 66). 1 when it
// has none, 2 when they are not together.
int32_t check_pair(void* input_handle, void* other_handle) {
  HostDataSet* input = as_data_set(input_handle);
  HostDataSet* other = as_data_set(other_handle);
  if (!input || !other) return 1;
  const DataSet& in = input->data;
  const DataSet& out = other->data;
  const std::vector<int>& by = in.by_vars();
  if (by.empty()) return 0;
  int64_t row = in.group_first();
  if (in.group_end() <= row) return 1;
  std::vector<int> columns;
  for (int v : by) {
    int k = matching_variable(in, v, out);
    if (k < 0) return 1;
    columns.push_back(k);
  }
  auto matches = [&](int64_t r) {
    for (size_t i = 0; i < by.size(); ++i)
      if (!same_value(in, row, by[i], out, r, columns[i])) return false;
    return true;
  };
  int64_t first = 0;
  while (first < out.obs_count() && !matches(first)) ++first;
  if (first >= out.obs_count()) return 1;
  int64_t end = first + 1;
  while (end < out.obs_count() && matches(end)) ++end;
  for (int64_t r = end; r < out.obs_count(); ++r)
    if (matches(r)) return 2;
  other->data.select_group(first, end);
  return 0;
}

}  // namespace

void install_choice_routines() {
  install<212, 47>(&relation);
  install<212, 6>(&check_pair);
}

}  // namespace zyl::host
