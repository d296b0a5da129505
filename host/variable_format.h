// How the statement readers of both procedures describe a levelized variable's format and display
// width to the levelization.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/levelization.h"
#include "host/abi/variables.h"

namespace zyl {

// With a format: its text ("NAMEw.d") into `text`, and the descriptor's format fields. Then the
// display width: 16 for TRUNCATE without a length, the TRUNCATE length, the formatted width, the
// character length, or 12 for an unformatted number. `truncate` is -1 without TRUNCATE.
void describe_level_format(VariableDescriptor* d, const HostVariableDescriptor* info, char* text, size_t size,
                           int32_t truncate, bool numeric);

}  // namespace zyl
