/*
 * Turns ZYL_ environment variables into the fields of a Knobs object, refusing malformed values
 * instead of guessing at them. Knobs::read_environment walks the variables in a fixed order and
 * stops at the first bad one, returning a message for it; an empty string means all were accepted.
 * The free parsers do the text work: list values are cut by split, and numbers go through
 * parse_knob_integer, which applies the caller's range. Fields set before a failure keep their new
 * values, so a caller that gets a message holds a partly filled object.
 */
#include "platform/knobs.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zyl::host {

namespace {

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty text gives one empty item, never an
// empty list. Callers therefore have to decide what an empty item means.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return items;
    start = end + 1;
  }
}

}  // namespace

// Accepts the text only if all of it is one number within min..max, both inclusive. On failure out
// is left untouched, so a caller's default survives.
bool parse_knob_integer(const std::string& text, int64_t min, int64_t max, int64_t& out, bool hex) {
  // strtoll skips leading blanks by itself, so " 5" would pass unless it is refused here.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // The conversions set errno on overflow but never reset it, so an old value would look like a
  // failure.
  errno = 0;
  long long v = 0;
  bool hex_text = hex && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
  if (hex_text) {
    // A status word: 0x80000000 and above stand for the negative 32-bit values.
    unsigned long long u = std::strtoull(begin, &end, 16);
    // No check for missing digits is needed here: for a bare "0x" the conversion takes the "0" and
    // stops at the "x", which *end catches.
    if (errno || *end || u > 0xFFFFFFFFull) return false;
    // Going through 32 bits gives the sign: 0xFFFFFFFF becomes -1 and 0x7FFFFFFF stays 2147483647.
    // The range test below then sees the signed value.
    v = static_cast<int32_t>(static_cast<uint32_t>(u));
  } else {
    v = std::strtoll(begin, &end, 10);
    if (errno || *end || end == begin) return false;
  }
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// Case is ignored. Empty text counts as false, so a variable that is set but empty clears its
// flag; nullopt is kept for words that are neither.
std::optional<bool> parse_knob_flag(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.empty() || t == "0" || t == "no" || t == "false" || t == "off") return false;
  if (t == "1" || t == "yes" || t == "true" || t == "on") return true;
  return std::nullopt;
}

// Reads "NAME:N,NAME:N" with N from 1. An empty names list admits any name. Empty text fails,
// since split hands over one empty item without a colon. After a failure, out still holds the
// items read before the bad one.
bool parse_name_counts(const std::string& text, const std::vector<std::string>& names,
                       std::map<std::string, int64_t>& out, std::string& error) {
  out.clear();
  for (const std::string& item : split(text, ',')) {
    size_t colon = item.find(':');
    int64_t n = 0;
    if (colon == std::string::npos) {
      error = "\"" + item + "\" is not NAME:N";
      return false;
    }
    std::string name = item.substr(0, colon);
    bool known = names.empty();
    for (const auto& k : names) known = known || k == name;
    if (!known) {
      error = "\"" + name + "\" is not one of its names";
      return false;
    }
    if (!parse_knob_integer(item.substr(colon + 1), 1, std::numeric_limits<int64_t>::max(), n)) {
      error = "\"" + item.substr(colon + 1) + "\" is not a whole number from 1";
      return false;
    }
    // A repeated name keeps its last count: "a:1,a:4" leaves a at 4.
    out[name] = n;
  }
  return true;
}

// Reads STAGE:GROUP:CODE items, keeping their order and any repeats. For example, "sort_1:0:5"
// gives stage "sort_1", group 0, code 5. Empty text is a valid empty list, which needs the early
// return because split would yield one empty item.
bool parse_stage_failures(const std::string& text, std::vector<StageFailure>& out, std::string& error) {
  out.clear();
  if (text.empty()) return true;
  for (const std::string& item : split(text, ',')) {
    std::vector<std::string> parts = split(item, ':');
    StageFailure f;
    int64_t group = 0, code = 0;
    if (parts.size() != 3 || parts[0].empty()) {
      error = "\"" + item + "\" is not STAGE:GROUP:CODE";
      return false;
    }
    for (char c : parts[0]) {
      if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
        error = "\"" + parts[0] + "\" is not a stage name";
        return false;
      }
    }
    if (!parse_knob_integer(parts[1], 0, std::numeric_limits<int32_t>::max(), group)) {
      error = "the BY group \"" + parts[1] + "\" is not a whole number from 0 to 2147483647";
      return false;
    }
    if (!parse_knob_integer(parts[2], 1, std::numeric_limits<int32_t>::max(), code)) {
      error = "the code \"" + parts[2] + "\" is not a whole number from 1 to 2147483647";
      return false;
    }
    f.stage = parts[0];
    // Both values were held to the int32_t range above, so these casts lose nothing.
    f.group = static_cast<int32_t>(group);
    f.code = static_cast<int32_t>(code);
    out.push_back(f);
  }
  return true;
}

std::string Knobs::read_environment() {
  auto bad = [](const char* name, const std::string& value, const std::string& why) {
    return std::string(name) + "=" + value + " cannot be read: " + why + ".";
  };
  // An unset variable leaves the field at its default, but one set to an empty value is an error,
  // since parse_knob_integer refuses empty text.
  auto count = [&](const char* name, int64_t& out) -> std::string {
    const char* v = std::getenv(name);
    if (!v) return "";
    if (!parse_knob_integer(v, 0, std::numeric_limits<int64_t>::max(), out))
      return bad(name, v, "give a whole number from 0 to 9223372036854775807");
    return "";
  };
  auto flag = [&](const char* name, bool& out) -> std::string {
    const char* v = std::getenv(name);
    if (!v) return "";
    std::optional<bool> f = parse_knob_flag(v);
    if (!f) return bad(name, v, "give 1, yes, true or on to set it, 0, no, false or off to clear it");
    out = *f;
    return "";
  };
  std::string e;
  if (const char* v = std::getenv("ZYL_FAIL_ALLOC")) {
    const std::string text(v);
    // The search starts at index 1 so that a leading plus is read as a sign, not as the separator.
    // "5+3" splits at index 1 into 5 and stride 3; without a plus, substr takes the whole text and
    // the stride keeps its default.
    const size_t plus = text.find('+', 1);
    const int64_t max = std::numeric_limits<int64_t>::max();
    if (!parse_knob_integer(text.substr(0, plus), 0, max, fail_alloc) ||
        (plus != std::string::npos && !parse_knob_integer(text.substr(plus + 1), 1, max, fail_alloc_stride)))
      return bad("ZYL_FAIL_ALLOC", text,
                 "give a whole number from 0 to 9223372036854775807, optionally followed by +STRIDE");
  }
  if (const char* v = std::getenv("ZYL_MISSING_EXTENSIONS")) {
    for (const std::string& item : split(v, ',')) {
      // Empty items are skipped, so a trailing comma or an empty value is harmless here, unlike in
      // the lists below that need a pair in each item.
      if (!item.empty()) missing_extensions.insert(item);
    }
  }
  if (const char* v = std::getenv("ZYL_RDV_STATUS")) {
    for (const std::string& item : split(v, ',')) {
      size_t eq = item.find('=');
      int64_t method = 0, status = 0;
      // Only the status may be written in hex; the method is decimal, from -1 up. "7=0xFFFFFFFF"
      // stores status -1 for method 7, and a later item for the same method replaces it.
      if (eq == std::string::npos ||
          !parse_knob_integer(item.substr(0, eq), -1, std::numeric_limits<int32_t>::max(), method) ||
          !parse_knob_integer(item.substr(eq + 1), std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), status, true)) {
        return bad("ZYL_RDV_STATUS", v, "\"" + item + "\" is not METHOD=STATUS with 32-bit whole numbers");
      }
      rdv_status[static_cast<int32_t>(method)] = static_cast<int32_t>(status);
    }
  }
  if (const char* v = std::getenv("ZYL_FAIL_STAGE")) {
    std::vector<StageFailure> failures;
    std::string why;
    if (!parse_stage_failures(v, failures, why)) return bad("ZYL_FAIL_STAGE", v, why);
  }
  if (const char* v = std::getenv("ZYL_LEV_FAIL")) {
    std::map<std::string, int64_t> counts;
    std::string why;
    if (!parse_name_counts(v, lev_fail_operations(), counts, why)) return bad("ZYL_LEV_FAIL", v, why);
  }
  // The first entry spells out its pair type so that the list's element type can be deduced; the
  // others can then be plain braces. The pointers lead to this object's own fields, so flag writes
  // straight into them.
  for (auto [name, out] : {std::pair<const char*, bool*>{"ZYL_BRIDGE_FAILS", &bridge_fails},
                           {"ZYL_BRIDGE_NO_ENTRY", &bridge_no_entry},
                           {"ZYL_TABLE_CREATE_FAILS", &table_create_fails},
                           {"ZYL_NAME_CONTAINER_FAILS", &name_container_fails},
                           {"ZYL_PDATA_REFUSE_THREADS", &pdata_refuse_threads},
                           {"ZYL_PDATA_SERIAL", &pdata_serial},
                           {"ZYL_PDATA_PARALLEL", &pdata_parallel},
                           {"ZYL_TEAM_REFUSES", &team_refuses},
                           {"ZYL_TEAM_SIGNAL_FAILS", &team_signal_fails},
                           {"ZYL_EVENT_FAILS", &event_fails},
                           {"ZYL_NO_RDRAND", &no_rdrand},
                           {"ZYL_GENERIC_CPU", &generic_cpu},
                           {"ZYL_SPOOL_READS_FAIL", &spool_reads_fail}}) {
    if (!(e = flag(name, *out)).empty()) return e;
  }
  if (!(e = count("ZYL_TEAM_REFUSE_FROM", team_refuse_from)).empty()) return e;
  if (!(e = count("ZYL_SPOOL_BYTES", spool_bytes)).empty()) return e;
  // An empty value counts as unset here, so the field keeps its default.
  if (const char* v = std::getenv("ZYL_PDATA_FAIL_PARTITION"); v && *v) {
    int64_t k = 0;
    if (!parse_knob_integer(v, 0, std::numeric_limits<int32_t>::max(), k))
      return bad("ZYL_PDATA_FAIL_PARTITION", v, "give a partition number from 0 to 2147483647");
    pdata_fail_partition = static_cast<int32_t>(k);
  }
  // The modules read ZYL_MAX_ITERATIONS themselves (the iteration cap of every step); it is checked here.
  if (const char* v = std::getenv("ZYL_MAX_ITERATIONS")) {
    int64_t n = 0;
    if (!parse_knob_integer(v, 0, std::numeric_limits<int32_t>::max(), n))
      return bad("ZYL_MAX_ITERATIONS", v, "give a whole number from 0 to 2147483647");
  }
  return "";
}

// The names ZYL_LEV_FAIL accepts, matched exactly and with case. The list is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const std::vector<std::string>& lev_fail_operations() {
  static const std::vector<std::string> names = {"add_variable", "prepare", "create_model", "add_effect",
                                                 "end_model", "define_constructed"};
  return names;
}

}  // namespace zyl::host
