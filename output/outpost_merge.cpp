// Every successful BY group's sample rows into the combined table, column by column: a parameter a
// group lacks, or an imputed response it does not have, is MissingValue in its rows. When only the
// OUTPOST= write reads them, the rows stay in the groups' samples and the write lays them out the
// same way (outpost_leave_rows), sparing a copy of the whole sample.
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

}  // namespace

bool outpost_group_has_rows(const OutpostGroup& g) { return merged(g); }

int32_t outpost_row_sources(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups,
                            OutpostRowSources* out) {
  OutputTable* t = d.combined;
  if (!t) return kOutpostFailed;
  int64_t widest = 0;
  for (int32_t i = 0; i < groups.count; ++i) {
    const OutpostGroup& g = *groups.groups[i];
    if (!merged(g)) continue;
    widest = std::max(widest, column_count(g.sample));
  }
  out->pool = pool;
  out->columns = column_count(t);
  out->map = pool_take<int32_t>(pool, d.total_params + 1);
  out->offsets = out->map ? pool_take<int64_t>(pool, widest) : nullptr;
  out->sources = out->offsets ? pool_take<int64_t>(pool, out->columns) : nullptr;
  return out->sources ? kOutpostOk : kOutpostNoMemory;
}

void outpost_find_sources(const OutpostDescription& d, const OutpostGroup& g, OutpostRowSources* w) {
  const int64_t out_columns = w->columns;
  // The parameter columns, as the table and the map count them.
  const int64_t named = d.names ? std::min<int64_t>(d.total_params, d.names->count) : 0;
  const int64_t parameters = d.marks ? d.selected : named;
  const int64_t own_columns = column_count(g.sample);
  {
    int64_t k = 0;
    for (const OutputColumn* c = g.sample->first_column; c; c = c->next)
      w->offsets[k++] = c->kind == kColumnDouble ? c->cell_offset : -1;
  }
  const int64_t length = row_length(g.sample);
  outpost_map_parameters(d, g, w->map);
  // Its columns: Iteration, its parameters, its imputed responses, the log densities, ESTIMATE.
  const int64_t imputed_base = 1 + static_cast<int64_t>(g.total_params);
  const int64_t log_base = imputed_base + (d.no_imputed_columns ? 0 : g.imputed_count);
  const int64_t estimate_base = log_base + (d.log_densities ? 2 : 0);
  auto source = [&](int64_t column) -> int64_t {
    if (column >= 0 && column < own_columns && w->offsets[column] >= 0 && w->offsets[column] + 8 <= length)
      return w->offsets[column];
    return -1;
  };
  int64_t out = 0;
  auto put = [&](int64_t from) {
    if (out < out_columns) w->sources[out] = from;
    ++out;
  };
  put(source(0));
  for (int64_t k = 0; k < parameters; ++k) put(w->map[k] < 0 ? -1 : source(w->map[k]));
  if (!d.no_imputed_columns) {
    for (int32_t u = 0; u < d.imputed_count; ++u) {
      const int32_t at = g.imputed_map ? g.imputed_map[u] : -1;
      put(at < 0 ? -1 : source(imputed_base + at));
    }
  }
  if (d.log_densities) {
    put(source(log_base));
    put(source(log_base + 1));
  }
  int64_t column = estimate_base;
  const int64_t own_estimates = g.estimate_exp ? g.estimate_names.count : d.estimate_count;
  for (int32_t e = 0; e < d.estimate_count; ++e) {
    put(e < own_estimates ? source(column) : -1);
    // Its exponentiated mean sits right behind it and is not written.
    const bool exp_mean =
        g.estimate_exp ? e < own_estimates && g.estimate_exp[e] : d.estimates && d.estimates[e].exp_mean;
    column += 1 + (exp_mean ? 1 : 0);
  }
  // Columns past the values keep what the table clears a row to.
  for (int64_t k = out; k < out_columns; ++k) w->sources[k] = -2;
}

int32_t outpost_merge(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups) {
  OutputTable* t = d->combined;
  if (!t || !t->ops || !t->ops->commit_row) return kOutpostFailed;
  d->rows_in_groups = false;
  OutpostRowSources w;
  if (int32_t rc = outpost_row_sources(pool, *d, groups, &w)) return rc;
  const int64_t out_columns = w.columns;
  auto** columns = pool_take<OutputColumn*>(pool, out_columns);
  if (!columns) return kOutpostNoMemory;
  struct FreeColumns {
    MemoryPool* pool;
    OutputColumn** columns;
    ~FreeColumns() { pool->free(pool, columns); }
  } free_columns{pool, columns};
  {
    int64_t k = 0;
    for (OutputColumn* c = t->first_column; c; c = c->next) columns[k++] = c;
  }
  const double missing = missing_value();

  for (int32_t i = 0; i < groups.count; ++i) {
    OutpostGroup& g = *groups.groups[i];
    g.merged_rows = 0;
    if (!merged(g)) continue;
    // Where each combined column's value sits in the group's row: found once per group, since every
    // row of the group has the same layout.
    outpost_find_sources(*d, g, &w);
    for (const void* stored = g.sample->ops->stored_row(g.sample, -1, 1); stored;
         stored = g.sample->ops->stored_row(g.sample, -1, 0)) {
      const auto* from = static_cast<const unsigned char*>(stored);
      auto* to = t->ops->row_address ? static_cast<unsigned char*>(t->ops->row_address(t)) : nullptr;
      for (int64_t k = 0; k < out_columns; ++k) {
        if (w.sources[k] == -2) continue;
        double v = missing;
        if (w.sources[k] >= 0) std::memcpy(&v, from + w.sources[k], sizeof v);
        OutputColumn* c = columns[k];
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

int32_t outpost_leave_rows(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups) {
  OutputTable* t = d->combined;
  if (!t || !t->ops || !t->ops->row_address || !t->ops->get) return kOutpostFailed;
  // The write fills only double cells; a table with others takes the rows itself.
  bool doubles = true;
  for (const OutputColumn* c = t->first_column; c && doubles; c = c->next)
    doubles = c->kind == kColumnDouble && c->cell_size == static_cast<int64_t>(sizeof(double));
  if (!doubles) return outpost_merge(pool, d, groups);
  for (int32_t i = 0; i < groups.count; ++i) groups.groups[i]->merged_rows = 0;
  if (t->ops->finish && t->ops->finish(t) != 0) return kOutpostNoMemory;
  d->rows_in_groups = true;
  return kOutpostOk;
}

}  // namespace zyl
