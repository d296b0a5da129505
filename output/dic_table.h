// The DIC table, written straight to RDV from the DIC record the sampler filled: one row per
// criterion (Dbar, D(mean), pD, DIC) with its text from the procedure's message group.
#pragma once
#include <cstdint>

#include "host/abi/rdv.h"

namespace zyl {

struct RunContext;

// The cells the table's RDV columns point at.
struct DicTableCells {
  char criterion[44];
  double value;
};

// The four values in row order: Dbar, D(mean), pD, DIC. group is the procedure's message group
// (the criterion texts are its messages 142, 143, 145 and 144, the label 146).
void out_deliver_dic(RdvConnection* connection, int32_t group, const char* template_name, const double values[4],
                     DicTableCells* cells);

// The mixed-model procedure's DIC table from its DicRecord; 0 (RDV failures end the step).
[[nodiscard]] int32_t out_print_dic(RunContext* ctx);

}  // namespace zyl
