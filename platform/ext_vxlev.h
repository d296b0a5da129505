// The levelization extension vxlev, as the supervisor bridge makes it: the instance the statement
// readers register their variables and models with, which levelizes each BY group by pulling its
// rows through the module's row feed.
#pragma once
#include <cstddef>
#include <string>

#include "host/abi/levelization.h"

namespace zyl::host {

// A new instance for the bridge's create request; NULL (with a log line) when vxlev is made missing.
// The parameters are copied.
LevInstance* lev_create(const LevCreateParams* params, const char16_t* label);
// Releases an instance; false when the object is not a live instance.
[[nodiscard]] bool lev_destroy(void* object);
// Releases what a step left behind; returns how many there were.
size_t release_levelizations();

// The dump of the instance: variables, the levels of the current BY group and the models with their
// effects, one log line each. Levelizes the group first when that has not been done.
void lev_dump(LevInstance* instance);

// The dump runs at every BY group when the DEBUG option holds "LEV".
[[nodiscard]] bool lev_dump_wanted();

}  // namespace zyl::host
