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
  unsigned char* row = nullptr;
  int32_t* map = nullptr;
  int64_t* offsets = nullptr;  // double cells of the group's columns; -1 for other kinds
  OutputColumn** columns = nullptr;
  ~Work() {
    for (void* p :
         {static_cast<void*>(row), static_cast<void*>(map), static_cast<void*>(offsets), static_cast<void*>(columns)})
      if (p) pool->free(pool, p);
  }
};

}  // namespace

int32_t outpost_merge(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups) {
  OutputTable* t = d->combined;
  if (!t || !t->ops || !t->ops->commit_row) return kOutpostFailed;
  int64_t longest = 0, widest = 0;
  for (int32_t i = 0; i < groups.count; ++i) {
    const OutpostGroup& g = *groups.groups[i];
    if (!merged(g)) continue;
    longest = std::max(longest, row_length(g.sample));
    widest = std::max(widest, column_count(g.sample));
  }
  const int64_t out_columns = column_count(t);
  Work w{pool};
  w.row = pool_take<unsigned char>(pool, longest);
  w.map = w.row ? pool_take<int32_t>(pool, d->total_params + 1) : nullptr;
  w.offsets = w.map ? pool_take<int64_t>(pool, widest) : nullptr;
  w.columns = w.offsets ? pool_take<OutputColumn*>(pool, out_columns) : nullptr;
  if (!w.columns) return kOutpostNoMemory;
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
    auto value = [&](int64_t column) {
      double v = missing;
      if (column >= 0 && column < own_columns && w.offsets[column] >= 0 && w.offsets[column] + 8 <= length)
        std::memcpy(&v, w.row + w.offsets[column], sizeof v);
      return v;
    };
    for (const void* stored = g.sample->ops->stored_row(g.sample, -1, 1); stored;
         stored = g.sample->ops->stored_row(g.sample, -1, 0)) {
      std::memcpy(w.row, stored, static_cast<size_t>(length));
      int64_t out = 0;
      auto put = [&](double v) {
        if (out < out_columns) {
          OutputColumn* c = w.columns[out];
          c->ops->set_value(c, &v, 1);
        }
        ++out;
      };
      put(value(0));
      for (int64_t k = 0; k < parameters; ++k) put(w.map[k] < 0 ? missing : value(w.map[k]));
      if (!d->no_imputed_columns) {
        for (int32_t u = 0; u < d->imputed_count; ++u) {
          const int32_t at = g.imputed_map ? g.imputed_map[u] : -1;
          put(at < 0 ? missing : value(imputed_base + at));
        }
      }
      if (d->log_densities) {
        put(value(log_base));
        put(value(log_base + 1));
      }
      int64_t column = estimate_base;
      const int64_t own_estimates = g.estimate_exp ? g.estimate_names.count : d->estimate_count;
      for (int32_t e = 0; e < d->estimate_count; ++e) {
        put(e < own_estimates ? value(column) : missing);
        // Its exponentiated mean sits right behind it and is not written.
        const bool exp_mean =
            g.estimate_exp ? e < own_estimates && g.estimate_exp[e] : d->estimates && d->estimates[e].exp_mean;
        column += 1 + (exp_mean ? 1 : 0);
      }
      if (t->ops->commit_row(t) != 0) return kOutpostNoMemory;
      g.merged_rows += 1;
    }
  }
  if (t->ops->finish && t->ops->finish(t) != 0) return kOutpostNoMemory;
  return kOutpostOk;
}

}  // namespace zyl
