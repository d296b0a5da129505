// Step routines: ending a step, end-of-step callbacks and macro variables.
#include <cstdio>
#include <string>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/directory.h"
#include "platform/host_state.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

// Lets a module end its step with a code, register callbacks on the running step and set macro
// variables. Macro setters take the handle from macro_handle and store text under an upper-case
// name in the host state, where a later value replaces an earlier one.
[[noreturn]] void end_step_routine(int32_t code, int32_t) { end_step(code); }

int32_t on_step_end(void (*callback)(void*), void* step_record) {
  StepState* step = state().step;
  if (!step || !callback) return static_cast<int32_t>(kStatusNullPointer);
  step->callbacks.emplace_back(callback, step_record);
  return 0;
}

struct MacroTable {
  int tag;
};
// Its address is the handle: both setters compare against it and refuse any other pointer.
MacroTable g_macros{0x4D414352};

void* macro_handle(void*) { return &g_macros; }

std::string macro_name(const char* name, int32_t length) {
  // A negative length means the name ends at its NUL. Upper case makes "abc" and "ABC" one
  // variable.
  std::string n = length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

int32_t set_macro_number(void* handle, const char* name, int32_t length, double value, int32_t, int32_t) {
  if (handle != &g_macros || !name) return static_cast<int32_t>(kStatusNullPointer);
  char buf[40];
  // Fifteen significant digits keep short decimals tidy: 0.1 is stored as "0.1" and 2.0 as "2".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  state().macros[macro_name(name, length)] = buf;
  return 0;
}

int32_t set_macro_text(void* handle, const char* name, int32_t length, const char* value, int32_t value_length,
                       int32_t, int32_t) {
  if (handle != &g_macros || !name) return static_cast<int32_t>(kStatusNullPointer);
  // A null value stores an empty text; it does not remove the variable.
  std::string v = !value ? "" : value_length < 0 ? std::string(value) : std::string(value, value_length);
  state().macros[macro_name(name, length)] = v;
  return 0;
}

}  // namespace

void install_step_routines() {
  install<39, 4>(&end_step_routine);
  install<39, 120>(&on_step_end);
  install<40, 277>(&macro_handle);
  install<49, 31>(&set_macro_text);
  install<49, 32>(&set_macro_number);
}

}  // namespace zyl::host
