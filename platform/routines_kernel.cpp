// Kernel routines: heaps, clocks, case mapping, callback objects and internal errors.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/callbacks.h"
#include "platform/directory.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"

namespace zyl::host {

namespace {

// Callback objects are made, looked up and freed against one registry guarded by the mutex, so a
// pointer handed back by a module is looked for there before anything is read through it. Objects
// made during a step can also be released together by release_step_callbacks. The heap routines
// pass their work to the step heap functions, while the others read the clock, handle text or log
// errors. install_kernel_routines binds each routine to the pair of numbers it is installed under.
std::mutex g_callbacks_mu;
std::set<void*> g_callback_objects;

// A host callback object: the code address and the module's binding argument.
struct CallbackObject {
  void* code;
  void* binding;
  bool in_step;  // made while a step ran: the step's to free
};

int32_t make_callback(void* code, void** object, void*, void* binding) {
  if (!object) return static_cast<int32_t>(kStatusNullPointer);
  // in_step is fixed here: an object made with no step running is passed over by
  // release_step_callbacks and lives until free_object gets it.
  auto* cb = new CallbackObject{code, binding, state().step != nullptr};
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  g_callback_objects.insert(cb);
  *object = cb;
  return 0;
}

void free_object(void* object) {
  if (!object) return;
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  // Erasing by address tells whether the pointer is known without reading through it, so freeing
  // the same object twice in a row only logs the note.
  if (g_callback_objects.erase(object)) {
    delete static_cast<CallbackObject*>(object);
  } else {
    state().log.line("NOTE: A host object that the host does not know was not freed.");
  }
}

int32_t heap_create_at(void** heap, int32_t, int32_t, uint32_t, void*) {
  if (!heap) return static_cast<int32_t>(kStatusNullPointer);
  *heap = create_step_heap();
  return 0;
}

void* heap_create(int32_t, int32_t, uint32_t) { return create_step_heap(); }

void* heap_realloc_routine(void* heap, void* block, int32_t, int64_t size, uint32_t) {
  // A negative size must be turned away before the cast, which would make -1 the largest size_t.
  if (!heap || size < 0) return nullptr;
  return heap_realloc(static_cast<HostHeap*>(heap), block, static_cast<size_t>(size));
}

void heap_destroy_routine(void* heap) { destroy_heap(static_cast<HostHeap*>(heap)); }

double clock_ms() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the system clock's epoch; start_stamp gives the same reading in
  // seconds, so 1500.0 here is 1.5 there.
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double start_stamp() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void upcase(char* text, int64_t length) {
  if (!text) return;
  for (int64_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 32);
  }
}

// Compares exactly length bytes without regard to case and does not stop at a NUL, so both texts
// must hold that many. "abc" against "ABD" gives -1 for length 3 but 0 for length 2.
int32_t name_compare(const char* a, const char* b, int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    int ca = std::toupper(static_cast<unsigned char>(a[i])), cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// A block the module keeps and hands on; its content is the host's.
alignas(16) uint8_t g_anchor[0x100];
void* anchor(int32_t) { return g_anchor; }

[[noreturn]] void internal_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format_message(format, ap);
  va_end(ap);
  // The text has to be logged first, because end_step does not come back.
  state().log.line("ERROR: Internal error: " + text);
  end_step(1012);
}

int32_t raise_exception(uint32_t code, uint32_t, uint32_t, const uint64_t*) {
  const char* what = code == kExcFltOverflow       ? "overflow"
                     : code == kExcFltDivideByZero ? "division by zero"
                     : code == kExcFltInvalid      ? "invalid operation"
                     : code == kExcNegativePower   ? "negative base raised to a non-integer power"
                                                   : "exception";
  // The longest wording, for the negative power, makes a line of 108 characters, so it fits with
  // its NUL.
  char line[128];
  std::snprintf(line, sizeof line, "NOTE: Floating-point %s (0x%08X) occurred; execution continues.", what, code);
  state().log.line(line);
  return 0;
}

}  // namespace

void* callback_code(void* object) {
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  if (!object || !g_callback_objects.count(object)) return nullptr;
  return static_cast<CallbackObject*>(object)->code;
}

size_t release_step_callbacks() {
  std::lock_guard<std::mutex> lock(g_callbacks_mu);
  size_t left = 0;
  for (auto it = g_callback_objects.begin(); it != g_callback_objects.end();) {
    auto* cb = static_cast<CallbackObject*>(*it);
    if (!cb->in_step) {
      ++it;
      continue;
    }
    delete cb;
    // erase hands back the next position, which keeps the loop valid after the removal.
    it = g_callback_objects.erase(it);
    ++left;
  }
  return left;
}

void install_kernel_routines() {
  install<0, 76>(&make_callback);
  install<0, 118>(&heap_create_at);
  install<0, 291>(&clock_ms);
  install<0, 331>(&upcase);
  install<0, 412>(&anchor);
  install<1, 6>(&free_object);
  install<1, 44>(&name_compare);
  install<39, 32>(&heap_create);
  install<39, 34>(&heap_realloc_routine);
  install<39, 35>(&heap_destroy_routine);
  install<164, 4>(&start_stamp);
  install<206, 6>(&internal_error);
  install<206, 8>(&raise_exception);
}

}  // namespace zyl::host
