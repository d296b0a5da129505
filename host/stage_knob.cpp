/*
 * Reads a comma-separated list of STAGE:GROUP:CODE items from a host variable and tells a stage
 * whether it has to fail, and with which code. stage_knob_read fetches the text afresh at each
 * call and checks the whole list; its false result comes with a reason that stage_knob_log_refusal
 * can print. A true result with code 0 means that the stage runs normally. Text buffers are per
 * thread, so concurrent readers do not share them.
 */
#include "host/stage_knob.h"

#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {

constexpr size_t kUnits = 2048;

bool listed(std::span<const char* const> list, const char* name, size_t length) {
  for (const char* s : list) {
    // The name points into the list and has no NUL at its end, so the lengths must agree too;
    // otherwise a mere beginning of a stage name would match.
    if (std::strlen(s) == length && std::strncmp(s, name, length) == 0) return true;
  }
  return false;
}

// A whole number in [0, 2147483647] and nothing else.
bool read_int(const char* begin, const char* end, int32_t& out) {
  if (begin == end) return false;
  int64_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit stops a long run of digits before the 64-bit value can overflow.
    if (v > 2147483647) return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// The knob's value as narrow text (non-ASCII units as '?'); its length, or kUnits when it is
// longer than the buffer; 0 when unset.
size_t knob_text(char* narrow) {
  HostEnvironment* env = current_environment();
  narrow[0] = '\0';
  if (!env || !env->name_value_get) return 0;
  static thread_local char16_t text[kUnits];
  int64_t size = sizeof text;
  if (env->name_value_get(env, u"OSENV.ZYL_FAIL_STAGE", 20, kNvText, text, &size) != 0) return 0;
  // The host gives the size in bytes: 20 bytes are 10 units.
  const size_t n = static_cast<size_t>(size) / sizeof(char16_t);
  for (size_t i = 0; i < n; ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  narrow[n] = '\0';
  return n;
}

}  // namespace

bool stage_knob_read(const StageKnobNames& names, const char* stage, int32_t group, int32_t& code,
                     const char*& why) {
  code = 0;
  static thread_local char narrow[kUnits + 1];
  const size_t n = knob_text(narrow);
  if (n == kUnits) {
    why = "the value is longer than 2047 characters";
    return false;
  }
  if (n == 0) return true;
  // Every item is read, so a malformed one is refused even when another one matches.
  const char* item = narrow;
  for (;;) {
    const char* end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const char* c1 = static_cast<const char*>(std::memchr(item, ':', static_cast<size_t>(end - item)));
    // The search stops at the item's end, so a colon of the next item is never taken for this
    // one's.
    const char* c2 = c1 ? static_cast<const char*>(std::memchr(c1 + 1, ':', static_cast<size_t>(end - c1 - 1))) : nullptr;
    int32_t item_group = 0, item_code = 0;
    if (!c1 || !c2 || c1 == item) {
      why = "an item is not STAGE:GROUP:CODE";
      return false;
    }
    const auto name_length = static_cast<size_t>(c1 - item);
    if (!listed(names.stages, item, name_length)) {
      why = "a stage name is not one of the stages";
      return false;
    }
    if (!read_int(c1 + 1, c2, item_group)) {
      why = "a BY group is not a whole number from 0 to 2147483647";
      return false;
    }
    // A third colon is refused here as a non-digit. Zero is refused because code 0 stands for no
    // match.
    if (!read_int(c2 + 1, end, item_code) || item_code == 0) {
      why = "a code is not a whole number from 1 to 2147483647";
      return false;
    }
    const bool named = stage && std::strlen(stage) == name_length && std::strncmp(item, stage, name_length) == 0;
    // The first match wins, and group 0 or an output-pass stage matches whatever the group: for
    // stage S in group 3, S:0:4,S:3:8 gives 4. A later bad item still returns false, so code
    // counts only with a true result.
    if (!code && named &&
        (item_group == 0 || item_group == group || listed(names.output_pass, stage, name_length)))
      code = item_code;
    // A trailing comma leads to one more, empty item, which is refused for having no colons.
    if (!*end) break;
    item = end + 1;
  }
  return true;
}

void stage_knob_log_failure(const char* stage, int32_t group, int32_t code) {
  // Codes up to a warning fail only the group; the step goes on.
  const char* kind = code > STEP_WARNING ? "ERROR" : "WARNING";
  if (group > 0)
    host_log_line("%s: The %s stage failed in BY group %d with code %d, as ZYL_FAIL_STAGE asks.", kind, stage, group,
                  code);
  else
    host_log_line("%s: The %s stage failed with code %d, as ZYL_FAIL_STAGE asks.", kind, stage, code);
}

void stage_knob_log_refusal(const char* why) {
  static thread_local char narrow[kUnits + 1];
  const size_t n = knob_text(narrow);
  // A long value is shown cut to its first 60 characters.
  constexpr int kShown = 60;
  host_log_line("ERROR: OSENV.ZYL_FAIL_STAGE=%.*s%s cannot be read: %s.", kShown, narrow,
                n > static_cast<size_t>(kShown) ? "..." : "", why);
}

}  // namespace zyl
