/*
 * Checks that the module's wrappers for log, system information and event waits hand their
 * arguments to the host's function slots unchanged and return what the slots return. A Host object
 * wires fake slots into a task, binds it to the module and unbinds it when it goes out of scope.
 * The fakes record what they received in globals, or fold it into their return value, and the
 * tests compare those. A test therefore creates its Host before calling a wrapper, and the test of
 * the unbound state creates none.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "host/abi/task.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_objects.h"

using namespace zyl;

namespace {

// What the slots saw: their fixed arguments widened as the host receives them, and the first
// two variable arguments read back as ints.
struct Seen {
  int64_t level = 0, code = 0, identifier = 0;
  int a = 0, b = 0;
  // Each log slot returns this count after raising it, so the results 1, 2, 3, 4 show that every
  // wrapper made exactly one call and passed its result back.
  int calls = 0;
} seen;

// Has no level or code of its own, so the length is kept in level and the capacity in code.
int32_t log_format(HostLog*, const char16_t*, int32_t length, char16_t*, int64_t capacity, int64_t*, va_list args) {
  seen.level = length;
  seen.code = capacity;
  // Separate statements fix the order of the two reads; as arguments of one call their order would
  // be unspecified. The slot does not call va_end, which belongs to the function that called
  // va_start.
  seen.a = va_arg(args, int);
  seen.b = va_arg(args, int);
  return ++seen.calls;
}
int32_t log_print(HostLog*, int32_t level, const char16_t*, int32_t, va_list args) {
  seen.level = level;
  seen.a = va_arg(args, int);
  seen.b = va_arg(args, int);
  return ++seen.calls;
}
int32_t log_message_text(HostLog*, int64_t identifier, char16_t*, int64_t, int64_t*, va_list args) {
  seen.identifier = identifier;
  seen.a = va_arg(args, int);
  seen.b = va_arg(args, int);
  return ++seen.calls;
}
int32_t log_report(HostLog*, int64_t level, int64_t code, va_list args) {
  seen.level = level;
  seen.code = code;
  seen.a = va_arg(args, int);
  seen.b = va_arg(args, int);
  return ++seen.calls;
}

double clock_words[2];
uint32_t last_selector = 0;
int64_t last_size = 0;
// Fills the buffer for the clock selector alone and leaves it untouched for others. The result 17
// is there to be recognised in the callers.
int32_t system_info(HostEnvironment*, int64_t size, void* buffer, uint32_t selector) {
  last_selector = selector;
  last_size = size;
  if (selector == kSysInfoClock) std::memcpy(buffer, clock_words, sizeof clock_words);
  return 17;
}

int wait_calls = 0;
int32_t services_wait(ThreadServices*, int32_t count, void**, int32_t*, uint8_t flag, int32_t timeout) {
  ++wait_calls;
  // Packs the arguments into one number: count 3, flag 1 and timeout -1 give 300 + 10 + 1 = 311.
  return count * 100 + flag * 10 + (timeout == -1 ? 1 : 0);
}
// Results from 5000 up tell this service apart from services_wait.
int32_t env_thread_services(HostEnvironment*, int32_t count, void**, int32_t*, uint8_t, int32_t) {
  return 5000 + count;
}

// The task points at env and env at log, all members of the same object. A copy would still point
// into the original, so tests keep one Host as a local variable.
struct Host {
  HostTask task{};
  HostEnvironment env{};
  HostLog log{};
  Host() {
    log.format = log_format;
    log.print = log_print;
    log.message_text = log_message_text;
    log.report = log_report;
    env.session_log = &log;
    env.system_info = system_info;
    task.environment = &env;
    bind_module(&task, nullptr);
    // Starts the call count at 0 for each test, which the expected results 1 to 4 rely on.
    seen = Seen{};
  }
  // Unbinds before the members go away, so the module is not left pointing at a dead task.
  ~Host() { bind_module(nullptr, nullptr); }
};

}  // namespace

TEST(HostObjects, LogWrappersPassArgumentsThrough) {
  Host h;
  EXPECT_EQ(env_log(), &h.log);
  EXPECT_EQ(hlog_print(&h.log, 4, u"%i %i", 0, 11, 22), 1);
  EXPECT_EQ(seen.level, 4);
  EXPECT_EQ(seen.a, 11);
  EXPECT_EQ(seen.b, 22);
  // The constant does not fit a signed 32-bit integer, so the cast makes it negative. Widening
  // without the sign would give a large positive code.
  EXPECT_EQ(hlog_report(&h.log, -1, static_cast<int32_t>(0x8C7FE81C), 3, 4), 2);
  EXPECT_EQ(seen.level, -1) << "level widened with its sign";
  EXPECT_EQ(seen.code, static_cast<int64_t>(static_cast<int32_t>(0x8C7FE81C))) << "code widened with its sign";
  EXPECT_EQ(seen.a, 3);
  EXPECT_EQ(hlog_message_text(&h.log, -7, nullptr, 0, nullptr, 5, 6), 3);
  EXPECT_EQ(seen.identifier, -7);
  EXPECT_EQ(seen.b, 6);
  int64_t n = 0;
  EXPECT_EQ(hlog_format(&h.log, u"%lli", 4, nullptr, 25, &n, 8, 9), 4);
  // For this slot level holds the text length and code the capacity, as log_format stores them.
  EXPECT_EQ(seen.level, 4);
  EXPECT_EQ(seen.code, 25);
  EXPECT_EQ(seen.a, 8);
}

TEST(HostObjects, SystemInformation) {
  Host h;
  clock_words[0] = 7.25;
  clock_words[1] = 7.25;
  EXPECT_EQ(sys_clock(), 0.0) << "a difference, not an absolute time";
  clock_words[0] = 10.5;
  clock_words[1] = 2.0;
  EXPECT_EQ(sys_clock(), 8.5);
  EXPECT_EQ(last_selector, kSysInfoClock);
  // Two doubles of 8 bytes, the size of clock_words.
  EXPECT_EQ(last_size, 16);
  uint8_t block[kSysCpuInfoBytes] = {};
  EXPECT_EQ(sys_value8(block), 17);
  EXPECT_EQ(last_selector, kSysInfoValue8);
  EXPECT_EQ(last_size, 8);
  EXPECT_EQ(sys_cpu_info(block), 17);
  EXPECT_EQ(last_selector, kSysInfoCpu);
  EXPECT_EQ(last_size, 16);
}

TEST(HostObjects, WaitEvents) {
  Host h;
  wait_calls = 0;
  // With neither a service passed in nor a default in the environment, the wrapper returns a
  // status and calls nothing.
  EXPECT_EQ(env_wait_events(nullptr, 1, nullptr, nullptr, 1, -1), static_cast<int32_t>(kStatusNoInstance));
  EXPECT_EQ(wait_calls, 0);
  ThreadServices services{};
  services.wait_events = services_wait;
  h.env.default_thread_services = &services;
  EXPECT_EQ(env_wait_events(nullptr, 1, nullptr, nullptr, 1, -1), 111);
  // Passing the environment's own address in place of a service leads to the default service: 2 *
  // 100 + 0 + 0 = 200.
  EXPECT_EQ(env_wait_events(reinterpret_cast<ThreadServices*>(&h.env), 2, nullptr, nullptr, 0, 5), 200);
  ThreadServices own{};
  own.wait_events = services_wait;
  EXPECT_EQ(env_wait_events(&own, 3, nullptr, nullptr, 1, -1), 311);
  h.env.thread_services = env_thread_services;  // the environment's own service comes first
  EXPECT_EQ(env_wait_events(nullptr, 1, nullptr, nullptr, 1, -1), 5001);
}

// Relies on the destructor of Host having unbound the module. The log is then null and the CPU
// query returns a status, while the clock still works and does not run backwards.
TEST(HostObjects, NoEnvironment) {
  EXPECT_EQ(env_log(), nullptr);
  uint8_t block[kSysCpuInfoBytes] = {};
  EXPECT_EQ(sys_cpu_info(block), static_cast<int32_t>(kStatusNoInstance));
  double a = sys_clock();
  EXPECT_GE(sys_clock(), a);
}
