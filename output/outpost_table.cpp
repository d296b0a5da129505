// The combined table "PosteriorSample" of the output pass: the union of the groups' imputed
// responses and the table's columns (Iteration, the selected parameters of the whole input, the
// imputed responses, the log densities, the ESTIMATE rows).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/sample_table.h"
#include "output/outpost.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

// Both buffer sizes include the terminating NUL, so a label keeps up to 256 bytes.
constexpr int32_t kNameBuffer = kMaxParamName + 1;
constexpr int32_t kLabelBuffer = 257;

// A counted text into a NUL-terminated buffer of `size` bytes, cut to fit.
void text_into(char* buffer, int32_t size, const char* text, int64_t length) {
  const auto n = static_cast<size_t>(std::clamp<int64_t>(length, 0, size - 1));
  if (n > 0) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// A column name through the host's name rule, cut to 32 bytes.
void name_into(char* buffer, const char* text, int64_t length) {
  text_into(buffer, kNameBuffer, text, length);
  // Measured again because the text may have been cut, or may hold a NUL before its counted
  // length.
  const auto n = static_cast<int64_t>(std::strlen(buffer));
  host_name_check(0, buffer, n);
  buffer[n] = '\0';
}

// Turns the null result of a failed column into false, which outpost_build_table reports as
// kOutpostNoMemory.
bool add_double(OutputTable* t, const char* name, const char* label) {
  return sample_table_add_double(t, name, label) != nullptr;
}

}  // namespace

// Collects the distinct imputed indices of the groups in order of first appearance and gives each
// group a map from union position to its own position. Groups with {3, 7} and {7, 9} give the
// union {3, 7, 9}, and the second group's map is {-1, 0, 1}. It must run before
// outpost_build_table, which makes its columns from imputed_names.
int32_t outpost_imputed_union(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups,
                              const char* response, int64_t response_length) {
  d->imputed_names = ParamNameTable{};
  d->imputed_union = nullptr;
  // An upper bound that counts shared indices once per group; the example above gives 4 for a
  // union of 3.
  int64_t capacity = 0;
  if (!d->no_imputed_columns && d->imputed_count > 0) {
    for (int32_t i = 0; i < groups.count; ++i)
      if (groups.groups[i]->imputed_indices) capacity += groups.groups[i]->imputed_count;
  }
  // The incoming count only decides whether there is work. It stays 0 until the names are
  // complete, so after an early return no reader loops over a half-made union.
  d->imputed_count = 0;
  if (capacity == 0) return kOutpostOk;

  d->imputed_union = pool_take<int64_t>(pool, capacity);
  if (!d->imputed_union) return kOutpostNoMemory;
  std::unordered_map<int64_t, int32_t> position;
  position.reserve(static_cast<size_t>(capacity));
  int32_t size = 0;
  for (int32_t i = 0; i < groups.count; ++i) {
    const OutpostGroup& g = *groups.groups[i];
    for (int32_t k = 0; g.imputed_indices && k < g.imputed_count; ++k)
      if (position.emplace(g.imputed_indices[k], size).second) d->imputed_union[size++] = g.imputed_indices[k];
  }
  for (int32_t i = 0; i < groups.count; ++i) {
    OutpostGroup& g = *groups.groups[i];
    // Groups without imputed indices get a map too, filled with -1, so their rows show
    // MissingValue in these columns.
    g.imputed_map = pool_take<int32_t>(pool, size);
    if (!g.imputed_map) return kOutpostNoMemory;
    std::fill(g.imputed_map, g.imputed_map + size, -1);
    for (int32_t k = 0; g.imputed_indices && k < g.imputed_count; ++k)
      g.imputed_map[position[g.imputed_indices[k]]] = k;
  }

  if (!make_name_table(pool, size, kOutpostUnionSlot, &d->imputed_names)) return kOutpostNoMemory;
  for (int32_t u = 0; u < size; ++u) {
    ParamNameEntry& e = d->imputed_names.entries[u];
    // The 12 bytes held back fit an underscore, ten digits and the NUL, so a long response name is
    // cut before its index is: response Y with index 7 gives Y_7.
    const auto n = static_cast<int64_t>(std::clamp<int64_t>(response_length, 0, kOutpostUnionSlot - 12));
    if (n > 0) std::memcpy(e.text, response, static_cast<size_t>(n));
    host_format(e.text + n, kOutpostUnionSlot - n, "_%d", static_cast<int>(d->imputed_union[u]));
    e.length = static_cast<int64_t>(std::strlen(e.text));
    host_name_check(0, e.text, e.length);
    // Only the length is cut, not the text, so readers must go by length.
    e.length = std::min<int64_t>(e.length, kMaxParamName);
  }
  d->imputed_count = size;
  return kOutpostOk;
}

// Adds the columns in exactly the order in which outpost_find_sources lists its sources, because
// the two are paired by position alone. A column added or moved here needs the same change there.
int32_t outpost_build_table(MemoryPool* pool, TableFactory* factory, void* run_context, OutpostDescription* d,
                            const OutpostGroups& groups) {
  // Cleared first and set only after the last column is in, so a failure leaves null, which
  // outpost_merge and outpost_write answer with kOutpostFailed.
  d->combined = nullptr;
  if (!factory || !factory->ops || !factory->ops->create) return kOutpostFailed;
  if (factory->ops->reset) factory->ops->reset(factory);
  OutputTable* t = sample_table_create(factory, u"PosteriorSample", 15, run_context);
  // Rows merged into a table that was never made would be lost without a word.
  if (!t) return kOutpostFailed;

  auto* name = pool_take<char>(pool, kNameBuffer);
  auto* label = name ? pool_take<char>(pool, kLabelBuffer) : nullptr;
  bool ok = name && label && add_double(t, "Iteration", "Iteration");
  const int64_t total = d->names ? std::min<int64_t>(d->total_params, d->names->count) : 0;
  for (int64_t k = 0; ok && k < total; ++k) {
    if (d->marks && !d->marks[k]) continue;
    const ParamNameEntry& n = d->names->entries[k];
    name_into(name, n.text, n.length);
    // Labels are indexed by k, the position in the description, and not by the column number,
    // which falls behind k once a parameter is skipped.
    if (d->labels && k < d->labels->count)
      text_into(label, kLabelBuffer, d->labels->entries[k].text, d->labels->entries[k].length);
    else
      label[0] = '\0';
    ok = add_double(t, name, label);
  }
  for (int64_t u = 0; ok && !d->no_imputed_columns && u < d->imputed_names.count; ++u) {
    const ParamNameEntry& n = d->imputed_names.entries[u];
    // These names went through host_name_check when the union was built, so they are only copied
    // and terminated here.
    text_into(name, kNameBuffer, n.text, n.length);
    ok = add_double(t, name, name);
  }
  if (ok && d->log_densities)
    ok = add_double(t, "LogLike", "Log Likelihood") && add_double(t, "LogPost", "Log Posterior");
  if (ok && d->estimate_count > 0) {
    // The first group that kept estimate names supplies them for the whole table; the
    // description's labels serve only when no group has any.
    const ParamNameTable* labels = nullptr;
    for (int32_t i = 0; i < groups.count && !labels; ++i)
      if (groups.groups[i]->estimate_names.count > 0) labels = &groups.groups[i]->estimate_names;
    for (int32_t e = 0; ok && e < d->estimate_count; ++e) {
      if (labels && e < labels->count)
        name_into(name, labels->entries[e].text, labels->entries[e].length);
      else if (d->estimates)
        name_into(name, d->estimates[e].label, d->estimates[e].length);
      else
        name[0] = '\0';
      // One column per estimate, even with an exponentiated mean, which stays in the group's
      // sample.
      ok = add_double(t, name, name);
    }
  }
  if (name) pool->free(pool, name);
  if (label) pool->free(pool, label);
  if (!ok) {
    // The half-made table is handed back to the factory, and d->combined is still null.
    if (factory->ops->destroy) factory->ops->destroy(factory, nullptr, nullptr, &t);
    return kOutpostNoMemory;
  }
  d->combined = t;
  return kOutpostOk;
}

}  // namespace zyl
