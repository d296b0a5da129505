// Host callback objects: what host_make_callback makes in place of a module's code address.
#pragma once
#include <cstddef>

namespace zyl::host {

// The code behind a live callback object; NULL when the object is not one the host made.
void* callback_code(void* object);
// Frees the callback objects made during the step that the module left; returns how many.
size_t release_step_callbacks();

}  // namespace zyl::host
