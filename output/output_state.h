// What the output stages of the mixed-model procedure keep for the whole step:
// the text buffers and table factory they work with, the delivery state (its
// row buffer is reused by every table) and the percents and alphas the
// statistics object used for the current BY group.
#pragma once
#include <cstdint>

#include "output/dic_table.h"
#include "output/output_context.h"
#include "output/summary_tables.h"
#include "output/table_delivery.h"

namespace zyl {

struct RunContext;

struct OutputState {
  OutputContext out;
  DeliveryContext delivery;
  char16_t format_buffer[kFormatBufferUnits];
  // The posterior statistic vectors of the current BY group (main pool;
  // replaced per group).
  double* percents;
  int32_t percent_count;
  double* alphas;
  int32_t alpha_count;
  DicTableCells dic_cells;
  // The cells of the ESTIMATE tables, and the coefficient tables printed so far in the step.
  char text_cell[256], subject_cell[256], group_cell[256];
  double values[6];
  int64_t coef_tables;
};

// The step's output state, made from the main pool at the first call; null when
// memory runs out (the step's code is then raised to 1016).
OutputState* out_state(RunContext* ctx);

// The builders' view of the step over the current statistics object.
SummaryContext out_summary_context(RunContext* ctx, OutputState* state);

}  // namespace zyl
