/*
 * Creates the string objects that modules receive as bare pointers and keeps ownership of them in
 * one process-wide list. The installed routines build their text from raw characters, a message or
 * a format, and all end in new_string. Releasing the step's strings empties the whole list, after
 * which no pointer handed out earlier may be used.
 */
#include "platform/strings.h"

#include <cstdarg>
#include <memory>
#include <mutex>
#include <vector>

#include "host/abi/routines.h"
#include "platform/catalog.h"
#include "platform/directory.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

constexpr unsigned kStringTag = 0x53545247;  // "STRG"
std::mutex g_mu;
// Held by unique_ptr so that an object keeps its address when the vector reallocates.
std::vector<std::unique_ptr<StringObject>> g_strings;

// Group 0 stands for the message group of the running step's module; it stays 0 when no step or
// module is set.
int32_t own_group(int32_t group) {
  if (group != 0) return group;
  StepState* step = state().step;
  return step && step->module ? step->module->message_group : 0;
}

void* string_routine(const char* text, int64_t length) {
  if (!text) return new_string("");
  // A negative length means the text ends at its NUL; otherwise exactly length bytes are taken.
  return new_string(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
}

void* message_string(int32_t group, int32_t number) {
  auto t = message_text(own_group(group), number);
  return new_string(t ? *t : "");
}

void* format_message_string(int32_t group, int32_t number, ...) {
  auto t = message_text(own_group(group), number);
  // An unknown message gives an empty string, and the arguments are left unread.
  if (!t) return new_string("");
  va_list ap;
  va_start(ap, number);
  std::string s = format_message(t->c_str(), ap);
  va_end(ap);
  return new_string(s);
}

void* format_string(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = format_message(format, ap);
  va_end(ap);
  return new_string(s);
}

}  // namespace

StringObject* new_string(std::string text) {
  auto s = std::make_unique<StringObject>(StringObject{kStringTag, std::move(text)});
  std::lock_guard<std::mutex> lock(g_mu);
  g_strings.push_back(std::move(s));
  return g_strings.back().get();
}

// The reference points into the object itself, so it lasts no longer than the object does.
const std::string& string_text(const void* object) {
  static const std::string empty;
  auto* s = static_cast<const StringObject*>(object);
  if (!s || s->tag != kStringTag) return empty;
  return s->text;
}

// Returns how many strings were freed, which run_step reports in its result.
size_t release_step_strings() {
  std::lock_guard<std::mutex> lock(g_mu);
  size_t n = g_strings.size();
  g_strings.clear();
  return n;
}

void install_string_routines() {
  install<329, 16>(&message_string);
  install<329, 17>(&format_message_string);
  install<329, 18>(&string_routine);
  install<329, 19>(&format_string);
}

}  // namespace zyl::host
