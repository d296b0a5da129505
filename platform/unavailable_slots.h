// Slots of host objects that the stand-in does not provide: calling one logs which slot of which
// object it was and ends the step with 1012, instead of jumping to nothing.
#pragma once
#include <cstddef>
#include <utility>

namespace zyl::host {

[[noreturn]] void report_unavailable_slot(const char* object, size_t offset);

template <const char* Object, size_t Offset>
void unavailable_slot() {
  report_unavailable_slot(Object, Offset);
}

template <const char* Object, size_t... I>
void fill_unavailable_slots(void** slots, std::index_sequence<I...>) {
  ((slots[I] = reinterpret_cast<void*>(&unavailable_slot<Object, I * 8>)), ...);
}

// Fills the first Count pointer-sized slots of an object.
template <const char* Object, size_t Count>
void fill_unavailable_slots(void** slots) {
  fill_unavailable_slots<Object>(slots, std::make_index_sequence<Count>{});
}

}  // namespace zyl::host
