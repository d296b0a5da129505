// The CoeffPrior table (one row per fixed effect) and the ParametersInit table, written to RDV row
// by row from cells that the ModelSpec keeps.
#include <cstring>

#include "design/param_setup.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "shell/run_context.h"

namespace zyl {

namespace {

void check(int32_t status) {
  if (status < 0) rdv_on_failure(status);
}

RdvObject* manager_of(RunContext* ctx) {
  auto* conn = static_cast<RdvConnection*>(ctx->rdv_connection);
  return conn ? conn->manager : nullptr;
}

RdvObject* open_table(RdvObject* manager, const char* name, RdvAttribute title, int32_t rows) {
  RdvAttribute a[8] = {rdv_text(143, "rdv", 3), rdv_text(146, "data", 4), rdv_handle(144, nullptr),
                       rdv_int(148, -1),        rdv_text(138, name),      title,
                       rdv_int(336, 1),         rdv_int(333, rows)};
  check(rdv_invoke(manager, nullptr, RDV_OPEN, 8, a));
  return static_cast<RdvObject*>(a[2].value.ptr);
}

void text_column(RdvObject* table, const char* name, int32_t width, char* cell) {
  RdvAttribute a[4] = {rdv_int(103, 6), rdv_text(138, name), rdv_int(289, width), rdv_cell(285, cell)};
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 4, a));
}

void number_column(RdvObject* table, const char* name, double* cell) {
  RdvAttribute a[3] = {rdv_int(103, 5), rdv_text(138, name), rdv_cell(285, cell)};
  check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 3, a));
}

// Binds the template after the rows, ends the rows and releases the bound template.
void close_table(RdvObject* manager, RdvObject* table, const char* template_name) {
  RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, table), rdv_text(339, template_name)};
  check(rdv_invoke(manager, nullptr, RDV_BIND_TEMPLATE, 3, bind));
  RdvAttribute end[1] = {rdv_int(291, 1)};
  check(rdv_invoke(table, nullptr, RDV_END_ROWS, 1, end));
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  check(rdv_invoke(manager, nullptr, RDV_RELEASE, 1, release));
}

void fill_label(ModelSpec* m, int64_t k) {
  const ParamNameEntry& e = m->names.labels.entries[k];
  txt_pad_copy(e.text, static_cast<int32_t>(e.length), m->param_cell, 256);
}

}  // namespace

void par_deliver_coeff_prior(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  RdvObject* manager = manager_of(ctx);
  const int32_t p = m->fixed_columns;
  if (!manager || !m->prior_vector) return;
  // Flat prior, or an independent normal one with the VAR= variance. The RELVAR= and INPUT= priors
  // are read by the prior readers, which are not here yet; a table that showed them as flat would
  // misstate the model, so they get none.
  if (m->coeff_prior_kind != kCoeffPriorFlat && m->coeff_prior_kind != kCoeffPriorNormalVar) return;
  const int32_t form = m->coeff_prior_kind == kCoeffPriorNormalVar ? 1 : 0;
  void* title = host_message_string(kGroupZorvel, form == 0 ? kMsgTitleConstantPrior : kMsgTitleIndepNormalPrior);
  RdvObject* table = open_table(manager, "CoeffPrior", rdv_string(296, title), p);
  if (!table) return;
  text_column(table, "Parameter", m->names.fixed_label_width, m->param_cell);
  char* text_cell = m->table_text_cell;
  if (form == 0) {
    text_column(table, "Prior", 8, text_cell);
  } else {
    number_column(table, "Mean", &m->prior_vector[p]);
    number_column(table, "Variance", &m->prior_vector[p + 1]);
  }
  check(rdv_invoke(table, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  for (int32_t k = 0; k < p; ++k) {
    fill_label(m, k);
    if (form == 0) {
      txt_pad_copy("Constant", 8, text_cell, 256);
    } else {
      m->prior_vector[p] = 0.0;
      m->prior_vector[p + 1] = m->coeff_prior_var;
    }
    check(rdv_invoke(table, nullptr, RDV_WRITE_ROW, 0, nullptr));
  }
  m->coeff_prior_table = table;
  close_table(manager, table, form == 0 ? "Stat.Zorvel.ConstantCoeffPrior" : "Stat.Zorvel.IndepNormalCoeffPrior");
}

int32_t out_print_parameters_init(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  RdvObject* manager = manager_of(ctx);
  if (!manager || !m->parameters) return 0;
  const int32_t f = m->fixed_columns;
  RdvObject* table =
      open_table(manager, "ParametersInit", rdv_string(296, host_message_string(kGroupZorvel, kMsgTitleInit)), f);
  if (!table) return 0;
  double value = 0.0;
  text_column(table, "Parameter", m->names.fixed_label_width, m->param_cell);
  number_column(table, "Value", &value);
  check(rdv_invoke(table, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  for (int32_t k = 0; k < f; ++k) {
    fill_label(m, k);
    value = m->parameters[k];
    check(rdv_invoke(table, nullptr, RDV_WRITE_ROW, 0, nullptr));
  }
  close_table(manager, table, "Stat.Zorvel.ParametersInit");
  return 0;
}

}  // namespace zyl
