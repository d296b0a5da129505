// The logit sampler's history objects: TuningHistory, BurnInHistory and SamplingHistory, RDV data
// objects of one row layout with the acceptance rates and proposal scales of each phase.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// Phase values of the burn-in and sampling rows: the special missing values .B and .S.
double ch_smp_history_phase_value(int32_t kind);

// Opens the three objects with their columns and begins their rows (nothing at level 99).
void ch_smp_history_open(ChoiceRunContext* ctx);
// Defines the history columns on the data object in *slot for the level, the algorithm and the
// number of blocks (the fixed block when n > 0, and each subject).
void ch_smp_history_columns(RdvObject** slot, ChoiceRunContext* ctx);
// The row or rows of the phase that just ended: kind 1 tuning, 2 burn-in, 3 sampling. Burn-in and
// sampling bind, write, end and release their object here.
void ch_smp_history_row(ChoiceRunContext* ctx, int32_t kind);
// The tuning binds its object before its first phase and ends it after its last.
void ch_smp_history_begin_tuning(ChoiceRunContext* ctx);
void ch_smp_history_end_tuning(ChoiceRunContext* ctx);

}  // namespace zyl
