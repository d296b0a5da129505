// ZORVEL's plot stages of a BY group: the group's sample published to RDV as "PosteriorSample"
// (Iteration, X1..Xm and the monitored subjects' coefficients), then the diagnostic graphics of
// exactly those columns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "output/diagnostic_graphics.h"
#include "output/rdv_request.h"
#include "output/sample_columns.h"
#include "shell/model_spec.h"
#include "shell/run_context.h"
#include "shell/stages.h"

namespace zyl {

namespace {

constexpr int32_t kMsgGeneratingPlots = 173;
constexpr int64_t kNameBuffer = 33;
constexpr int32_t kStepRdvFailed = 120;

std::vector<RandomColumnsSpec> random_columns(const RunContext* ctx) {
  std::vector<RandomColumnsSpec> out;
  const ModelSpec* m = ctx->model_spec;
  if (!m || ctx->random_statements <= 0) return out;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[j] : nullptr;
    RandomColumnsSpec s;
    if (re) {
      s.monitoring = re->monitor != 0;
      s.subjects = re->subject_count;
      s.coefficients = re->coef_per_subject;
      if (re->monitor_subjects && re->monitor_count > 0)
        s.monitored_subjects.assign(re->monitor_subjects, re->monitor_subjects + re->monitor_count);
    }
    out.push_back(std::move(s));
  }
  return out;
}

int32_t out_of_memory(RunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->highest_code;
}

void* counted(const char* text, int64_t length) { return host_string(text, length); }

void define_column(RdvObject* data, OutputColumn* c, char* row, const char* name) {
  RdvAttribute a[4] = {rdv_int(103, 5), rdv_cell(285, row + c->cell_offset),
                       rdv_string(296, counted(c->label ? c->label : "", c->label ? c->label_length : 0)),
                       rdv_string(138, counted(name, static_cast<int64_t>(std::strlen(name))))};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 4, a);
}

}  // namespace

int32_t out_write_posterior_sample(RunContext* ctx, void* sample_table) {
  auto* table = static_cast<OutputTable*>(sample_table);
  auto* conn = static_cast<RdvConnection*>(ctx->rdv_connection);
  if (!table || !table->has_columns || !table->first_column || !conn) return 0;
  MemoryPool* pool = ctx->main_pool;
  int64_t row_end = 0;
  std::vector<OutputColumn*> columns;
  for (OutputColumn* c = table->first_column; c; c = c->next) {
    columns.push_back(c);
    row_end = std::max(row_end, c->cell_offset + c->cell_size);
  }
  int64_t row_length = 0;
  table->ops->get(table, kTableGetRowLength, &row_length, nullptr);
  row_length = std::max(row_length, row_end);
  char* name = pool_take<char>(pool, kNameBuffer);
  char* row = pool_take<char>(pool, (row_length + 8) / 8 * 8 + 8);
  if (!name || !row) {
    if (name) pool->free(pool, name);
    return out_of_memory(ctx);
  }

  const char* label = table->label ? table->label : "";
  RdvAttribute open[5] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                          rdv_int(148, -1), rdv_string(138, counted("PosteriorSample", 15))};
  out_rdv_send(conn->manager, RDV_OPEN, 5, open);
  conn->data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!conn->data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  RdvAttribute title[2] = {rdv_string(311, counted("Title", 5)),
                           rdv_string(287, counted(label, static_cast<int64_t>(std::strlen(label))))};
  out_rdv_send(conn->data, RDV_SET, 2, title);

  const ModelSpec* m = ctx->model_spec;
  const int32_t non_random = m ? static_cast<int32_t>(m->nonrandom_count) : 0;
  for (const PublishedColumn& p : posterior_sample_columns(non_random, random_columns(ctx))) {
    if (p.table_column >= static_cast<int32_t>(columns.size())) break;
    OutputColumn* c = columns[static_cast<size_t>(p.table_column)];
    if (p.number == 0) {
      define_column(conn->data, c, row, c->name ? c->name : "Iteration");
    } else {
      host_format(name, kNameBuffer, "X%d", p.number);
      define_column(conn->data, c, row, name);
    }
  }

  out_rdv_send(conn->data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvAttribute published{};
  published.tag = 784;
  published.kind = RDV_STRING_FIELD;
  published.value.ptr = &conn->published_sample;
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, conn->data), rdv_int(2640, 1),
                          rdv_string(339, counted("Common.Bayes.PosteriorSample", 28)), published};
  out_rdv_send(conn->manager, RDV_BIND_TEMPLATE, 5, bind);
  conn->templ = static_cast<RdvObject*>(bind[0].value.ptr);

  int64_t image_length = 0;
  table->ops->get(table, kTableGetRowLength, &image_length, nullptr);
  image_length = std::min(image_length, row_length);
  if (table->ops->stored_row) {
    for (const void* r = table->ops->stored_row(table, -1, 1); r; r = table->ops->stored_row(table, -1, 0)) {
      std::memcpy(row, r, static_cast<size_t>(image_length));
      out_rdv_send(conn->data, RDV_WRITE_ROW, 0, nullptr);
    }
  }
  out_rdv_send(conn->data, RDV_END_ROWS, 0, nullptr);
  RdvAttribute release[1] = {rdv_handle(0, conn->templ)};
  out_rdv_send(conn->manager, RDV_RELEASE, 1, release);
  pool->free(pool, row);
  pool->free(pool, name);
  return 0;
}

int32_t out_plot_diagnostics(RunContext* ctx) {
  auto* conn = static_cast<RdvConnection*>(ctx->rdv_connection);
  MemoryPool* pool = ctx->main_pool;
  PlotRequest r{};
  RdvAttribute open[3] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr)};
  const int32_t status = conn ? rdv_invoke(conn->root, nullptr, RDV_OPEN, 3, open) : 0;
  // A negative step code would read as success to callers that compare codes.
  if (status < 0) {
    host_v39_r130(0, status);
    host_end_step(kStepRdvFailed, 0);
  }
  r.manager = static_cast<RdvObject*>(open[2].value.ptr);
  r.published_sample = conn ? conn->published_sample : nullptr;
  const uint32_t w = ctx->plot_flags;
  r.trace = (w & kPlotTrace) != 0;
  r.density = (w & kPlotDensity) != 0;
  r.autocorr = (w & kPlotAutocorr) != 0;
  r.one_per_variable = (w & kPlotOnePerVariable) != 0;
  r.separate = (w & kPlotSeparate) != 0;
  r.smooth = (w & kPlotSmooth) != 0;
  r.fringe = (w & kPlotFringe) != 0;
  r.max_lags = ctx->plot_lags;
  r.iteration_name = "Iteration";
  r.iteration_length = 9;

  const ModelSpec* m = ctx->model_spec;
  const std::vector<RandomColumnsSpec> statements = random_columns(ctx);
  const int32_t fixed_scale = m ? m->fixed_scale_count : 0;
  const int32_t gside = m ? static_cast<int32_t>(m->gside_param_count) : 0;
  const int32_t rest = m ? static_cast<int32_t>(m->nonrandom_count) - fixed_scale - gside : 0;
  const int32_t n = plot_variable_count(fixed_scale, gside, rest, statements);
  auto* lengths = pool_take<int32_t>(pool, n);
  auto* names = pool_take<const char*>(pool, n);
  char* text = pool_take<char>(pool, kNameBuffer);
  if (!lengths || !names || !text) return out_of_memory(ctx);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t length = host_format(text, kNameBuffer, "X%d", i + 1);
    char* copy = pool_take<char>(pool, length);
    if (!copy) return out_of_memory(ctx);
    std::memcpy(copy, text, static_cast<size_t>(length));
    names[i] = copy;
    lengths[i] = static_cast<int32_t>(length);
  }
  r.variable_count = n;
  r.names = names;
  r.name_lengths = lengths;
  host_issue_message(kGroupZorvel, kMsgGeneratingPlots);
  const int32_t result = gfx_plot_diagnostics(&r);
  pool->free(pool, text);
  return result;
}

}  // namespace zyl
