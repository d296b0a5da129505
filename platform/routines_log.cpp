// Messages and the log: catalogue messages, formatted lines and text pieces.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/catalog.h"
#include "platform/directory.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

// Turns message numbers, format strings and loose pieces of text into log output or into text for
// the calling module. Routines that take a message number first resolve its group here: a nonzero
// group is kept, and 0 means the message group of the running step's module, or stays 0 when no
// step or module is set. The text then comes from the catalogue, and variable arguments go through
// format_message. Pieces sent with write are followed by a separate end-of-line call, while line
// takes a whole message.
int32_t own_group(int32_t group) {
  if (group != 0) return group;
  StepState* step = state().step;
  return step && step->module ? step->module->message_group : 0;
}

int32_t issue_message(int32_t group, int32_t number, ...) {
  group = own_group(group);
  auto text = message_text(group, number);
  if (!text) {
    state().log.line("WARNING: Message " + std::to_string(number) + " of group " + std::to_string(group) +
                     " is not in the catalogue.");
    return static_cast<int32_t>(kStatusNoMessage);
  }
  va_list ap;
  va_start(ap, number);
  std::string line = format_message(text->c_str(), ap);
  va_end(ap);
  StepState* step = state().step;
  // Only errors and warnings get the step's current position, which message_place keeps up to
  // date. It goes in before a closing full stop: "ERROR: Bad value." with the position " (A)"
  // becomes "ERROR: Bad value (A)."
  if (step && !step->action_position.empty() && (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0)) {
    size_t end = !line.empty() && line.back() == '.' ? line.size() - 1 : line.size();
    line.insert(end, step->action_position);
  }
  state().log.line(line);
  return 0;
}

int32_t catalogue_text(int32_t group, int32_t number, const char** text, int64_t* length) {
  // The returned pointer refers to this per-thread string, so it holds only until the next
  // successful call on the same thread; a caller that needs the text longer must copy it.
  static thread_local std::string held;
  auto t = message_text(own_group(group), number);
  if (!t) return static_cast<int32_t>(kStatusNoMessage);
  held = *t;
  if (text) *text = held.c_str();
  if (length) *length = static_cast<int64_t>(held.size());
  return 0;
}

int64_t message_into(char* buffer, int64_t size, int32_t group, int32_t number) {
  auto t = message_text(own_group(group), number);
  if (!t || !buffer || size <= 0) return 0;
  // One byte is kept for the NUL: a text of 10 characters in a buffer of 8 gives 7 characters and
  // a return value of 7.
  int64_t n = std::min<int64_t>(static_cast<int64_t>(t->size()), size - 1);
  std::memcpy(buffer, t->data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

int64_t format_routine(char* buffer, int64_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format_message(format, ap);
  va_end(ap);
  // With no usable buffer the full length is returned, so a caller can measure first. Otherwise
  // the result is the count actually written, which may be shorter than the text.
  if (!buffer || size <= 0) return static_cast<int64_t>(text.size());
  int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

int32_t log_line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  state().log.line(format_message(format, ap));
  va_end(ap);
  return 0;
}

// Formatted writes to an output destination; destination 0 (or an unknown one) is the log.
int32_t dest_format(void*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  state().log.write(format_message(format, ap));
  va_end(ap);
  return 0;
}

int32_t dest_end(void*) {
  state().log.end_line();
  return 0;
}

int32_t log_debug(int32_t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  state().log.write(format_message(format, ap));
  va_end(ap);
  return 0;
}

int32_t log_string(int32_t, const char* text) {
  if (text) state().log.write(text);
  return 0;
}

int32_t log_text(int32_t, const char* text, int64_t length, int32_t indent) {
  if (!text) return 0;
  // A negative length means the text ends at its NUL; otherwise exactly length bytes are taken.
  std::string s = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  if (indent > 0) s.insert(0, static_cast<size_t>(indent), ' ');
  state().log.write(s);
  return 0;
}

int32_t log_int(int32_t, int64_t value, int32_t width, int32_t) {
  char buf[32];
  // Widths outside 1 to 29 turn padding off, which keeps the number within buf.
  std::snprintf(buf, sizeof buf, "%*lld", width > 0 && width < 30 ? width : 0, static_cast<long long>(value));
  state().log.write(buf);
  return 0;
}

int32_t log_end_line(int32_t) {
  state().log.end_line();
  return 0;
}

int32_t format_number(double value, int32_t width, int32_t, char* buffer) {
  if (!buffer) return 0;
  char tmp[64];
  int n = std::snprintf(tmp, sizeof tmp, "%.12g", value);
  // The sign of width picks the side: 3.5 in width 6 is padded on the left, in width -6 on the
  // right, and both return 3. Width 2 cuts it to "3." and returns 2. The buffer needs room for the
  // width, at most 63, plus a NUL.
  int w = width < 0 ? -width : width;
  if (w > 63) w = 63;
  std::snprintf(buffer, static_cast<size_t>(w) + 1, width < 0 ? "%-*s" : "%*s", w, tmp);
  return n < w ? n : w;
}

// Host options: only DEBUG is kept, from the setting host.DEBUG.
const char* option_text(const char* name, int32_t* length) {
  static thread_local std::string held;
  if (!name) return nullptr;
  auto v = state().settings.find(std::string("OPTION.") + name);
  // An option that is not set gives null, whereas one set to an empty text gives a valid pointer
  // with length 0.
  if (v == state().settings.end()) {
    if (length) *length = 0;
    return nullptr;
  }
  held = v->second;
  if (length) *length = static_cast<int32_t>(held.size());
  return held.c_str();
}

// Told of every failed RDV status before the module decides what to do with it.
void rdv_failure_notice(int32_t, int32_t status) {
  char line[96];
  std::snprintf(line, sizeof line, "NOTE: An output request failed with status 0x%08X.", static_cast<uint32_t>(status));
  state().log.line(line);
}

// A name that becomes a data-set variable: this host takes any text as it stands.
int32_t name_check(int32_t, const char* text, int64_t length) { return text || length == 0 ? 0 : -1; }

}  // namespace

void install_log_routines() {
  install<39, 130>(&rdv_failure_notice);
  install<39, 193>(&name_check);
  install<0, 95>(&catalogue_text);
  install<39, 41>(&option_text);
  install<39, 63>(&format_number);
  install<39, 70>(&issue_message);
  install<39, 74>(&message_into);
  install<39, 79>(&format_routine);
  install<39, 89>(&log_line);
  install<39, 92>(&dest_format);
  install<39, 93>(&log_debug);
  install<39, 94>(&dest_format);
  install<39, 96>(&log_string);
  install<39, 105>(&dest_end);
  install<39, 106>(&log_text);
  install<39, 110>(&log_int);
  install<39, 114>(&log_end_line);
}

}  // namespace zyl::host
