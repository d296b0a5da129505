// The ResponseProfile table of a binary response: each level of the response in the levelization's
// order with its frequency, and the modelled event as the note; written straight to RDV with the
// response column bound to the input data set's variable.
#pragma once

#include "host/abi/output_table.h"

namespace zyl {

struct RunContext;

// Null unless the response is binary and levelized, or when the table cannot be made.
OutputTable* out_build_response_profile(RunContext* ctx);
// Writes the table with its template and note; a row buffer that cannot be had writes nothing.
// RDV failures end the step.
void out_deliver_response_profile(OutputTable* table, RunContext* ctx);

}  // namespace zyl
