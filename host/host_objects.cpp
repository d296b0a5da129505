/*
 * Turns plain calls into calls through the function slots of host objects. The log wrappers take
 * their log from the caller and pack variable arguments into a list, while the clock, memory,
 * processor and wait functions look up the current environment on each call. When that environment
 * or its slot is absent, they fall back to a local clock, to -1 or to kStatusNoInstance, so they
 * can be called before a host is bound.
 */
#include "host/host_objects.h"

#include <chrono>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"

namespace zyl {

HostLog* env_log() {
  HostEnvironment* env = current_environment();
  return env ? env->session_log : nullptr;
}

int32_t hlog_format(HostLog* log, const char16_t* text, int32_t length, char16_t* buffer, int64_t capacity,
                    int64_t* out_length, ...) {
  va_list args;
  va_start(args, out_length);
  // A list must be ended in the function that started it, so the slot's result waits in rc until
  // va_end has run.
  int32_t rc = log->format(log, text, length, buffer, capacity, out_length, args);
  va_end(args);
  return rc;
}

int32_t hlog_print(HostLog* log, int32_t level, const char16_t* format, int32_t format_length, ...) {
  va_list args;
  va_start(args, format_length);
  int32_t rc = log->print(log, level, format, format_length, args);
  va_end(args);
  return rc;
}

int32_t hlog_message_text(HostLog* log, int32_t identifier, char16_t* buffer, int64_t capacity,
                          int64_t* out_length, ...) {
  va_list args;
  va_start(args, out_length);
  int32_t rc = log->message_text(log, static_cast<int64_t>(identifier), buffer, capacity, out_length, args);
  va_end(args);
  return rc;
}

// The caller still owns the list: it starts it before this call and ends it afterwards, as
// hlog_report does.
int32_t hlog_vreport(HostLog* log, int32_t level, int32_t code, va_list args) {
  return log->report(log, static_cast<int64_t>(level), static_cast<int64_t>(code), args);
}

int32_t hlog_report(HostLog* log, int32_t level, int32_t code, ...) {
  va_list args;
  va_start(args, code);
  int32_t rc = hlog_vreport(log, level, code, args);
  va_end(args);
  return rc;
}

double sys_clock() {
  HostEnvironment* env = current_environment();
  if (!env || !env->system_info) {
    // Without a host the seeds still need a moving clock.
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  // The call's status is not examined, so the zeros matter: if nothing is written the result is
  // 0.0. Words of 100.5 and 40.25 would give 60.25.
  double block[2] = {0.0, 0.0};
  env->system_info(env, sizeof block, block, kSysInfoClock);
  return block[0] - block[1];
}

int32_t sys_value8(void* buffer) {
  HostEnvironment* env = current_environment();
  if (!env || !env->system_info) return static_cast<int32_t>(kStatusNoInstance);
  return env->system_info(env, 8, buffer, kSysInfoValue8);
}

int64_t sys_memory_headroom() {
  HostEnvironment* env = current_environment();
  int64_t bytes = -1;
  // A non-zero status gives -1 whatever the call left in bytes; on success the preset -1 survives
  // only if the host wrote nothing.
  if (!env || !env->system_info || env->system_info(env, sizeof bytes, &bytes, kSysInfoMemory) != 0) return -1;
  return bytes;
}

int32_t sys_cpu_info(void* buffer) {
  HostEnvironment* env = current_environment();
  if (!env || !env->system_info) return static_cast<int32_t>(kStatusNoInstance);
  return env->system_info(env, 16, buffer, kSysInfoCpu);
}

int32_t env_wait_events(ThreadServices* services, int32_t count, void** events, int32_t* result, uint8_t flag,
                        int32_t timeout) {
  HostEnvironment* env = current_environment();
  // The environment may be passed in place of a services object, so the two are compared as plain
  // addresses. In that case its own slot is tried first, then its default services object, and
  // only without both does the wait fail.
  if (!services || static_cast<void*>(services) == static_cast<void*>(env)) {
    if (!env) return static_cast<int32_t>(kStatusNoInstance);
    if (env->thread_services) return env->thread_services(env, count, events, result, flag, timeout);
    services = env->default_thread_services;
    if (!services) return static_cast<int32_t>(kStatusNoInstance);
  }
  return services->wait_events(services, count, events, result, flag, timeout);
}

}  // namespace zyl
