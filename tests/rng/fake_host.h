// A small in-process host for the random number library's tests: name-values, a recording log,
// system information, a clock and macro variables, reached through the same records as the real host.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/abi/task.h"

namespace zyl::test {

std::u16string u16(const std::string& s);
std::string u8(const std::u16string& s);
// printf-style formatting of a UTF-16 format: %s and %S take UTF-16 text, %hs 8-bit text.
std::u16string format_u16(const char16_t* format, int64_t length, va_list args);

struct LogRecord {
  bool is_report = false;
  int64_t level = 0;
  int64_t code = 0;                 // reports only
  std::string text;                 // prints only
  std::vector<std::string> args;    // reports only, decoded by the code's argument signature
};

struct Setting {
  int32_t type = 4;
  double d = 0.0;
  int64_t i = 0;
  std::u16string text;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  static FakeHost* current();

  // Name-values. OSENV.* names hold text only, as the process environment does.
  void set_text(const std::string& name, const std::string& value);
  void set_double(const std::string& name, double value);
  void set_int(const std::string& name, int64_t value);
  void erase(const std::string& name);
  std::optional<std::string> text(const std::string& name) const;
  const Setting* find(const std::string& name) const;
  // Makes every get or set of the name answer this status.
  void fail_name(const std::string& name, uint32_t status) { failing_[u16(name)] = status; }

  // The log.
  std::vector<LogRecord> records;
  std::vector<LogRecord> reports(uint32_t code) const;
  std::vector<std::string> prints() const;
  void clear_log() { records.clear(); }
  void drop_log();  // the environment then has no log

  // Processor: whether the host says RDRAND is there.
  void set_rdrand(bool on);
  // Clock: when scripted, sys_clock readings come from this list (the last one repeats).
  std::vector<double> clock_script;
  size_t clock_reads = 0;
  uint64_t value8_word = 0x1234567890ABCDEFull;
  uint64_t thread_word = 77;
  double clock_ms = 123456789.25;

  std::map<std::string, double> macros;
  void* macro_handle_seen = nullptr;

  HostTask task{};
  HostEnvironment env{};
  HostLog log{};
  TaskChain chain{};
  ThreadServices services{};

  std::map<std::u16string, Setting> settings_;
  std::map<std::u16string, uint32_t> failing_;
  std::unique_ptr<HostRoutine*[]> directory_;
  std::vector<std::unique_ptr<HostRoutine[]>> tables_;
  uint8_t used_[kHostVectorCount]{};
  alignas(8) uint8_t cpu_data_[128]{};
  void* session_handle_ = &macros;
};

}  // namespace zyl::test
