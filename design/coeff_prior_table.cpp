// The CoeffPrior table (one row per fixed effect) and the ParametersInit table, written to RDV row
// by row from cells that the ModelSpec keeps.
#include <cstring>

#include "design/param_setup.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

RdvObject* manager_of(RunContext* ctx) {
  auto* conn = ctx->rdv_connection;
  return conn ? conn->manager : nullptr;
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
  RdvObject* table = rdv_open_row_table(manager, "CoeffPrior", rdv_string(296, title), p);
  if (!table) return;
  rdv_text_column(table, "Parameter", m->names.fixed_label_width, m->param_cell);
  char* text_cell = m->table_text_cell;
  if (form == 0) {
    rdv_text_column(table, "Prior", 8, text_cell);
  } else {
    rdv_number_column(table, "Mean", &m->prior_vector[p]);
    rdv_number_column(table, "Variance", &m->prior_vector[p + 1]);
  }
  rdv_begin_rows(table);
  for (int32_t k = 0; k < p; ++k) {
    fill_label(m, k);
    if (form == 0) {
      txt_pad_copy("Constant", 8, text_cell, 256);
    } else {
      m->prior_vector[p] = 0.0;
      m->prior_vector[p + 1] = m->coeff_prior_var;
    }
    rdv_write_row(table);
  }
  m->coeff_prior_table = table;
  rdv_close_row_table(manager, table, form == 0 ? "Stat.Zorvel.ConstantCoeffPrior" : "Stat.Zorvel.IndepNormalCoeffPrior");
}

int32_t out_print_parameters_init(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  RdvObject* manager = manager_of(ctx);
  if (!manager || !m->parameters) return 0;
  const int32_t f = m->fixed_columns;
  RdvObject* table =
      rdv_open_row_table(manager, "ParametersInit", rdv_string(296, host_message_string(kGroupZorvel, kMsgTitleInit)), f);
  if (!table) return 0;
  double value = 0.0;
  rdv_text_column(table, "Parameter", m->names.fixed_label_width, m->param_cell);
  rdv_number_column(table, "Value", &value);
  rdv_begin_rows(table);
  for (int32_t k = 0; k < f; ++k) {
    fill_label(m, k);
    value = m->parameters[k];
    rdv_write_row(table);
  }
  rdv_close_row_table(manager, table, "Stat.Zorvel.ParametersInit");
  return 0;
}

}  // namespace zyl
