/*
 * Builds the posterior tables from a statistics object, and the Cov and Corr matrices from a
 * packed covariance, then delivers them. The title picks the builder. Parameter tables share one
 * frame: create the table, add leading columns, get the index map, add value columns, then let the
 * procedure's callback fill the rows, which calls back into this code for the value cells. When a
 * step fails, the partly built table is destroyed and ctx->failed is set; a table ruled out by its
 * own condition gives null and leaves the flag alone.
 */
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

// The builders reach these ids through the context and pointers to members, so another procedure
// can supply its own set without a change to the builders. A label id of 0 adds the column without
// a label.
const SummaryTexts kZorvelSummaryTexts = {
    .title_post_summaries = TXT_TITLE_POST_SUMMARIES,
    .title_post_intervals = TXT_TITLE_POST_INTERVALS,
    .title_post_sum_int = TXT_TITLE_POST_SUM_INT,
    .title_heidelberger = TXT_TITLE_HEIDELBERGER,
    .title_autocorr = TXT_TITLE_AUTOCORR,
    .title_ess = TXT_TITLE_ESS,
    .title_mcse = TXT_TITLE_MCSE,
    .title_geweke = TXT_TITLE_GEWEKE,
    .title_raftery = TXT_TITLE_RAFTERY,
    .n = 0x943FD063,
    .mean = 0x943FD04F,
    .stddev = 0x943FD05B,
    .alpha = 0x943FD05D,
    .credible_lower = 0x943FD05E,
    .credible_upper = 0x943FD05F,
    .hpd_lower = 0x943FD060,
    .hpd_upper = 0x943FD061,
    .stationarity = 0x943FD07F,
    .discarded = 0x943FD07B,
    .cvm = 0x943FD078,
    .cvm_p = 0x943FD079,
    .halfwidth_test = 0x943FD07D,
    .halfwidth = 0x943FD07C,
    .rel_halfwidth = 0x943FD07E,
    .lag = 0x943FD062,
    .ess = 0x943FD057,
    .corr_time = 0x943FD058,
    .efficiency = 0x943FD059,
    .mc_error = 0x943FD05A,
    .ratio = 0x943FD05C,
    .z_score = 0x943FD055,
    .p_value = 0x943FD056,
    .title_cov = TXT_TITLE_COV,
    .title_corr = TXT_TITLE_CORR,
    .lag_name = u"Lag%d",
    .matrix_labels = true,
};

namespace {

// Takes the pointer by reference and clears it even when the factory has no destroy operation, so
// a caller that returns the variable afterwards returns null and not a dead table.
void destroy_table(OutputContext* out, OutputTable*& table) {
  if (table && out->factory && out->factory->ops && out->factory->ops->destroy)
    out->factory->ops->destroy(out->factory, nullptr, nullptr, &table);
  table = nullptr;
}

// Adds a value column labelled by a TextId (looked up at once into the label
// buffer, with its argument).
OutputColumn* add_value_column(SummaryContext* ctx, OutputTable* table, const char16_t* name, uint32_t label,
                               bool integer, const double* attached = nullptr, int32_t argument = 0) {
  ColumnSpec spec{};
  spec.name_wide = name;
  // The label text sits in the context's shared buffer, which the next lookup overwrites, so the
  // column has to be added before anything else is looked up.
  if (label && out_lookup_label(ctx->out, label, argument) > 0) spec.label_wide = ctx->out->label_buffer;
  spec.kind = integer ? kColumnInt32 : kColumnDouble;
  spec.width = integer ? 4 : 8;
  spec.attached = attached;
  return table->ops->add_column(table, &spec, nullptr);
}

// A work pool with the map built in it, or the run context's map; released by
// the destructor.
struct MapScope {
  // Stays null when the run context supplies the map; only a map built here has a pool of its own.
  MemoryPool* pool = nullptr;
  const ParamIndexMap* map = nullptr;
  // A map built here lives in the scope's pool and ends with it, so all use of the map, including
  // the row callbacks, must finish while the scope is open. If no map can be had, failed is set
  // here and the builders only need to test map.
  explicit MapScope(SummaryContext* ctx) {
    map = ctx->map;
    if (map) return;
    pool = create_group_pool();
    if (pool && ctx->rows->build_map) map = ctx->rows->build_map(ctx->proc, pool);
    if (!map) ctx->failed = true;
  }
  ~MapScope() { destroy_pool(pool); }
  // A copy would hold the same pool and destroy it a second time.
  MapScope(const MapScope&) = delete;
  MapScope& operator=(const MapScope&) = delete;
};

// The column of a repeated run at place i (the quantile of a percent, the autocorrelation at a
// lag), or null when it cannot be added.
using RepeatedColumn = OutputColumn* (*)(SummaryContext* ctx, OutputTable* table, const ParameterColumn& column,
                                         int32_t i, const void* values);

// Adds the value columns of the plan's kind in the order its cells are written; the first one added
// is the first value column.
bool add_value_columns(SummaryContext* ctx, OutputTable* table, OutputColumn*& first, const ParameterCellPlan& plan,
                       RepeatedColumn repeated, const void* values) {
  // A repeated run is added as a whole once per repeat: a run of columns A and B with repeat 3
  // gives A B A B A B, not A A A B B B. With repeat 0 it adds nothing.
  const ColumnRuns runs = out_parameter_columns(plan);
  for (int32_t r = 0; r < runs.count; ++r) {
    const ColumnRun& run = runs.runs[r];
    for (int32_t i = 0; i < (run.repeated ? plan.repeat : 1); ++i) {
      for (int32_t k = 0; k < run.count; ++k) {
        const ParameterColumn& c = run.columns[k];
        // A repeated run without a callback falls back to plain columns, which all take the name
        // and label from the run's description.
        OutputColumn* column =
            run.repeated && repeated
                ? repeated(ctx, table, c, i, values)
                : add_value_column(ctx, table, c.name, c.label ? ctx->texts->*c.label : 0, c.integer);
        if (!column) return false;
        if (!first) first = column;
      }
    }
  }
  return true;
}

// The common frame of a parameter table: create, leading columns, map, the
// kind's value columns, rows.
OutputTable* build_parameter_table(SummaryContext* ctx, const char16_t* name, uint32_t title, int32_t kind,
                                   int32_t repeat, RepeatedColumn repeated = nullptr, const void* values = nullptr) {
  OutputTable* table = tab_create_kind(ctx->out, name, title, kind);
  // A factory that makes no table leaves it out; only memory of our own failing fails the group.
  if (!table) return nullptr;
  OutputColumn* first_name = nullptr;
  bool has_class = false;
  // The leading columns are added before any value column, and first_name marks where the name
  // cells begin for the row callback.
  if (ctx->rows->add_columns(ctx->proc, table, &first_name, &has_class) != 0) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  MapScope scope(ctx);
  OutputColumn* first_value = nullptr;
  // The same plan decides which columns are added and, through the row source, which cells are
  // written, so the two layouts stay in step.
  const ParameterCellPlan plan{kind, repeat, ctx->equal_tail, ctx->hpd, ctx->alphas, ctx->underscore_missing};
  if (!scope.map || !add_value_columns(ctx, table, first_value, plan, repeated, values)) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  ParameterRowSource source{ctx->stats, plan};
  // Runs while scope is still open, as the map may live in its pool. The callback writes and
  // commits the rows, so the table is complete on return.
  ctx->rows->fill_names(ctx->proc, table, first_name, first_value, scope.map, has_class, source);
  return table;
}

// Each quantile column carries its percent; delivery names it by that.
OutputColumn* quantile_column(SummaryContext* ctx, OutputTable* table, const ParameterColumn& c, int32_t i,
                              const void*) {
  // Label id 0 skips the lookup. The index stays in range because the repeat count was taken from
  // percent_count.
  return add_value_column(ctx, table, c.name, 0, c.integer, &ctx->percents[i]);
}

// The lag column's name from the procedure's format, its label from the lag TextId with the lag.
OutputColumn* lag_column(SummaryContext* ctx, OutputTable* table, const ParameterColumn& c, int32_t i,
                         const void* values) {
  // Uses the lag itself, not its place in the list: with lags 1, 5, 10 and the default format, i =
  // 1 gives "Lag5".
  const int32_t lag = static_cast<const int32_t*>(values)[i];
  const SummaryTexts& t = *ctx->texts;
  char16_t name[30];
  int64_t n = 0;
  const char16_t* format = t.lag_name ? t.lag_name : u"Lag%d";
  env_wformat(nullptr, format, txt_wcslen(format), name, 30, &n, lag);
  // Keeps the terminator inside the 30-unit array: a reported length of 30 or more puts it at
  // index 29.
  name[std::clamp<int64_t>(n, 0, 29)] = u'\0';
  return add_value_column(ctx, table, name, t.*c.label, c.integer, nullptr, lag);
}

// Folds a missing object, a missing operation and a nonzero return code into one false, so callers
// should read the output only after true.
bool stats_get(PosteriorStatsObject* o, int32_t code, void* out) {
  return o && o->ops && o->ops->get && o->ops->get(o, code, out, nullptr) == 0;
}

}  // namespace

SummaryContext out_summary_base(OutputContext* out, DeliveryContext* delivery, PosteriorStatsObject* stats,
                                const SummaryVectors& v, const DiagnosticOptions* d) {
  // Delivery receives pointers into the options and the alpha vector, not copies, so both must
  // outlive the deliveries made with it.
  delivery->raftery = d ? &d->raftery_quantile : nullptr;
  delivery->alphas = v.alphas;
  delivery->alpha_count = v.alpha_count;
  // Fields not set below start as null, zero or false. The caller must set texts and rows before
  // using a builder, since the builders dereference them unchecked.
  SummaryContext c{};
  c.out = out;
  c.delivery = delivery;
  c.stats = stats;
  c.percents = v.percents;
  c.percent_count = v.percent_count;
  c.alphas = v.alphas;
  c.alpha_count = v.alpha_count;
  // intervals switches the HPD limits and intervals2 the equal-tail limits; without options both
  // are off.
  c.hpd = d && d->intervals;
  c.equal_tail = d && d->intervals2;
  return c;
}

void out_write_parameter_row(OutputTable* table, OutputColumn* first_value, const ParameterRowSource& source,
                             int32_t stats_index, void (*write_names)(void* user), void* user) {
  const ParameterStatistics* s = nullptr;
  // A negative index, or an object without the parameter operation, leaves s null. The row is
  // still written and committed, so a parameter without statistics keeps its place in the table.
  if (stats_index >= 0 && source.stats && source.stats->ops && source.stats->ops->parameter)
    s = source.stats->ops->parameter(source.stats, stats_index);
  // Only PostIntervals spreads the alphas over rows: with two alphas each parameter gets two rows,
  // a = 0 and a = 1. In the other kinds each parameter has one row.
  const int32_t rows = source.plan.kind == TABLE_KIND_POST_INTERVALS ? source.plan.repeat : 1;
  for (int32_t a = 0; a < rows; ++a) {
    if (write_names) write_names(user);
    out_fill_parameter_cells(first_value, s, source.plan, a);
    table->ops->commit_row(table);
  }
}

OutputTable* out_build_post_summaries(SummaryContext* ctx) {
  // A null vector counts as no percents, so no quantile column is requested and percents[i] is
  // never read through null.
  const int32_t percents = ctx->percents ? std::max(ctx->percent_count, 0) : 0;
  return build_parameter_table(ctx, u"PostSummaries", ctx->texts->title_post_summaries, TABLE_KIND_POST_SUMMARIES,
                               percents, quantile_column);
}

OutputTable* out_build_post_intervals(SummaryContext* ctx) {
  if (!ctx->alphas || ctx->alpha_count <= 0) return nullptr;
  return build_parameter_table(ctx, u"PostIntervals", ctx->texts->title_post_intervals, TABLE_KIND_POST_INTERVALS,
                               ctx->alpha_count);
}

// The alpha count is passed as the repeat, as for PostIntervals, but here it does not multiply the
// rows: two alphas still give one row per parameter.
OutputTable* out_build_post_sum_int(SummaryContext* ctx) {
  if (!ctx->alphas || ctx->alpha_count <= 0) return nullptr;
  return build_parameter_table(ctx, u"PostSumInt", ctx->texts->title_post_sum_int, TABLE_KIND_POST_SUM_INT,
                               ctx->alpha_count);
}

OutputTable* out_build_heidelberger(SummaryContext* ctx) {
  return build_parameter_table(ctx, u"Heidelberger", ctx->texts->title_heidelberger, TABLE_KIND_HEIDELBERGER, 0);
}

// AutoCorr is handled apart from the others because its columns depend on the lag list. Having no
// lags, or a title that matches nothing, gives null without setting failed.
OutputTable* out_build_diagnostic_kind(SummaryContext* ctx, uint32_t title) {
  const SummaryTexts& t = *ctx->texts;
  if (title == t.title_autocorr) {
    int32_t lag_count = 0;
    const int32_t* lags = nullptr;
    if (!stats_get(ctx->stats, kStatsGetLagCount, &lag_count) || lag_count <= 0) return nullptr;
    if (!stats_get(ctx->stats, kStatsGetLags, &lags) || !lags) return nullptr;
    return build_parameter_table(ctx, u"AutoCorr", title, TABLE_KIND_AUTOCORR, lag_count, lag_column, lags);
  }
  struct Plan {
    uint32_t SummaryTexts::*title;
    const char16_t* name;
    int32_t kind;
  };
  static constexpr Plan plans[] = {
      {&SummaryTexts::title_ess, u"ESS", TABLE_KIND_ESS},
      {&SummaryTexts::title_mcse, u"MCSE", TABLE_KIND_MCSE},
      {&SummaryTexts::title_geweke, u"Geweke", TABLE_KIND_GEWEKE},
      {&SummaryTexts::title_raftery, u"Raftery", TABLE_KIND_RAFTERY},
  };
  for (const Plan& p : plans) {
    // A zero title means the procedure lacks that table, so it must not match even when the title
    // asked for is also 0.
    if (t.*p.title == 0 || t.*p.title != title) continue;
    return build_parameter_table(ctx, p.name, title, p.kind, 0);
  }
  return nullptr;
}

OutputTable* out_build_cov_corr(SummaryContext* ctx, uint32_t title, const double* cov) {
  if (!cov) return nullptr;
  // Any title other than the Corr title builds a Cov table, so the caller has to filter titles
  // first.
  const bool corr = title == ctx->texts->title_corr;
  OutputTable* table =
      tab_create_kind(ctx->out, corr ? u"Corr" : u"Cov", title, corr ? TABLE_KIND_CORR : TABLE_KIND_COV);
  // A factory that makes no table leaves it out; only memory of our own failing fails the group.
  if (!table) return nullptr;
  MapScope scope(ctx);
  OutputColumn* first_name = nullptr;
  bool has_class = false;
  // The map is tested first, so no leading columns are added to a table that is about to be
  // destroyed.
  if (!scope.map || ctx->rows->add_columns(ctx->proc, table, &first_name, &has_class) != 0) {
    ctx->failed = true;
    destroy_table(ctx->out, table);
    return nullptr;
  }
  // The map's count sets both dimensions: three entries give columns Col1 to Col3 and three rows.
  const int32_t n = scope.map->count;
  OutputColumn* first_value = nullptr;
  // Column names count from 1 while cells count from 0, so Col1 shows the value at k = 0.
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
  // matrix_rows accepts a plain function pointer and one user pointer, so this struct carries what
  // a row needs and its static row function leads back to write.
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
    // Turns a row or column position into a covariance index. With entries {0, -1, 1}, position 2
    // reads index 1, and position 1 has no statistics, so its covariances count as 0.
    int32_t index_of(int32_t r) const { return e ? e[r] : r; }
    double element(int64_t i, int64_t j) const {
      // The matrix is symmetric and only its lower triangle is stored, so the larger index is the
      // row: element(1, 3) reads cov[3 * 4 / 2 + 1] = cov[7]. The product is computed in 64 bits
      // because it no longer fits in 32 from a = 46341 on.
      const int64_t a = std::max(i, j), b = std::min(i, j);
      return cov[a * (a + 1) / 2 + b];
    }
    // The second test still catches zero and negative variances when the tolerance is 0. NaN fails
    // both tests, so write must check for missing values first, or they would reach the division.
    static bool zero(double x, double tol) { return x < tol || x <= 0; }
    void write(int32_t r) {
      const double miss = missing_value();
      const double tol = ctx->zero_tolerance;
      const int32_t er = index_of(r);
      auto* row = static_cast<char*>(table->ops->row_address(table));
      // The values are written as one run of doubles from the first value column, so the n value
      // columns must lie side by side, 8 bytes apart.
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
            // A row variable without variance has no defined correlation, so it shows 1 with
            // itself and 0 with the rest. The row's variance is judged before the column's.
            x = k == r ? 1.0 : 0.0;
          } else if (is_missing(w) || std::isnan(w)) {
            x = miss;
          } else if (zero(w, tol)) {
            x = 0.0;
          } else {
            // Reached only when both variances are present and above zero: a covariance of 3 with
            // variances 4 and 9 gives 3 / sqrt(36) = 0.5.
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
  // Either the table does not apply or its builder has already set failed, so there is nothing to
  // add here.
  if (!table) return nullptr;
  int32_t status = dlv_deliver_table(ctx->delivery, table);
  // Delivery sends nothing when it has no row buffer.
  if (!ctx->delivery->row_buffer) ctx->failed = true;
  // When delivery reports success, the table's own delivery status replaces the result and decides
  // what happens to the table.
  if (status == 0 && table->ops->get) table->ops->get(table, kTableGetDeliveryStatus, &status, nullptr);
  // Status 0 destroys the table unless keep is set; 1 and 4 destroy it even then. With any other
  // status, such as 2, the table survives and is returned to the caller, whatever keep says.
  if ((status == 0 && !keep) || status == 1 || status == 4) destroy_table(ctx->out, table);
  return table;
}

}  // namespace zyl
