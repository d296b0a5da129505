// DEBUG=PAR: each ESTIMATE row of the group with its verdict, its coefficients in design-column
// order and in parameter order, so a user can see what a label stands for.
#include <cstdio>
#include <string>

#include "design/coef_rows.h"
#include "design/estimates.h"
#include "host/debug_log.h"
#include "design/design_state.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

std::string values(const double* v, int64_t n) {
  std::string out;
  char cell[40];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, "%s%.10g", i ? " " : "", v[i]);
    out += cell;
  }
  return out;
}

}  // namespace

void stmt_dump_estimates(const RunContext* ctx) {
  for (int32_t e = 0; e < ctx->estimate_row_count; ++e) {
    const EstimateRows* r = ctx->estimate_rows[e];
    const int32_t p = r->fixed_rows ? r->fixed_rows->design->total_columns : 0;
    std::string row = values(r->full_rows, p);
    if (r->has_random_part) row += " | " + values(r->full_rows + p, r->row_width - p);
    debug_line("PAR", "ESTIMATE %.*s: %s; L = %s", static_cast<int>(r->label_length), r->label,
               r->non_estimable ? "non-estimable" : "estimable", row.c_str());
    debug_line("PAR", "ESTIMATE %.*s in parameter order: %s", static_cast<int>(r->label_length), r->label,
               values(r->param_row, r->param_width).c_str());
  }
}

}  // namespace zyl
