// Wrappers over the slots of host objects: the host log, system information and thread services.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "abi/objects.h"

namespace zyl {

// The current environment's session log, or null when there is no environment or log.
HostLog* env_log();

// Each gathers its variable arguments into one list and calls the log's slot; returns its result.
// hlog_print and hlog_report may be called for their effect alone: a line the log refuses has no
// other place to go, so their callers carry on.
[[nodiscard]] int32_t hlog_format(HostLog* log, const char16_t* text, int32_t length, char16_t* buffer, int64_t capacity,
                    int64_t* out_length, ...);
int32_t hlog_print(HostLog* log, int32_t level, const char16_t* format, int32_t format_length, ...);
[[nodiscard]] int32_t hlog_message_text(HostLog* log, int32_t identifier, char16_t* buffer, int64_t capacity,
                          int64_t* out_length, ...);
int32_t hlog_report(HostLog* log, int32_t level, int32_t code, ...);
// The same with an argument list already gathered.
[[nodiscard]] int32_t hlog_vreport(HostLog* log, int32_t level, int32_t code, va_list args);

// Seconds from the host's clock block (first word minus second).
double sys_clock();
// System-information blocks; buffers must hold 48 and 360 bytes, read past what the host declares.
int32_t sys_value8(void* buffer);
int32_t sys_cpu_info(void* buffer);
inline constexpr int kSysValue8Bytes = 48;
inline constexpr int kSysCpuInfoBytes = 360;
// Bytes of memory the process can still have for new blocks, or -1 when the host cannot tell.
int64_t sys_memory_headroom();

// Waits on host events through the thread services (null or the environment: the environment's own).
[[nodiscard]] int32_t env_wait_events(ThreadServices* services, int32_t count, void** events, int32_t* result, uint8_t flag,
                        int32_t timeout);

}  // namespace zyl
