// The choice procedure's groups as the shared output-pass code takes them.
#pragma once
#include <vector>

#include "records/kestran_run_context.h"
#include "output/outpost.h"

namespace zyl {

// The groups oldest first, one entry per input BY group (a group without a summary counts as
// failed), each with its failed flag and sample table brought up to date; the summary list's head
// is left where it was.
std::vector<OutpostGroup*> ch_pso_groups(ChoiceRunContext* ctx);

}  // namespace zyl
