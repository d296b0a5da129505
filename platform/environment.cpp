/*
 * Builds the one HostEnvironment object whose function slots modules call, with the logs and the
 * name-value store behind them. environment_init() must run first, as environment() returns null
 * until then. The name-value slots convert between the caller's UTF-16, integer or double values
 * and the UTF-8 text in the store, where what steps wrote overrides the process environment and
 * the settings. The formatting slots expand a message and cut it to the caller's buffer, while
 * printed and reported lines go to the session log. One mutex guards both the overlay and the
 * journal list.
 */
#include "platform/environment.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "host/abi/types.h"
#include "platform/catalog.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/events.h"
#include "platform/extensions.h"
#include "platform/memory.h"
#include "platform/unavailable_slots.h"
#include <vector>

namespace zyl::host {

void* nls_object();

namespace {

HostEnvironment* g_env = nullptr;
std::mutex g_nv_mu;
// Keys are in upper case; set, get and clear all convert the name first.
std::map<std::string, std::string> g_overlay;  // what steps wrote

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string name_from(const char16_t* name, int32_t length) {
  return utf16_to_utf8(name, length > 0 ? length : -1);
}

constexpr char kEnvironmentObject[] = "host environment";

MemoryPool* env_create_pool(HostEnvironment*, const PoolParams* params, int32_t, const char* name) {
  return create_pool(params ? params->flags : 0, name);
}

// Journals live until the end of the step.
std::vector<HostLog*> g_journals;
HostLog* env_create_journal(HostEnvironment*, const void*, int32_t, const char* name) {
  // Asked before the allocation, so a refused request leaves nothing to release and the caller
  // gets null.
  if (!memory_request_allowed("a new journal")) return nullptr;
  HostLog* log = new_host_log(name ? name : "journal");
  std::lock_guard<std::mutex> lock(g_nv_mu);
  g_journals.push_back(log);
  return log;
}

ExtensionInstance* env_load_extension(HostEnvironment*, const char16_t* name, int32_t length, HostLog*) {
  return load_extension(name_from(name, length));
}

int32_t env_thread_services(HostEnvironment*, int32_t count, void** events, int32_t* result, uint8_t flag,
                            int32_t timeout) {
  return wait_events(count, events, result, flag, timeout);
}

// The same wait as env_thread_services, reached through the default ThreadServices object instead
// of the environment.
int32_t services_wait(ThreadServices*, int32_t count, void** events, int32_t* result, uint8_t flag, int32_t timeout) {
  return wait_events(count, events, result, flag, timeout);
}

ThreadServices g_thread_services{};

void* env_create_event(HostEnvironment*, ...) { return state().knobs.event_fails ? nullptr : create_event(); }

// Present and switched on: any non-empty value but NO, FALSE and OFF, so that a countdown that
// has reached 0 still counts as present.
bool truthy(const std::string& v) {
  // Case and trailing blanks do not matter: "off  " becomes "OFF" and counts as switched off, and
  // a value of blanks alone counts as empty.
  std::string u = upper(v);
  while (!u.empty() && u.back() == ' ') u.pop_back();
  return !u.empty() && u != "NO" && u != "FALSE" && u != "OFF";
}

// A missing setting and a switched-off one both give 0; only env_name_value_get reports the
// missing one, with kStatusNoSetting.
int32_t env_bool_setting(HostEnvironment*, const char16_t* name, int32_t length) {
  auto v = name_value(name_from(name, length));
  return v && truthy(*v) ? 1 : 0;
}

int32_t env_name_value_get(HostEnvironment*, const char16_t* name, int32_t length, int32_t type, void* value,
                           int64_t* size) {
  auto v = name_value(name_from(name, length));
  if (!v) return static_cast<int32_t>(kStatusNoSetting);
  if (type == kNvText) {
    std::u16string text = utf8_to_utf16(*v);
    // For text, *size is the buffer's capacity in bytes on entry and the bytes written on return.
    // Longer text is cut without an error and no terminator is added; a null size copies nothing.
    int64_t capacity = size ? *size : 0;
    int64_t bytes = std::min<int64_t>(capacity, static_cast<int64_t>(text.size() * sizeof(char16_t)));
    // Keeps whole UTF-16 units: a capacity of 7 bytes copies at most 6, which is three units.
    bytes -= bytes % 2;
    if (bytes > 0) std::memcpy(value, text.data(), static_cast<size_t>(bytes));
    if (size) *size = bytes;
    return 0;
  }
  const char* s = v->c_str();
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  if (type == kNvInt64) {
    long long n = std::strtoll(s, &end, 10);
    while (end && *end == ' ') ++end;
    // "12 " gives 12 because the loop skips trailing blanks; "12x" stops at the x and fails, as
    // does a number too large for 64 bits.
    if (end == s || *end || errno) return static_cast<int32_t>(kStatusWrongType);
    if (size && *size < 8) return static_cast<int32_t>(kStatusWrongType);
    int64_t n64 = n;
    std::memcpy(value, &n64, 8);
    if (size) *size = 8;
    return 0;
  }
  if (type == kNvDouble) {
    double d = std::strtod(s, &end);
    while (end && *end == ' ') ++end;
    if (end == s || *end) return static_cast<int32_t>(kStatusWrongType);
    std::memcpy(value, &d, 8);
    if (size) *size = 8;
    return 0;
  }
  return static_cast<int32_t>(kStatusWrongType);
}

// Numbers are stored as text too, so a value written as an integer can be read back as text or as
// a double.
int32_t env_name_value_set(HostEnvironment*, const char16_t* name, int32_t length, int32_t, int32_t type,
                           const void* value, int64_t size, int64_t, int64_t) {
  std::string n = name_from(name, length);
  std::string text;
  if (type == kNvText) {
    // size counts bytes, the converter takes UTF-16 units: 10 bytes are 5 units.
    text = utf16_to_utf8(static_cast<const char16_t*>(value), static_cast<long>(size / 2));
  } else if (type == kNvInt64) {
    int64_t v;
    std::memcpy(&v, value, 8);
    text = std::to_string(v);
  } else if (type == kNvDouble) {
    double d;
    std::memcpy(&d, value, 8);
    char buf[40];
    // Seventeen significant digits are enough for strtod to give back the same double; 0.1 is
    // stored as 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", d);
    text = buf;
  } else {
    return static_cast<int32_t>(kStatusWrongType);
  }
  set_name_value(n, text);
  return 0;
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Processor identification data: ECX of CPUID leaf 1 sits at byte 116.
struct CpuIdentity {
  uint32_t zero;
  uint8_t pad[112];
  uint32_t leaf1_ecx;
};
// 4 bytes of zero plus 112 of padding put the field at 116; a change to the struct that moves it
// stops the build.
static_assert(offsetof(CpuIdentity, leaf1_ecx) == 116);
CpuIdentity g_cpu_identity{};

int32_t env_system_info(HostEnvironment*, int64_t size, void* buffer, uint32_t selector) {
  if (!buffer || size <= 0) return static_cast<int32_t>(kStatusNullPointer);
  switch (selector) {
    case kSysInfoClock: {
      double* d = static_cast<double*>(buffer);
      d[0] = monotonic_seconds();
      d[1] = 0.0;
      return 0;
    }
    case kSysInfoValue8: {
      uint64_t* w = static_cast<uint64_t*>(buffer);
      // Cleared first, so that the words not set below read as 0.
      std::memset(w, 0, kSysValueWords * 8);
      w[0] = static_cast<uint64_t>(getpid());
      w[1] = static_cast<uint64_t>(pthread_self());
      w[5] = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
      return 0;
    }
    case kSysInfoCpu: {
      auto* block = static_cast<uint8_t*>(buffer);
      std::memset(block, 0, kSysCpuBlockSize);
      unsigned a, b, c, d;
      if (__get_cpuid(1, &a, &b, &c, &d)) g_cpu_identity.leaf1_ecx = c;
      // Bit 30 of this register is the RDRAND flag; clearing it makes the processor look as if it
      // lacked the instruction.
      if (state().knobs.no_rdrand) g_cpu_identity.leaf1_ecx &= ~(1u << 30);
      void* p = &g_cpu_identity;
      // The block receives the address of the identity data, not a copy, so that data has to be a
      // global that outlives this call.
      std::memcpy(block + 344, &p, sizeof p);
      return 0;
    }
    case kSysInfoMemory: {
      if (size < static_cast<int64_t>(sizeof(int64_t))) return static_cast<int32_t>(kStatusNullPointer);
      const int64_t bytes = memory_headroom();
      std::memcpy(buffer, &bytes, sizeof bytes);
      return 0;
    }
    default:
      return static_cast<int32_t>(kStatusNoInstance);
  }
}

int32_t env_format(HostEnvironment*, void*, const char16_t* format, int64_t format_length, char16_t* buffer,
                   int64_t capacity, int64_t* out_length, int64_t, va_list args) {
  std::string f = utf16_to_utf8(format, format_length > 0 ? static_cast<long>(format_length) : -1);
  va_list copy;
  // Formatting consumes the copy and leaves the caller's argument list where it was.
  va_copy(copy, args);
  std::u16string text = utf8_to_utf16(format_message(f.c_str(), copy));
  va_end(copy);
  // Capacity counts UTF-16 units with the terminator: 10 units of text and a capacity of 8 give 7
  // units, a zero and an out_length of 7.
  int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), capacity > 0 ? capacity - 1 : 0);
  if (buffer && capacity > 0) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(n) * 2);
    buffer[n] = 0;
  }
  if (out_length) *out_length = n;
  return 0;
}

// HostLog slots.
struct LogImpl {
  // Must stay first: the module holds a pointer to this member, and free_host_log() casts it back
  // to the whole LogImpl.
  HostLog abi;
  std::string name;
};

int32_t log_format(HostLog*, const char16_t* text, int32_t length, char16_t* buffer, int64_t capacity,
                   int64_t* out_length, va_list args) {
  // The environment and the other unnamed arguments can be null or 0 because env_format does not
  // read them.
  return env_format(nullptr, nullptr, text, length, buffer, capacity, out_length, 0, args);
}

std::string status_text(int64_t code, va_list args) {
  auto t = message_text(-1, static_cast<int32_t>(code));
  // A code without a catalog message is shown in hexadecimal, and its arguments are ignored: 10
  // gives "status 0x0000000A".
  if (!t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "status 0x%08X", static_cast<uint32_t>(code));
    return buf;
  }
  return format_message(t->c_str(), args);
}

int32_t log_print(HostLog*, int32_t, const char16_t* format, int32_t format_length, va_list args) {
  std::string f = utf16_to_utf8(format, format_length > 0 ? format_length : -1);
  va_list copy;
  va_copy(copy, args);
  state().log.line(format_message(f.c_str(), copy));
  va_end(copy);
  return 0;
}

int32_t log_message_text(HostLog*, int64_t identifier, char16_t* buffer, int64_t capacity, int64_t* out_length,
                         va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::u16string text = utf8_to_utf16(status_text(identifier, copy));
  va_end(copy);
  int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), capacity > 0 ? capacity - 1 : 0);
  if (buffer && capacity > 0) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(n) * 2);
    buffer[n] = 0;
  }
  if (out_length) *out_length = n;
  return 0;
}

int32_t log_report(HostLog*, int64_t level, int64_t code, va_list args) {
  // Indexed by level, with two empty entries so that 2, 3 and 4 land on their words; other levels
  // get no prefix.
  static const char* kinds[] = {"", "", "NOTE: ", "WARNING: ", "ERROR: "};
  va_list copy;
  va_copy(copy, args);
  std::string text = status_text(code, copy);
  va_end(copy);
  const char* prefix = (level >= 2 && level <= 4) ? kinds[level] : "";
  // A message that already starts with its kind keeps its own word, even when the level names
  // another.
  if (text.rfind("ERROR:", 0) == 0 || text.rfind("WARNING:", 0) == 0 || text.rfind("NOTE:", 0) == 0) prefix = "";
  state().log.line(prefix + text);
  return 0;
}

}  // namespace

// The caller owns the result and releases it with free_host_log(); journals are released by
// release_step_journals().
HostLog* new_host_log(const char* name) {
  auto* l = new LogImpl();
  l->abi.tag = kHostObjectTag;
  l->abi.host_private = l;
  l->abi.format = &log_format;
  l->abi.print = &log_print;
  l->abi.message_text = &log_message_text;
  l->abi.report = &log_report;
  l->name = name ? name : "";
  return &l->abi;
}

void free_host_log(HostLog* log) { delete reinterpret_cast<LogImpl*>(log); }

std::optional<std::string> name_value(const std::string& raw) {
  std::string name = upper(raw);
  std::lock_guard<std::mutex> lock(g_nv_mu);
  if (auto it = g_overlay.find(name); it != g_overlay.end()) return it->second;
  if (name.rfind("OSENV.", 0) == 0) {
    // Uses the raw name because environment variables are case-sensitive: "osenv.Path" matches the
    // prefix in upper case, then looks up "Path". A miss ends here without trying the settings.
    if (const char* v = std::getenv(raw.substr(6).c_str())) return std::string(v);
    return std::nullopt;
  }
  auto& settings = state().settings;
  // Looked up by the upper-case name, so a settings key has to be stored in upper case to be
  // found.
  if (auto it = settings.find(name); it != settings.end()) return it->second;
  // Only a default: a step or a setting of the same name has already returned above.
  if (name == "HOST.CPUCOUNT") return std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
  return std::nullopt;
}

void set_name_value(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_nv_mu);
  g_overlay[upper(name)] = value;
}

void clear_name_value(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_nv_mu);
  g_overlay.erase(upper(name));
}

void environment_init() {
  if (g_env) return;
  g_env = static_cast<HostEnvironment*>(std::calloc(1, sizeof(HostEnvironment)));
  auto** slots = reinterpret_cast<void**>(g_env);
  // Has to come before the assignments below, since it covers the whole object as eight-byte
  // slots, data fields included. A slot not assigned afterwards keeps its filler.
  fill_unavailable_slots<kEnvironmentObject, sizeof(HostEnvironment) / 8>(slots);
  g_env->tag = kHostObjectTag;
  g_env->pad0 = 0;
  g_env->host_private = nullptr;
  g_env->create_journal = &env_create_journal;
  g_env->create_pool = &env_create_pool;
  g_env->load_extension = &env_load_extension;
  g_env->thread_services = &env_thread_services;
  g_env->bool_setting = &env_bool_setting;
  g_env->name_value_get = &env_name_value_get;
  g_env->name_value_set = &env_name_value_set;
  g_env->session_log = new_host_log("session");
  g_env->nls = nls_object();
  g_env->system_info = &env_system_info;
  g_env->transcoding = nullptr;
  g_thread_services.wait_events = &services_wait;
  g_env->default_thread_services = &g_thread_services;
  g_env->create_event = &env_create_event;
  g_env->format = &env_format;
}

HostEnvironment* environment() { return g_env; }

size_t release_step_journals() {
  std::vector<HostLog*> journals;
  {
    std::lock_guard<std::mutex> lock(g_nv_mu);
    // Takes the list under the lock and frees outside it. Pointers to these journals are invalid
    // afterwards, and a second call with no new journals returns 0.
    journals.swap(g_journals);
  }
  for (HostLog* j : journals) free_host_log(j);
  return journals.size();
}

}  // namespace zyl::host
