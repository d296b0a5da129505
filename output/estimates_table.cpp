/*
 * Sends the ESTIMATE results to RDV one row at a time through cells held in the output state. A
 * table is opened, its columns are defined on the addresses of those cells, the rows are begun and
 * the template is bound; then each row refills the cells and sends a write, and finish closes the
 * table. Both kinds of table share the cells, so one table must be finished before the next is
 * opened. The posterior statistics are found by position alone, counted back from the end of the
 * analysis parameters.
 */
#include "output/estimates_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "design/estimates.h"
#include "host/abi/levelization.h"
#include "host/abi/output_table.h"
#include "host/abi/posterior_stats.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "output/output_state.h"
#include "output/posterior_stage.h"
#include "output/rdv_request.h"
#include "output/zorvel_rows.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgEstimatesLabel = 147;
constexpr int32_t kMsgCoefTitle = 148;
constexpr int32_t kMsgLMatrix = 149;
// Size that put() fills and the upper limit of a declared column width, so a cell handed to either
// must hold at least 256 characters.
constexpr int32_t kCell = 256;

// A blank-filled cell with the text copied in (cut to the cell).
void put(char* cell, const std::string& text) {
  // Blanks go in first so that a short text leaves nothing of the previous row behind. No NUL is
  // written.
  std::memset(cell, ' ', kCell);
  std::memcpy(cell, text.data(), std::min<size_t>(text.size(), kCell));
}

// The new object comes back in the third attribute, the null handle, so its place in the array and
// the index read after the send must stay in step. Callers use the result without testing it.
RdvObject* open_table(RdvConnection* conn, const char* name, void* label) {
  RdvAttribute open[6] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                          rdv_int(148, -1),        rdv_text(138, name),      rdv_string(296, label)};
  out_rdv_send(conn->manager, RDV_OPEN, 6, open);
  auto* data = static_cast<RdvObject*>(open[2].value.ptr);
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  return data;
}

// The column keeps pointing at the cell, which later rows overwrite. The width is held to 1
// through 256: 0 becomes 1 and 300 becomes 256.
void text_column(RdvObject* data, const char* name, int32_t width, char* cell) {
  RdvAttribute a[4] = {rdv_int(103, 6), rdv_int(289, std::clamp(width, 1, kCell)), rdv_cell(285, cell),
                       rdv_text(138, name)};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 4, a);
}

void number_column(RdvObject* data, const char* name, double* cell) {
  RdvAttribute a[3] = {rdv_int(103, 5), rdv_cell(285, cell), rdv_text(138, name)};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 3, a);
}

// RDV returns the bound object in the first attribute, and the second passes the data in. The
// result belongs to the caller until finish() releases it.
RdvObject* bind(RdvConnection* conn, RdvObject* data, const char* template_name) {
  RdvAttribute a[3] = {rdv_handle(0, nullptr), rdv_handle(0, data), rdv_text(339, template_name)};
  out_rdv_send(conn->manager, RDV_BIND_TEMPLATE, 3, a);
  return static_cast<RdvObject*>(a[0].value.ptr);
}

// Ends the rows of the data object first and only then releases the bound object that bind()
// returned.
void finish(RdvConnection* conn, RdvObject* data, RdvObject* bound) {
  RdvAttribute end[1] = {rdv_int(291, 1)};
  out_rdv_send(data, RDV_END_ROWS, 1, end);
  RdvAttribute release[1] = {rdv_handle(0, bound)};
  out_rdv_send(conn->manager, RDV_RELEASE, 1, release);
}

// The coefficients of one ESTIMATE row: the fixed part over the design columns of the MODEL, then
// the random part statement by statement, subject by subject, column by column.
void coef_table(RunContext* ctx, OutputState* s, const EstimateRows& e, const char* title_format) {
  auto* conn = ctx->rdv_connection;
  const ModelSpec* m = ctx->model_spec;
  char title[kCell];
  const std::string label(e.label ? e.label : "", static_cast<size_t>(std::max(e.label_length, 0)));
  host_format(title, sizeof title, title_format, label.c_str());
  // The counter lives in the output state, so numbering runs on from table to table. The number
  // stays in values[0] for the whole table because the row loops below change only values[1].
  s->coef_tables += 1;
  s->values[0] = static_cast<double>(s->coef_tables);
  RdvObject* data = open_table(conn, "Coef", host_string(title, static_cast<int64_t>(std::strlen(title))));
  RdvAttribute t[2] = {rdv_text(311, "Title"),
                       rdv_string(287, host_string(title, static_cast<int64_t>(std::strlen(title))))};
  out_rdv_send(data, RDV_SET, 2, t);
  RdvAttribute lm[4] = {rdv_int(103, 5), rdv_string(296, host_message_string(kGroupZorvel, kMsgLMatrix)),
                        rdv_cell(285, &s->values[0]), rdv_text(138, "LMatrix")};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 4, lm);
  text_column(data, "Parameter", m->names.label_width, s->text_cell);
  // Decides both the extra columns and the random rows, so a table without the Subject column
  // never gets rows that need it.
  const bool random = e.has_random_part && m->random_count > 0;
  // One RANDOM statement with a group model is enough to give the table a Group column; subjects
  // without a group then show blanks there.
  bool groups = false;
  for (int32_t r = 0; random && r < m->random_count; ++r)
    groups = groups || (m->random_specs[r] && m->random_specs[r]->grp_model);
  if (random) text_column(data, "Subject", m->names.label_width, s->subject_cell);
  if (random && groups) text_column(data, "Group", m->names.label_width, s->group_cell);
  RdvAttribute row[5] = {rdv_int(103, 5), rdv_text(296, "Row"), rdv_cell(285, &s->values[1]), rdv_text(138, "Row"),
                         rdv_text(339, "Row")};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 5, row);
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvObject* bound = bind(conn, data, "Stat.Zorvel.Coef");

  const int32_t p = m->design_columns;
  // The label list is indexed by kept columns only, so it needs its own counter. With the mask
  // "101", columns 0 and 2 take labels 0 and 1, while column 1 gets its name from the
  // levelization.
  int64_t kept = 0;
  auto* lev = ctx->levelization;
  const LevModelRecord* model = m->fixed_model;
  int32_t column = 0;
  for (int32_t ef = 0; model && model->effects && ef < model->effect_count; ++ef) {
    for (int32_t j = 0; j < model->effects[ef].column_count && column < p; ++j, ++column) {
      // The mask holds characters, so the test is against '0' and not against zero. Without a mask
      // every column counts as kept.
      const bool is_kept = !m->column_mask || m->column_mask[column] != '0';
      std::string name;
      if (is_kept) {
        name = out_name_entry(m->names.labels, kept++);
      } else if (lev && lev->ops && lev->ops->column_text) {
        name = wstr_to_utf8(lev->ops->column_text(lev, const_cast<LevModelRecord*>(model), ef, j, u"%V %F*%V %F", 1));
      }
      put(s->text_cell, name);
      put(s->subject_cell, "");
      put(s->group_cell, "");
      s->values[1] = e.full_rows ? e.full_rows[column] : 0.0;
      out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
    }
  }
  // The random part of the row starts right after the p fixed entries, and the position runs on
  // across statements. With p = 4, a first statement of 3 subjects and 2 columns reads entries 4
  // to 9 and the next starts at 10.
  int64_t at = p;
  for (int32_t r = 0; random && r < m->random_count; ++r) {
    const RandomEffectSpec* re = m->random_specs[r];
    // A statement beyond the end of the name list still prints its coefficients, with blank names.
    const RandomNames* names = m->names.random && r < m->names.random_count ? &m->names.random[r] : nullptr;
    if (!re) continue;
    for (int32_t subject = 0; subject < re->subject_count; ++subject) {
      for (int32_t c = 0; c < re->column_count && at < e.row_width; ++c, ++at) {
        put(s->text_cell, names ? out_name_entry(names->column_labels, c) : "");
        put(s->subject_cell, names ? out_name_entry(names->subject_labels, subject) : "");
        const int32_t g = re->subject_group ? re->subject_group[subject] : -1;
        put(s->group_cell, names && g >= 0 ? out_name_entry(names->group_level_labels, g) : "");
        s->values[1] = e.full_rows[at];
        out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
      }
    }
  }
  finish(conn, data, bound);
}

}  // namespace

int64_t out_first_estimate_index(const RunContext* ctx) {
  const auto* sample = ctx->sample_table;
  // Starting at -1 passes over the first sample column, so parameter 0 is the second column of the
  // table.
  int64_t analysis = 0, p = -1;
  for (const OutputColumn* c = sample ? sample->first_column : nullptr; c; c = c->next, ++p)
    if (p >= 0 && out_is_analysis_parameter(ctx, p)) ++analysis;
  int64_t estimates = 0;
  for (int32_t i = 0; ctx->estimate_rows && i < ctx->estimate_row_count; ++i) {
    const EstimateRows* e = ctx->estimate_rows[i];
    if (e) estimates += e->exponentiate ? 2 : 1;
  }
  // With 12 analysis parameters and three rows, one of them with ExpMean, the estimates take 4
  // columns and the first index is 8.
  return analysis - estimates;
}

int32_t out_print_estimates(RunContext* ctx) {
  OutputState* s = out_state(ctx);
  auto* conn = ctx->rdv_connection;
  // Tested before the checks for nothing to print, so a state that could not be had is reported
  // even in a step without ESTIMATE rows.
  if (!s) return ctx->highest_code;
  if (!conn || !ctx->estimate_rows || ctx->estimate_row_count <= 0 || !ctx->model_spec) return 0;
  const char* text = nullptr;
  int64_t length = 0;
  std::string title_format;
  for (int32_t i = 0; i < ctx->estimate_row_count; ++i) {
    const EstimateRows* e = ctx->estimate_rows[i];
    if (!e || !e->print_coefficients) continue;
    // An empty string means the format has not been fetched yet, so the message is read once, at
    // the first row that wants coefficients. If it yields nothing, "%s" makes the label itself the
    // title.
    if (title_format.empty()) {
      if (host_message_text(kGroupZorvel, kMsgCoefTitle, &text, &length) == 0 && text)
        title_format.assign(text, static_cast<size_t>(std::max<int64_t>(length, 0)));
      if (title_format.empty()) title_format = "%s";
    }
    coef_table(ctx, s, *e, title_format.c_str());
  }

  // The Estimates table.
  int32_t label_width = 1;
  bool any_exp = false;
  for (int32_t i = 0; i < ctx->estimate_row_count; ++i) {
    const EstimateRows* e = ctx->estimate_rows[i];
    if (!e) continue;
    label_width = std::max(label_width, e->label_length + 1);
    any_exp = any_exp || e->exponentiate;
  }
  RdvObject* data = open_table(conn, "Estimates", host_message_string(kGroupZorvel, kMsgEstimatesLabel));
  // Only the first alpha is used: 0.1 gives 90, and without alphas the level is 95.
  const double prob = s->alphas && s->alpha_count > 0 ? 100.0 * (1.0 - s->alphas[0]) : 95.0;
  RdvAttribute set[2] = {rdv_text(311, "Prob"), rdv_double(287, prob)};
  out_rdv_send(data, RDV_SET, 2, set);
  text_column(data, "Label", label_width, s->text_cell);
  const char* names[5] = {"Mean", "StdDev", "HPDLower", "HPDUpper", "ExpMean"};
  // Column k is tied to values[k], so the order of the names fixes which index each statistic must
  // be stored in below. ExpMean is defined when at least one row asks for it; other rows show it
  // as missing.
  for (int k = 0; k < (any_exp ? 5 : 4); ++k) number_column(data, names[k], &s->values[k]);
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvObject* bound = bind(conn, data, "Stat.Zorvel.Estimates");
  auto* stats = ctx->post_stats;
  auto stat = [stats](int64_t index) -> const ParameterStatistics* {
    return stats && stats->ops && stats->ops->parameter ? stats->ops->parameter(stats, index) : nullptr;
  };
  const double miss = missing_value();
  int64_t j = out_first_estimate_index(ctx);
  for (int32_t i = 0; i < ctx->estimate_row_count; ++i, ++j) {
    const EstimateRows* e = ctx->estimate_rows[i];
    if (!e) continue;
    put(s->text_cell, std::string(e->label ? e->label : "", static_cast<size_t>(std::max(e->label_length, 0))));
    // Everything starts as missing, so a row without statistics or intervals cannot repeat numbers
    // from the row before.
    std::fill(s->values, s->values + 5, miss);
    // A non-estimable row prints missing values but still uses up its index, and a second one with
    // ExpMean. Starting at 8, a row with ExpMean reads 8 and 9, and the next row reads 10.
    const ParameterStatistics* st = e->non_estimable ? nullptr : stat(j);
    if (st) {
      s->values[0] = st->mean;
      s->values[1] = st->sd;
      if (st->intervals && st->intervals->hpd) {
        s->values[2] = st->intervals->hpd[0];
        s->values[3] = st->intervals->hpd[1];
      }
    }
    // ExpMean is the next column's mean; the rows after it read one index further on.
    if (e->exponentiate) {
      ++j;
      const ParameterStatistics* ex = e->non_estimable ? nullptr : stat(j);
      if (ex) s->values[4] = ex->mean;
    }
    out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
  }
  finish(conn, data, bound);
  return 0;
}

}  // namespace zyl
