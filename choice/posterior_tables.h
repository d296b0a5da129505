// What the choice procedure's output stages keep for the step (the table and delivery contexts,
// the group's percents and alphas, the DIC cells) and the DIC computation after sampling.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"
#include "output/dic_table.h"
#include "output/output_context.h"
#include "output/summary_tables.h"
#include "output/table_delivery.h"

namespace zyl {

struct ChoiceSamplerWork;
struct DicRecord;

// The procedure's titles and labels of the parameter tables.
extern const SummaryTexts kKestranSummaryTexts;

// A failed allocation or statistics object of the posterior tables stage (the group fails; the
// highest code stays).
inline constexpr uint32_t kChoiceStatusNoMemory = 0x85FFE801;

struct ChoiceOutputState {
  OutputContext out;
  DeliveryContext delivery;
  char16_t format_buffer[kFormatBufferUnits];
  double* percents;  // the current group's, from the run pool
  int32_t percent_count;
  double* alphas;
  int32_t alpha_count;
  DicTableCells dic_cells;
};

// The step's state, made from the run pool at the first call (kept in post_stat_vectors); null
// when memory runs out.
ChoiceOutputState* ch_out_state(ChoiceRunContext* ctx);
// The shared builders' view of the step over the group's statistics object.
SummaryContext ch_out_summary_context(ChoiceRunContext* ctx, ChoiceOutputState* state);

// Turns the DIC sums of the kept draws into Dbar (-2 x mean log likelihood), the means, D(mean) at
// the means (the log posterior writes the log likelihood behind the parameters), pD and DIC.
// Returns D(mean); MissingValue without kept draws. `random` as for ch_post_log_posterior.
double ch_post_compute_dic(DicRecord* dic, ChoiceRunContext* ctx, const ChoiceSamplerWork* random);

}  // namespace zyl
