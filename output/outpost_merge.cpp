// Every successful BY group's sample rows into the combined table, column by column: a parameter a
// group lacks, or an imputed response it does not have, is MissingValue in its rows.
#include <algorithm>
#include <cstring>

#include "host/abi/types.h"
#include "output/outpost.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

int64_t column_count(const OutputTable* t) {
  int64_t n = 0;
  for (const OutputColumn* c = t ? t->first_column : nullptr; c; c = c->next) ++n;
  return n;
}

int64_t row_length(OutputTable* t) {
  int64_t n = 0;
  if (!t || !t->ops || !t->ops->get || t->ops->get(t, kTableGetRowLength, &n, nullptr) != 0) return 0;
  return n;
}

bool merged(const OutpostGroup& g) { return !g.failed && g.sample && g.sample->ops && g.sample->ops->stored_row; }

// The blocks of one merge, given back to the pool on every path.
struct Work {
  MemoryPool* pool;
  int32_t* map = nullptr;
  int64_t* offsets = nullptr;  // double cells of the group's columns; -1 for other kinds
  OutputColumn** columns = nullptr;
  int64_t* sources = nullptr;  // per combined column: the byte offset of its value in the group's row, -1: missing
  ~Work() {
    for (void* p : {static_cast<void*>(map), static_cast<void*>(offsets), static_cast<void*>(columns),
                    static_cast<void*>(sources)})
      if (p) pool->free(pool, p);
  }
};

}  // namespace

int32_t outpost_merge(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups) {
  OutputTable* t = d->combined;
  if (!t || !t->ops || !t->ops->commit_row) return kOutpostFailed;
  int64_t widest = 0;
  for (int32_t i = 0; i < groups.count; ++i) {
    const OutpostGroup& g = *groups.groups[i];
    if (!merged(g)) continue;
    widest = std::max(widest, column_count(g.sample));
  }
  const int64_t out_columns = column_count(t);
  Work w{pool};
  w.map = pool_take<int32_t>(pool, d->total_params + 1);
  w.offsets = w.map ? pool_take<int64_t>(pool, widest) : nullptr;
  w.columns = w.offsets ? pool_take<OutputColumn*>(pool, out_columns) : nullptr;
  w.sources = w.columns ? pool_take<int64_t>(pool, out_columns) : nullptr;
  if (!w.sources) return kOutpostNoMemory;
  {
    int64_t k = 0;
    for (OutputColumn* c = t->first_column; c; c = c->next) w.columns[k++] = c;
  }
  // The parameter columns, as the table and the map count them.
  const int64_t named = d->names ? std::min<int64_t>(d->total_params, d->names->count) : 0;
  const int64_t parameters = d->marks ? d->selected : named;
  const double missing = missing_value();

  for (int32_t i = 0; i < groups.count; ++i) {
    OutpostGroup& g = *groups.groups[i];
    g.merged_rows = 0;
    if (!merged(g)) continue;
    const int64_t own_columns = column_count(g.sample);
    {
      int64_t k = 0;
      for (const OutputColumn* c = g.sample->first_column; c; c = c->next)
        w.offsets[k++] = c->kind == kColumnDouble ? c->cell_offset : -1;
    }
    const int64_t length = row_length(g.sample);
    outpost_map_parameters(*d, g, w.map);
    // Its columns: Iteration, its parameters, its imputed responses, the log densities, ESTIMATE.
    const int64_t imputed_base = 1 + static_cast<int64_t>(g.total_params);
    const int64_t log_base = imputed_base + (d->no_imputed_columns ? 0 : g.imputed_count);
    const int64_t estimate_base = log_base + (d->log_densities ? 2 : 0);
    // Where each combined column's value sits in the group's row: found once per group, since every
    // row of the group has the same layout.
    auto source = [&](int64_t column) -> int64_t {
      if (column >= 0 && column < own_columns && w.offsets[column] >= 0 && w.offsets[column] + 8 <= length)
        return w.offsets[column];
      return -1;
    };
    {
      int64_t out = 0;
      auto put = [&](int64_t from) {
        if (out < out_columns) w.sources[out] = from;
        ++out;
      };
      put(source(0));
      for (int64_t k = 0; k < parameters; ++k) put(w.map[k] < 0 ? -1 : source(w.map[k]));
      if (!d->no_imputed_columns) {
        for (int32_t u = 0; u < d->imputed_count; ++u) {
          const int32_t at = g.imputed_map ? g.imputed_map[u] : -1;
          put(at < 0 ? -1 : source(imputed_base + at));
        }
      }
      if (d->log_densities) {
        put(source(log_base));
        put(source(log_base + 1));
      }
      int64_t column = estimate_base;
      const int64_t own_estimates = g.estimate_exp ? g.estimate_names.count : d->estimate_count;
      for (int32_t e = 0; e < d->estimate_count; ++e) {
        put(e < own_estimates ? source(column) : -1);
        // Its exponentiated mean sits right behind it and is not written.
        const bool exp_mean =
            g.estimate_exp ? e < own_estimates && g.estimate_exp[e] : d->estimates && d->estimates[e].exp_mean;
        column += 1 + (exp_mean ? 1 : 0);
      }
      // Columns past the values keep what the table clears a row to.
      for (int64_t k = out; k < out_columns; ++k) w.sources[k] = -2;
    }
    for (const void* stored = g.sample->ops->stored_row(g.sample, -1, 1); stored;
         stored = g.sample->ops->stored_row(g.sample, -1, 0)) {
      const auto* from = static_cast<const unsigned char*>(stored);
      auto* to = t->ops->row_address ? static_cast<unsigned char*>(t->ops->row_address(t)) : nullptr;
      for (int64_t k = 0; k < out_columns; ++k) {
        if (w.sources[k] == -2) continue;
        double v = missing;
        if (w.sources[k] >= 0) std::memcpy(&v, from + w.sources[k], sizeof v);
        OutputColumn* c = w.columns[k];
        // A double cell takes the value's bytes as its own setter would copy them.
        if (to && c->kind == kColumnDouble && c->cell_size == static_cast<int64_t>(sizeof v))
          std::memcpy(to + c->cell_offset, &v, sizeof v);
        else
          c->ops->set_value(c, &v, 1);
      }
      if (t->ops->commit_row(t) != 0) return kOutpostNoMemory;
      g.merged_rows += 1;
    }
  }
  if (t->ops->finish && t->ops->finish(t) != 0) return kOutpostNoMemory;
  return kOutpostOk;
}

}  // namespace zyl
