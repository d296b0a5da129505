// The vxtab instance's table factory: made through the instance's slot +0x50, reset at every BY
// group and released at the end of the step through its operation table at +0x10. The records
// themselves are those of output_table.h.
#pragma once
#include <cstddef>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"

namespace zyl {

// (vxtab instance, parameters, journal or NULL) -> the factory, or NULL.
using MakeTableFactoryFn = TableFactory* (*)(ExtensionInstance* tab, TableFactoryParams* params, void* journal);
inline constexpr size_t kTabMakeFactorySlot = kTabFactorySlot;

}  // namespace zyl
