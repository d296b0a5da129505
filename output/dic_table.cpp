/*
 * Writes the four DIC figures to RDV as a table with a Criterion and a Value column.
 * out_print_dic() takes the numbers from the run's DIC record and lends the cells in the output
 * state to out_deliver_dic(), which sends the requests in order: open, columns, begin, bind, four
 * rows, end, release. The rows share one pair of cells, since the columns are tied to their
 * addresses.
 */
#include "output/dic_table.h"

#include <cstring>

#include "design/param_setup.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/output_state.h"
#include "output/rdv_request.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMsgDicLabel = 146;
// Dbar, D(mean), pD, DIC.
constexpr int32_t kMsgCriteria[4] = {142, 143, 145, 144};

}  // namespace

void out_deliver_dic(RdvConnection* conn, int32_t group, const char* template_name, const double values[4],
                     DicTableCells* cells) {
  RdvObject* manager = conn->manager;
  RdvAttribute open[6] = {rdv_text(143, "rdv", 3),  rdv_text(146, "data", 4),
                          rdv_handle(144, nullptr), rdv_int(148, -1),
                          rdv_text(138, "DIC"),     rdv_string(296, host_message_string(group, kMsgDicLabel))};
  out_rdv_send(manager, RDV_OPEN, 6, open);
  auto* data = static_cast<RdvObject*>(open[2].value.ptr);
  // An open that passed without an object cannot take columns.
  if (!data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  RdvAttribute criterion[4] = {rdv_int(103, 6), rdv_int(289, static_cast<int32_t>(sizeof cells->criterion)),
                               rdv_cell(285, cells->criterion), rdv_text(138, "Criterion")};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 4, criterion);
  RdvAttribute value[3] = {rdv_int(103, 5), rdv_cell(285, &cells->value), rdv_text(138, "Value")};
  out_rdv_send(data, RDV_DEFINE_COLUMN, 3, value);
  out_rdv_send(data, RDV_BEGIN_ROWS, 0, nullptr);
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, data), rdv_text(339, template_name),
                          rdv_text(311, "FootMessage"), rdv_string(287, nullptr)};
  out_rdv_send(manager, RDV_BIND_TEMPLATE, 5, bind);
  // values has to follow the order of kMsgCriteria, as k picks both the text and the number: k = 2
  // pairs message 145 with pD.
  for (int k = 0; k < 4; ++k) {
    // The cell still holds the previous row's text, so it is blanked before a possibly shorter
    // message goes in.
    std::memset(cells->criterion, ' ', sizeof cells->criterion);
    host_message_into(cells->criterion, static_cast<int32_t>(sizeof cells->criterion), group, kMsgCriteria[k]);
    cells->value = values[k];
    out_rdv_send(data, RDV_WRITE_ROW, 0, nullptr);
  }
  RdvAttribute end[1] = {rdv_int(291, 1)};
  out_rdv_send(data, RDV_END_ROWS, 1, end);
  // The bind filled in this handle before the rows were written; it is released after they have
  // ended.
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  out_rdv_send(manager, RDV_RELEASE, 1, release);
}

int32_t out_print_dic(RunContext* ctx) {
  const auto* dic = ctx->dic_record;
  auto* conn = ctx->rdv_connection;
  OutputState* state = out_state(ctx);
  // Without an output state there are no cells to write through, so the run's highest code is
  // returned.
  if (!state) return ctx->highest_code;
  // Without kept draws the sampler computed no DIC: there is nothing to show.
  if (!dic || !conn || dic->kept_draws <= 0) return 0;
  // After the sampler, loglik_sum holds Dbar.
  const double values[4] = {dic->loglik_sum, dic->d_mean, dic->pd, dic->dic};
  out_deliver_dic(conn, kGroupZorvel, "Stat.Zorvel.DIC", values, &state->dic_cells);
  return 0;
}

}  // namespace zyl
