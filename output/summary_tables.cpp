#include "output/summary_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/group_reset.h"
#include "host/host_objects.h"
#include "host/text.h"
#include "output/table_create.h"

namespace zyl {

const SummaryTexts kZorvelSummaryTexts = {
    TXT_TITLE_POST_SUMMARIES,
    TXT_TITLE_POST_INTERVALS,
    TXT_TITLE_POST_SUM_INT,
    TXT_TITLE_HEIDELBERGER,
    TXT_TITLE_AUTOCORR,
    TXT_TITLE_ESS,
    TXT_TITLE_MCSE,
    TXT_TITLE_GEWEKE,
    TXT_TITLE_RAFTERY,
    0x943FD063,
    0x943FD04F,
    0x943FD05B,
    0x943FD05D,
    0x943FD05E,
    0x943FD05F,
    0x943FD060,
    0x943FD061,
    0x943FD07F,
    0x943FD07B,
    0x943FD078,
    0x943FD079,
    0x943FD07D,
    0x943FD07C,
    0x943FD07E,
    0x943FD062,
    0x943FD057,
    0x943FD058,
    0x943FD059,
    0x943FD05A,
    0x943FD05C,
    0x943FD055,
    0x943FD056,
    TXT_TITLE_COV,
    TXT_TITLE_CORR,
    u"Lag%d",
    true,
};

// The choice procedure's titles and labels; its lag columns are "Lag_n" and its
// matrix columns carry no label.
const SummaryTexts kKestranSummaryTexts = {
    0x85FFE837, 0x85FFE839, 0x85FFE83A, 0x85FFE83E, 0x85FFE838, 0x85FFE83F, 0x85FFE840, 0x85FFE83B,
    0x85FFE83D, 0x85FFE85D, 0x85FFE849, 0x85FFE855, 0x85FFE857, 0x85FFE858, 0x85FFE859, 0x85FFE85A,
    0x85FFE85B, 0x85FFE879, 0x85FFE875, 0x85FFE872, 0x85FFE873, 0x85FFE877, 0x85FFE876, 0x85FFE878,
    0x85FFE85C, 0x85FFE851, 0x85FFE852, 0x85FFE853, 0x85FFE854, 0x85FFE856, 0x85FFE84F, 0x85FFE850,
    0x85FFE835, 0x85FFE836, u"Lag_%d",  false,
};

namespace {

// One value column: its name, kind (double unless int) and label TextId (0:
// none).
struct ValueColumn {
  const char16_t* name;
  uint32_t label;
  bool integer = false;
};

void destroy_table(OutputContext* out, OutputTable*& table) {
  if (table && out->factory && out->factory->ops && out->factory->ops->destroy)
    out->factory->ops->destroy(out->factory, nullptr, nullptr, &table);
  table = nullptr;
}

// Adds a value column labelled by a TextId (looked up at once into the label
// buffer).
OutputColumn* add_value_column(SummaryContext* ctx, OutputTable* table, const ValueColumn& v,
                               const double* attached = nullptr) {
  ColumnSpec spec{};
  spec.name_wide = v.name;
  if (v.label && out_lookup_label(ctx->out, v.label) > 0) spec.label_wide = ctx->out->label_buffer;
  spec.kind = v.integer ? kColumnInt32 : kColumnDouble;
  spec.width = v.integer ? 4 : 8;
  spec.attached = attached;
  return table->ops->add_column(table, &spec, nullptr);
}

// A work pool with the map built in it, or the run context's map; released by
// the destructor.
struct MapScope {
  MemoryPool* pool = nullptr;
  const ParamIndexMap* map = nullptr;
  explicit MapScope(SummaryContext* ctx) {
    map = ctx->map;
    if (map) return;
    pool = create_group_pool();
    if (pool && ctx->rows->build_map) map = ctx->rows->build_map(ctx->proc, pool);
    if (!map) ctx->failed = true;
  }
  ~MapScope() { destroy_pool(pool); }
  MapScope(const MapScope&) = delete;
  MapScope& operator=(const MapScope&) = delete;
};

// The common frame of a parameter table: create, leading columns, map, value
// columns (added by add_values, false on failure), rows.
template <typename AddValues>
OutputTable* build_parameter_table(SummaryContext* ctx, const char16_t* name, uint32_t title, int32_t kind,
                                   int32_t repeat, AddValues add_values) {
  OutputTable* table = tab_create_kind(ctx->out, name, title, kind);
  // A factory that makes no table leaves it out; only memory of our own failing fails the group.
  if (!table) return nullptr;
  OutputColumn* first_name = nullptr;
  bool has_class = false;
  if (ctx->rows->add_columns(ctx->proc, table, &first_name, &has_class) != 0) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  MapScope scope(ctx);
  OutputColumn* first_value = nullptr;
  if (!scope.map || !add_values(table, first_value)) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  ParameterRowSource source{ctx->stats,
                            {kind, repeat, ctx->equal_tail, ctx->hpd, ctx->alphas, ctx->underscore_missing}};
  ctx->rows->fill_names(ctx->proc, table, first_name, first_value, scope.map, has_class, source);
  return table;
}

// Adds the columns in order; the first one added is the first value column.
bool add_all(SummaryContext* ctx, OutputTable* table, OutputColumn*& first, const ValueColumn* columns, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    OutputColumn* c = add_value_column(ctx, table, columns[i]);
    if (!c) return false;
    if (!first) first = c;
  }
  return true;
}

bool stats_get(PosteriorStatsObject* o, int32_t code, void* out) {
  return o && o->ops && o->ops->get && o->ops->get(o, code, out, nullptr) == 0;
}

}  // namespace

SummaryContext out_summary_base(OutputContext* out, DeliveryContext* delivery, PosteriorStatsObject* stats,
                                const SummaryVectors& v, const DiagnosticOptions* d) {
  delivery->raftery = d ? &d->raftery_quantile : nullptr;
  delivery->alphas = v.alphas;
  delivery->alpha_count = v.alpha_count;
  SummaryContext c{};
  c.out = out;
  c.delivery = delivery;
  c.stats = stats;
  c.percents = v.percents;
  c.percent_count = v.percent_count;
  c.alphas = v.alphas;
  c.alpha_count = v.alpha_count;
  c.hpd = d && d->intervals;
  c.equal_tail = d && d->intervals2;
  return c;
}

void out_write_parameter_row(OutputTable* table, OutputColumn* first_value, const ParameterRowSource& source,
                             int32_t stats_index, void (*write_names)(void* user), void* user) {
  const ParameterStatistics* s = nullptr;
  if (stats_index >= 0 && source.stats && source.stats->ops && source.stats->ops->parameter)
    s = source.stats->ops->parameter(source.stats, stats_index);
  const int32_t rows = source.plan.kind == TABLE_KIND_POST_INTERVALS ? source.plan.repeat : 1;
  for (int32_t a = 0; a < rows; ++a) {
    if (write_names) write_names(user);
    out_fill_parameter_cells(first_value, s, source.plan, a);
    table->ops->commit_row(table);
  }
}

OutputTable* out_build_post_summaries(SummaryContext* ctx) {
  const SummaryTexts& t = *ctx->texts;
  const int32_t percents = ctx->percents ? std::max(ctx->percent_count, 0) : 0;
  return build_parameter_table(ctx, u"PostSummaries", t.title_post_summaries, TABLE_KIND_POST_SUMMARIES, percents,
                               [&](OutputTable* table, OutputColumn*& first) {
                                 const ValueColumn head[] = {{u"N", t.n}, {u"Mean", t.mean}, {u"StdDev", t.stddev}};
                                 if (!add_all(ctx, table, first, head, 3)) return false;
                                 // Each quantile column carries its percent; delivery names it by that.
                                 for (int32_t i = 0; i < percents; ++i) {
                                   if (!add_value_column(ctx, table, {u"Quantile", 0}, &ctx->percents[i])) return false;
                                 }
                                 return true;
                               });
}

OutputTable* out_build_post_intervals(SummaryContext* ctx) {
  if (!ctx->alphas || ctx->alpha_count <= 0) return nullptr;
  const SummaryTexts& t = *ctx->texts;
  return build_parameter_table(
      ctx, u"PostIntervals", t.title_post_intervals, TABLE_KIND_POST_INTERVALS, ctx->alpha_count,
      [&](OutputTable* table, OutputColumn*& first) {
        const ValueColumn alpha[] = {{u"Alpha", t.alpha}};
        const ValueColumn equal[] = {{u"CredibleLower", t.credible_lower}, {u"CredibleUpper", t.credible_upper}};
        const ValueColumn hpd[] = {{u"HPDLower", t.hpd_lower}, {u"HPDUpper", t.hpd_upper}};
        return add_all(ctx, table, first, alpha, 1) && (!ctx->equal_tail || add_all(ctx, table, first, equal, 2)) &&
               (!ctx->hpd || add_all(ctx, table, first, hpd, 2));
      });
}

OutputTable* out_build_post_sum_int(SummaryContext* ctx) {
  if (!ctx->alphas || ctx->alpha_count <= 0) return nullptr;
  const SummaryTexts& t = *ctx->texts;
  return build_parameter_table(ctx, u"PostSumInt", t.title_post_sum_int, TABLE_KIND_POST_SUM_INT, ctx->alpha_count,
                               [&](OutputTable* table, OutputColumn*& first) {
                                 const ValueColumn v[] = {{u"N", t.n},
                                                          {u"Mean", t.mean},
                                                          {u"StdDev", t.stddev},
                                                          {u"HPDLower", t.hpd_lower},
                                                          {u"HPDUpper", t.hpd_upper}};
                                 return add_all(ctx, table, first, v, 5);
                               });
}

OutputTable* out_build_heidelberger(SummaryContext* ctx) {
  const SummaryTexts& t = *ctx->texts;
  return build_parameter_table(ctx, u"Heidelberger", t.title_heidelberger, TABLE_KIND_HEIDELBERGER, 0,
                               [&](OutputTable* table, OutputColumn*& first) {
                                 const ValueColumn v[] = {{u"StationarityTest", t.stationarity, true},
                                                          {u"Discarded", t.discarded},
                                                          {u"CVMStat", t.cvm},
                                                          {u"CVMpValue", t.cvm_p},
                                                          {u"HalfWidthTest", t.halfwidth_test, true},
                                                          {u"HalfWidth", t.halfwidth},
                                                          {u"Mean", 0},
                                                          {u"RelHalfWidth", t.rel_halfwidth}};
                                 return add_all(ctx, table, first, v, 8);
                               });
}

OutputTable* out_build_diagnostic_kind(SummaryContext* ctx, uint32_t title) {
  const SummaryTexts& t = *ctx->texts;
  if (title == t.title_autocorr) {
    int32_t lag_count = 0;
    const int32_t* lags = nullptr;
    if (!stats_get(ctx->stats, kStatsGetLagCount, &lag_count) || lag_count <= 0) return nullptr;
    if (!stats_get(ctx->stats, kStatsGetLags, &lags) || !lags) return nullptr;
    return build_parameter_table(ctx, u"AutoCorr", title, TABLE_KIND_AUTOCORR, lag_count,
                                 [&](OutputTable* table, OutputColumn*& first) {
                                   for (int32_t i = 0; i < lag_count; ++i) {
                                     char16_t name[30];
                                     int64_t n = 0;
                                     const char16_t* format = t.lag_name ? t.lag_name : u"Lag%d";
                                     env_wformat(nullptr, format, txt_wcslen(format), name, 30, &n, lags[i]);
                                     name[std::clamp<int64_t>(n, 0, 29)] = u'\0';
                                     ColumnSpec spec{};
                                     spec.name_wide = name;
                                     if (t.lag && out_lookup_label(ctx->out, t.lag, lags[i]) > 0)
                                       spec.label_wide = ctx->out->label_buffer;
                                     spec.kind = kColumnDouble;
                                     spec.width = 8;
                                     OutputColumn* c = table->ops->add_column(table, &spec, nullptr);
                                     if (!c) return false;
                                     if (!first) first = c;
                                   }
                                   return true;
                                 });
  }
  struct Plan {
    uint32_t title;
    const char16_t* name;
    int32_t kind;
    ValueColumn columns[4];
    size_t count;
  };
  const Plan plans[] = {
      {t.title_ess,
       u"ESS",
       TABLE_KIND_ESS,
       {{u"ESS", t.ess}, {u"CorrTime", t.corr_time}, {u"Efficiency", t.efficiency}},
       3},
      {t.title_mcse,
       u"MCSE",
       TABLE_KIND_MCSE,
       {{u"MCError", t.mc_error}, {u"StdDev", t.stddev}, {u"Ratio", t.ratio}},
       3},
      {t.title_geweke, u"Geweke", TABLE_KIND_GEWEKE, {{u"zScore", t.z_score}, {u"pValue", t.p_value}}, 2},
      {t.title_raftery,
       u"Raftery",
       TABLE_KIND_RAFTERY,
       {{u"NBurn", 0}, {u"NTotal", 0}, {u"NMin", 0}, {u"DepFactor", 0}},
       4},
  };
  for (const Plan& p : plans) {
    if (p.title == 0 || p.title != title) continue;
    return build_parameter_table(ctx, p.name, title, p.kind, 0, [&](OutputTable* table, OutputColumn*& first) {
      return add_all(ctx, table, first, p.columns, p.count);
    });
  }
  return nullptr;
}

OutputTable* out_build_cov_corr(SummaryContext* ctx, uint32_t title, const double* cov) {
  if (!cov) return nullptr;
  const bool corr = title == ctx->texts->title_corr;
  OutputTable* table =
      tab_create_kind(ctx->out, corr ? u"Corr" : u"Cov", title, corr ? TABLE_KIND_CORR : TABLE_KIND_COV);
  // A factory that makes no table leaves it out; only memory of our own failing fails the group.
  if (!table) return nullptr;
  MapScope scope(ctx);
  OutputColumn* first_name = nullptr;
  bool has_class = false;
  if (!scope.map || ctx->rows->add_columns(ctx->proc, table, &first_name, &has_class) != 0) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  const int32_t n = scope.map->count;
  OutputColumn* first_value = nullptr;
  for (int32_t k = 1; k <= n; ++k) {
    char16_t name[12], label[12];
    int64_t nn = 0, nl = 0;
    env_wformat(nullptr, u"Col%d", 5, name, 12, &nn, k);
    env_wformat(nullptr, u"Col %d", 6, label, 12, &nl, k);
    name[std::clamp<int64_t>(nn, 0, 11)] = u'\0';
    label[std::clamp<int64_t>(nl, 0, 11)] = u'\0';
    ColumnSpec spec{};
    spec.name_wide = name;
    if (ctx->texts->matrix_labels) spec.label_wide = label;
    spec.kind = kColumnDouble;
    spec.width = 8;
    OutputColumn* c = table->ops->add_column(table, &spec, nullptr);
    if (!c) {
      ctx->failed = true;
      destroy_table(ctx->out, table);
      return nullptr;
    }
    if (!first_value) first_value = c;
  }
  struct Values {
    SummaryContext* ctx;
    OutputTable* table;
    OutputColumn* first_value;
    int32_t n;
    bool corr;
    const double* cov;
    const int32_t* e;
    static void row(void* user, int32_t r) {
      auto* v = static_cast<Values*>(user);
      v->write(r);
    }
    int32_t index_of(int32_t r) const { return e ? e[r] : r; }
    double element(int64_t i, int64_t j) const {
      const int64_t a = std::max(i, j), b = std::min(i, j);
      return cov[a * (a + 1) / 2 + b];
    }
    static bool zero(double x, double tol) { return x < tol || x <= 0; }
    void write(int32_t r) {
      const double miss = missing_value();
      const double tol = ctx->zero_tolerance;
      const int32_t er = index_of(r);
      auto* row = static_cast<char*>(table->ops->row_address(table));
      char* cells = row + first_value->cell_offset;
      const double v = er < 0 ? 0.0 : element(er, er);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t ek = index_of(k);
        double x = er < 0 || ek < 0 ? 0.0 : element(er, ek);
        if (corr) {
          const double w = ek < 0 ? 0.0 : element(ek, ek);
          if (is_missing(v) || std::isnan(v)) {
            x = miss;
          } else if (zero(v, tol)) {
            x = k == r ? 1.0 : 0.0;
          } else if (is_missing(w) || std::isnan(w)) {
            x = miss;
          } else if (zero(w, tol)) {
            x = 0.0;
          } else {
            x = x / std::sqrt(v * w);
          }
        }
        std::memcpy(cells + sizeof(double) * static_cast<size_t>(k), &x, sizeof x);
      }
      table->ops->commit_row(table);
    }
  };
  // Without entries the map stands for a full-rank layout: row r is statistics
  // index r.
  Values values{ctx, table, first_value, n, corr, cov, scope.map->entries};
  ctx->rows->matrix_rows(ctx->proc, first_name, n, &Values::row, &values);
  return table;
}

OutputTable* out_build_diagnostic_table(SummaryContext* ctx, uint32_t title, const double* covariance, bool keep) {
  const SummaryTexts& t = *ctx->texts;
  OutputTable* table = nullptr;
  if (title == t.title_cov || title == t.title_corr) {
    table = out_build_cov_corr(ctx, title, covariance);
  } else if (title == t.title_post_summaries) {
    table = out_build_post_summaries(ctx);
  } else if (title == t.title_post_intervals) {
    table = out_build_post_intervals(ctx);
  } else if (title == t.title_post_sum_int) {
    table = out_build_post_sum_int(ctx);
  } else if (title == t.title_heidelberger) {
    table = out_build_heidelberger(ctx);
  } else {
    table = out_build_diagnostic_kind(ctx, title);
  }
  if (!table) return nullptr;
  int32_t status = dlv_deliver_table(ctx->delivery, table);
  // Delivery sends nothing when it has no row buffer.
  if (!ctx->delivery->row_buffer) ctx->failed = true;
  if (status == 0 && table->ops->get) table->ops->get(table, kTableGetDeliveryStatus, &status, nullptr);
  if ((status == 0 && !keep) || status == 1 || status == 4) destroy_table(ctx->out, table);
  return table;
}

}  // namespace zyl
