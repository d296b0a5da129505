/*
 * Stands in for the host by filling its records with pointers to local functions and binding the
 * module to them. The constructor builds the routine tables, environment, log and task, and calls
 * bind_module last; library calls made through those records then land in the functions here.
 * Callbacks given an environment or log record find the object through host_private, while
 * routines reached through the vector tables use the global g_host. Settings, clock script and
 * macro variables live in the object, and log calls become LogRecords that tests read back. A
 * second live instance would take over g_host, and destroying either one clears it.
 */
#include "fake_host.h"

#include <cstdio>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"

namespace zyl::test {

namespace {

FakeHost* g_host = nullptr;

// A length of zero or less means the name is null-terminated, and a null pointer gives the empty
// name.
std::u16string name_of(const char16_t* name, int32_t length) {
  if (!name) return {};
  if (length <= 0) return std::u16string(name);
  return std::u16string(name, static_cast<size_t>(length));
}

bool is_osenv(const std::u16string& name) { return name.rfind(u"OSENV.", 0) == 0; }

FakeHost* host_of(HostEnvironment* env) { return static_cast<FakeHost*>(env->host_private); }

int32_t nv_get(HostEnvironment* env, const char16_t* name, int32_t length, int32_t type, void* value,
               int64_t* size) {
  FakeHost* h = host_of(env);
  std::u16string n = name_of(name, length);
  // A planned failure wins over everything else, so a name can fail whether or not it has a
  // setting.
  if (auto f = h->failing_.find(n); f != h->failing_.end()) return static_cast<int32_t>(f->second);
  auto it = h->settings_.find(n);
  if (it == h->settings_.end()) return static_cast<int32_t>(kStatusNoSetting);
  const Setting& s = it->second;
  // Types are not converted: asking for a double when text is stored gives kStatusWrongType and
  // leaves value and size untouched.
  if (s.type != type) return static_cast<int32_t>(kStatusWrongType);
  switch (type) {
    case kNvDouble: std::memcpy(value, &s.d, 8); if (size) *size = 8; return 0;
    case kNvInt64: std::memcpy(value, &s.i, 8); if (size) *size = 8; return 0;
    default: {
      int64_t bytes = static_cast<int64_t>(s.text.size() * 2);
      // On entry *size is the capacity in bytes, and clearing its low bit keeps UTF-16 units
      // whole: five units are 10 bytes, and a capacity of 7 copies 6. A cut text still returns 0
      // and no terminator is written. With a null size the whole text is copied, so the buffer
      // must hold it.
      if (size && *size < bytes) bytes = *size & ~int64_t{1};
      std::memcpy(value, s.text.data(), static_cast<size_t>(bytes));
      if (size) *size = bytes;
      return 0;
    }
  }
}

int32_t nv_set(HostEnvironment* env, const char16_t* name, int32_t length, int32_t, int32_t type,
               const void* value, int64_t size, int64_t, int64_t) {
  FakeHost* h = host_of(env);
  std::u16string n = name_of(name, length);
  if (auto f = h->failing_.find(n); f != h->failing_.end()) return static_cast<int32_t>(f->second);
  if (is_osenv(n) && type != kNvText) return static_cast<int32_t>(kStatusWrongType);
  Setting s;
  s.type = type;
  // Numbers take 8 bytes whatever size says. For text, size counts bytes, so it is halved to get
  // units.
  if (type == kNvDouble) std::memcpy(&s.d, value, 8);
  else if (type == kNvInt64) std::memcpy(&s.i, value, 8);
  else s.text.assign(static_cast<const char16_t*>(value), static_cast<size_t>(size / 2));
  h->settings_[n] = s;
  return 0;
}

// Present and switched on: exists, and a text is neither empty nor NO, FALSE or OFF.
int32_t bool_setting(HostEnvironment* env, const char16_t* name, int32_t length) {
  FakeHost* h = host_of(env);
  // Only settings_ is consulted here; a status planned with fail_name has no effect on this
  // answer.
  auto it = h->settings_.find(name_of(name, length));
  if (it == h->settings_.end()) return 0;
  // A number counts as on whatever its value, even 0.
  if (it->second.type != kNvText) return 1;
  std::string t = u8(it->second.text);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return !(t.empty() || t == "NO" || t == "FALSE" || t == "OFF");
}

int32_t system_info(HostEnvironment* env, int64_t size, void* buffer, uint32_t selector) {
  FakeHost* h = host_of(env);
  // A clock request with a size other than 16 falls through to kStatusWrongType.
  if (selector == kSysInfoClock && size == 16) {
    double v = 0.0;
    if (h->clock_script.empty()) {
      // Without a script each reading is 0.001 above the last, starting at 0.001, so successive
      // readings differ.
      v = static_cast<double>(++h->clock_reads) * 1e-3;
    } else {
      // The index stops at the last entry while clock_reads keeps counting: a script of {1, 2}
      // reads 1, 2, 2, 2.
      size_t i = h->clock_reads < h->clock_script.size() ? h->clock_reads : h->clock_script.size() - 1;
      v = h->clock_script[i];
      ++h->clock_reads;
    }
    // The reading is the difference of the two words, so 0.5 is delivered as 100.5 and 100.
    double block[2] = {v + 100.0, 100.0};
    std::memcpy(buffer, block, sizeof block);
    return 0;
  }
  if (selector == kSysInfoValue8) {
    // The caller reads the sixth word although the block is declared as 8 bytes.
    std::memcpy(static_cast<uint8_t*>(buffer) + 40, &h->value8_word, 8);
    return 0;
  }
  if (selector == kSysInfoCpu) {
    // The address is handed out, not a copy, so a holder of the pointer sees later set_rdrand
    // calls.
    void* p = h->cpu_data_;
    std::memcpy(static_cast<uint8_t*>(buffer) + 344, &p, sizeof p);
    return 0;
  }
  return static_cast<int32_t>(kStatusWrongType);
}

// Gives one letter per variadic argument of a report: d double, u unsigned and l signed 64-bit, s
// 8-bit text, W UTF-16 text, L an int length followed by UTF-16 text. The letters must match what
// the caller passes, because va_arg with another type is undefined. An unknown code gives "", and
// its record then has no args.
const char* signature(int64_t code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x8C7FE817: return "dW";
    case 0x8C7FE818: return "duWuu";
    case 0x8C7FE819: return "dud";
    case 0x8C7FE81A: return "dW";
    case 0x8C7FE81B: return "duW";
    case 0x8C7FE81C: return "uuW";
    case 0x8C7FE828: return "s";
    case 0x8C7FE829: return "suu";
    case 0x8C7FE82A: return "suuuu";
    case 0x8C7FE851: return "s";
    case 0x8C7FE852: return "sl";
    case 0x8C7FE8C8: return "LLll";
    case 0x8C7FE8C9: return "LL";
    case 0x8C7FE8CA: return "L";
    default: return "";
  }
}

// Seventeen significant digits tell any two doubles apart; 0.1 becomes 0.10000000000000001.
std::string num(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

int32_t log_report(HostLog* log, int64_t level, int64_t code, va_list args) {
  FakeHost* h = static_cast<FakeHost*>(log->host_private);
  LogRecord r;
  r.is_report = true;
  r.level = level;
  // Going through uint32_t drops sign extension, so 0xFFFFFFFF8C7FE817 is stored as 0x8C7FE817.
  r.code = static_cast<int64_t>(static_cast<uint32_t>(code));
  for (const char* p = signature(code); *p; ++p) {
    switch (*p) {
      case 'd': r.args.push_back(num(va_arg(args, double))); break;
      case 'u': r.args.push_back(std::to_string(va_arg(args, unsigned long long))); break;
      case 'l': r.args.push_back(std::to_string(va_arg(args, long long))); break;
      case 's': r.args.push_back(va_arg(args, const char*)); break;
      case 'W': r.args.push_back(u8(va_arg(args, const char16_t*))); break;
      case 'L': {
        // This letter consumes two arguments but records one; the text is counted and needs no
        // terminator.
        int n = va_arg(args, int);
        const char16_t* t = va_arg(args, const char16_t*);
        r.args.push_back(u8(std::u16string(t, static_cast<size_t>(n))));
        break;
      }
    }
  }
  h->records.push_back(r);
  return 0;
}

int32_t log_print(HostLog* log, int32_t level, const char16_t* format, int32_t length, va_list args) {
  FakeHost* h = static_cast<FakeHost*>(log->host_private);
  LogRecord r;
  r.level = level;
  r.text = u8(format_u16(format, length, args));
  h->records.push_back(r);
  return 0;
}

int32_t log_format(HostLog*, const char16_t* text, int32_t length, char16_t* buffer, int64_t capacity,
                   int64_t* out_length, va_list args) {
  std::u16string s = format_u16(text, length, args);
  // Checked before capacity - 1 is used, since not even the terminator would fit.
  if (capacity <= 0) return static_cast<int32_t>(kStatusWrongType);
  // One unit is kept for the terminator: a capacity of 4 holds three units. out_length gets the
  // units written, not the full length.
  size_t n = s.size() < static_cast<size_t>(capacity - 1) ? s.size() : static_cast<size_t>(capacity - 1);
  std::memcpy(buffer, s.data(), n * 2);
  buffer[n] = 0;
  if (out_length) *out_length = static_cast<int64_t>(n);
  return 0;
}

double fake_clock_ms() { return g_host->clock_ms; }
void* fake_macro_handle(void* session) {
  g_host->macro_handle_seen = session;
  return &g_host->macros;
}
int32_t fake_set_macro_number(void* handle, const char* name, int32_t length, double value, int32_t, int32_t) {
  // Accepts only the handle that fake_macro_handle gave out, so a caller must fetch that first.
  if (handle != &g_host->macros) return -1;
  g_host->macros[std::string(name, static_cast<size_t>(length))] = value;
  return 0;
}

}  // namespace

// Widens char by char without decoding, so only ASCII text survives the trip through u16 and u8.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string u8(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 128 ? static_cast<char>(c) : '?');
  return r;
}

// Numeric conversions are rebuilt as an 8-bit spec for snprintf: "%05d" collects flag 0 and width
// 5, then runs as "%05d". Text is handled by hand, because snprintf cannot take UTF-16.
std::u16string format_u16(const char16_t* fmt, int64_t length, va_list ap) {
  std::u16string f = length <= 0 ? std::u16string(fmt) : std::u16string(fmt, static_cast<size_t>(length));
  std::u16string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') { out.push_back(f[i]); continue; }
    std::string spec = "%";
    ++i;
    while (i < f.size() && std::strchr("-+ #0", static_cast<char>(f[i]))) spec.push_back(static_cast<char>(f[i++]));
    int width = -1, precision = -1;
    if (i < f.size() && f[i] == u'*') { width = va_arg(ap, int); ++i; }
    else { while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') { width = (width < 0 ? 0 : width * 10) + (f[i++] - u'0'); } }
    if (i < f.size() && f[i] == u'.') {
      ++i;
      precision = 0;
      if (i < f.size() && f[i] == u'*') { precision = va_arg(ap, int); ++i; }
      else { while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') precision = precision * 10 + (f[i++] - u'0'); }
    }
    int longs = 0; bool half = false;
    // A single l already selects a 64-bit argument below, so %ld and %lld read the same type.
    while (i < f.size() && (f[i] == u'l' || f[i] == u'h')) { if (f[i] == u'l') ++longs; else half = true; ++i; }
    // A conversion cut off by the end of the format is dropped.
    if (i >= f.size()) break;
    char16_t c = f[i];
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0 && c != u's' && c != u'S') spec += "." + std::to_string(precision);
    char buf[128];
    switch (c) {
      // This continue belongs to the for loop and skips the append of buf, which holds nothing for
      // this case.
      case u'%': out.push_back(u'%'); continue;
      case u'd': case u'i':
        if (longs) std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), va_arg(ap, long long));
        else std::snprintf(buf, sizeof buf, (spec + "d").c_str(), va_arg(ap, int));
        break;
      case u'u': case u'x': case u'X': {
        std::string conv(1, static_cast<char>(c));
        if (longs) std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), va_arg(ap, unsigned long long));
        else std::snprintf(buf, sizeof buf, (spec + conv).c_str(), va_arg(ap, unsigned));
        break;
      }
      case u'g': case u'f': case u'e':
        std::snprintf(buf, sizeof buf, (spec + std::string(1, static_cast<char>(c))).c_str(), va_arg(ap, double));
        break;
      case u's': case u'S': {
        std::u16string t;
        if (half) {
          const char* p = va_arg(ap, const char*);
          std::string s = p ? p : "(null)";
          if (precision >= 0 && s.size() > static_cast<size_t>(precision)) s.resize(static_cast<size_t>(precision));
          t = u16(s);
        } else {
          const char16_t* p = va_arg(ap, const char16_t*);
          // For UTF-16 text the precision is the exact number of units read, so the text must be
          // at least that long; it need not be terminated.
          if (!p) t = u"(null)";
          else if (precision >= 0) t.assign(p, static_cast<size_t>(precision));
          else t = p;
        }
        while (width > 0 && t.size() < static_cast<size_t>(width)) t.insert(t.begin(), u' ');
        out += t;
        continue;
      }
      // An unknown conversion prints nothing and takes no argument.
      default: buf[0] = 0; break;
    }
    out += u16(buf);
  }
  return out;
}

FakeHost::FakeHost() {
  g_host = this;
  directory_.reset(new HostRoutine*[kHostVectorCount]);
  // The trailing () zeroes each table, so slots not set below are null. Tables are separate
  // allocations, and growing tables_ does not move what directory_ points to.
  for (int k = 0; k < kHostVectorCount; ++k) {
    tables_.emplace_back(new HostRoutine[kHostRoutinesPerVector]());
    directory_[k] = tables_.back().get();
  }
  directory_[0][291] = reinterpret_cast<HostRoutine>(&fake_clock_ms);
  directory_[40][277] = reinterpret_cast<HostRoutine>(&fake_macro_handle);
  directory_[49][32] = reinterpret_cast<HostRoutine>(&fake_set_macro_number);
  task.vector_directory = directory_.get();
  task.vector_used = used_;
  chain.first_word = 1;
  // Member initializers have already run, so session_handle_ holds the address of macros.
  std::memcpy(reinterpret_cast<uint8_t*>(&chain) + 0x110, &session_handle_, sizeof session_handle_);
  task.task_chain = &chain;
  task.environment = &env;
  env.host_private = this;
  env.bool_setting = &bool_setting;
  env.name_value_get = &nv_get;
  env.name_value_set = &nv_set;
  env.system_info = &system_info;
  env.session_log = &log;
  // Copies the value as it is now; changing thread_word later does not reach services.
  std::memcpy(services.head + 56, &thread_word, 8);
  env.default_thread_services = &services;
  log.host_private = this;
  log.format = &log_format;
  log.print = &log_print;
  log.report = &log_report;
  set_rdrand(true);
  // Comes last, when every record the task leads to is filled in.
  bind_module(&task, nullptr);
}

FakeHost::~FakeHost() {
  // Unbinds while the task and its records still exist, as members are destroyed after this body.
  bind_module(nullptr, nullptr);
  g_host = nullptr;
}

FakeHost* FakeHost::current() { return g_host; }

void FakeHost::set_text(const std::string& name, const std::string& value) {
  Setting s;
  s.text = u16(value);
  settings_[u16(name)] = s;
}
// The setters write straight to the map, so neither planned failures nor the text-only rule for
// OSENV. names applies.
void FakeHost::set_double(const std::string& name, double value) {
  Setting s;
  s.type = kNvDouble;
  s.d = value;
  settings_[u16(name)] = s;
}
void FakeHost::set_int(const std::string& name, int64_t value) {
  Setting s;
  s.type = kNvInt64;
  s.i = value;
  settings_[u16(name)] = s;
}
void FakeHost::erase(const std::string& name) { settings_.erase(u16(name)); }
// The pointer stays valid until the name is erased; setting the name again changes the pointed-to
// value in place.
const Setting* FakeHost::find(const std::string& name) const {
  auto it = settings_.find(u16(name));
  return it == settings_.end() ? nullptr : &it->second;
}
std::optional<std::string> FakeHost::text(const std::string& name) const {
  const Setting* s = find(name);
  if (!s) return std::nullopt;
  if (s->type == kNvText) return u8(s->text);
  if (s->type == kNvInt64) return std::to_string(s->i);
  return num(s->d);
}

std::vector<LogRecord> FakeHost::reports(uint32_t code) const {
  std::vector<LogRecord> r;
  for (const LogRecord& x : records)
    if (x.is_report && static_cast<uint32_t>(x.code) == code) r.push_back(x);
  return r;
}

std::vector<std::string> FakeHost::prints() const {
  std::vector<std::string> r;
  for (const LogRecord& x : records)
    if (!x.is_report) r.push_back(x.text);
  return r;
}

// Only the environment's pointer goes; records already collected stay readable.
void FakeHost::drop_log() { env.session_log = nullptr; }

// Byte 119 holds bits 24 to 31 of the little-endian word, so bit 30 is 1 << 6, or 0x40, there.
void FakeHost::set_rdrand(bool on) {
  // Leaf-1 ECX sits at bytes 116-119; RDRAND is bit 30 of it.
  cpu_data_[119] = on ? 0x40 : 0x00;
}

}  // namespace zyl::test
