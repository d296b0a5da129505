// Host objects that modules reach through slots. Each slot takes the object first.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zyl {

struct MemoryPool;
using PoolDestroyFn = void (*)(MemoryPool*);
using PoolAllocFn = void* (*)(MemoryPool*, size_t size, uint32_t flags);
using PoolFreeFn = void (*)(MemoryPool*, void* block);

inline constexpr uint32_t kPoolZeroFill = 0x80000000u;
inline constexpr uint32_t kPoolFlagsGroup = 0x4001u;
inline constexpr uint32_t kPoolFlagsWork = 0x80000000u;

struct MemoryPool {
  uint32_t tag;                      // 0x00 host's own
  uint32_t flags;                    // 0x04
  void* host_private;                // 0x08
  PoolDestroyFn destroy;             // 0x10
  PoolAllocFn allocate;              // 0x18
  PoolFreeFn free;                   // 0x20
};
static_assert(offsetof(MemoryPool, destroy) == 0x10);
static_assert(offsetof(MemoryPool, allocate) == 0x18);
static_assert(offsetof(MemoryPool, free) == 0x20);

// Parameter record of a named pool: three words, only the first 32 bits used.
struct PoolParams {
  uint32_t flags;
  uint32_t unused;
  uint64_t w1;
  uint64_t w2;
};
static_assert(sizeof(PoolParams) == 24);

struct HostHeap;
using HeapAllocFn = void* (*)(HostHeap*, size_t size, uint32_t flags);
using HeapFreeFn = void (*)(HostHeap*, void* block, int32_t mode, int32_t kind);

struct HostHeap {
  HeapAllocFn allocate;              // 0x00
  HeapFreeFn free;                   // 0x08
  void* host_private;                // 0x10
};
static_assert(offsetof(HostHeap, free) == 0x08);

struct HostLog;
using LogFormatFn = int32_t (*)(HostLog*, const char16_t* text, int32_t length, char16_t* buffer,
                                int64_t capacity, int64_t* out_length, va_list args);
using LogPrintFn = int32_t (*)(HostLog*, int32_t level, const char16_t* format, int32_t format_length,
                               va_list args);
using LogMessageTextFn = int32_t (*)(HostLog*, int64_t identifier, char16_t* buffer, int64_t capacity,
                                     int64_t* out_length, va_list args);
using LogReportFn = int32_t (*)(HostLog*, int64_t level, int64_t code, va_list args);

struct HostLog {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  void* reserved[2];                 // 0x10
  LogFormatFn format;                // 0x20
  LogPrintFn print;                  // 0x28
  LogMessageTextFn message_text;     // 0x30
  LogReportFn report;                // 0x38
};
static_assert(offsetof(HostLog, format) == 0x20);
static_assert(offsetof(HostLog, print) == 0x28);
static_assert(offsetof(HostLog, message_text) == 0x30);
static_assert(offsetof(HostLog, report) == 0x38);

struct ExtensionInstance;
using ExtensionReleaseFn = void (*)(ExtensionInstance*);

// Every instance starts like this; the slots after the release belong to the extension.
struct ExtensionInstance {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  ExtensionReleaseFn release;        // 0x10
};
static_assert(offsetof(ExtensionInstance, release) == 0x10);

// An extension's typed view: its interface header declares a standard-layout View that starts with
// the ExtensionInstance and holds the extension's slots at their offsets.
template <typename View>
const View* extension_view(const ExtensionInstance* instance) {
  return reinterpret_cast<const View*>(instance);
}

struct ThreadServices;
using WaitEventsFn = int32_t (*)(ThreadServices*, int32_t count, void** events, int32_t* result, uint8_t flag,
                                 int32_t timeout);
struct ThreadServices {
  uint8_t head[0x70];
  WaitEventsFn wait_events;          // 0x70
};
static_assert(offsetof(ThreadServices, wait_events) == 0x70);

struct HostEnvironment;
using EnvCreateEventFn = void* (*)(HostEnvironment*, ...);
using EnvCreateJournalFn = HostLog* (*)(HostEnvironment*, const void* params, int32_t zero, const char* name);
using EnvCreatePoolFn = MemoryPool* (*)(HostEnvironment*, const PoolParams* params, int32_t zero,
                                        const char* name);
using EnvLoadExtensionFn = ExtensionInstance* (*)(HostEnvironment*, const char16_t* name, int32_t length,
                                                  HostLog* journal);
using EnvThreadServicesFn = int32_t (*)(HostEnvironment*, int32_t count, void** events, int32_t* result,
                                        uint8_t flag, int32_t timeout);
using EnvBoolSettingFn = int32_t (*)(HostEnvironment*, const char16_t* name, int32_t length);
using EnvNameValueGetFn = int32_t (*)(HostEnvironment*, const char16_t* name, int32_t length, int32_t type,
                                      void* value, int64_t* size);
using EnvNameValueSetFn = int32_t (*)(HostEnvironment*, const char16_t* name, int32_t length, int32_t one,
                                      int32_t type, const void* value, int64_t size, int64_t, int64_t);
// The journal settings of create_journal: 80 bytes, all zero but these.
struct JournalParams {
  int64_t zero;                          // 0x00
  int64_t size;                          // 0x08 bytes
  int32_t one;                           // 0x10
  int32_t pad14;
  void* owner;                           // 0x18 the locale or host anchor the journal belongs to
  uint8_t rest[0x30];
};
static_assert(offsetof(JournalParams, size) == 0x08);
static_assert(offsetof(JournalParams, one) == 0x10);
static_assert(offsetof(JournalParams, owner) == 0x18);
static_assert(sizeof(JournalParams) == 80);

// The system-information slot takes the environment first like every other slot.
using EnvSystemInfoFn = int32_t (*)(HostEnvironment*, int64_t size, void* buffer, uint32_t selector);
using EnvFormatFn = int32_t (*)(HostEnvironment*, void* context_pair, const char16_t* format,
                                int64_t format_length, char16_t* buffer, int64_t capacity, int64_t* out_length,
                                int64_t zero, va_list args);

// Selectors of the system-information slot. The clock fills two doubles (the clock is the first minus
// the second); the value selector fills kSysValueWords 64-bit words; the processor selector fills a
// block of kSysCpuBlockSize bytes whose pointer at byte 344 leads to the processor identification data
// (the ECX word of CPUID leaf 1 at its byte 116). Callers provide buffers of those sizes.
inline constexpr uint32_t kSysInfoClock = 0x10800000u;
inline constexpr size_t kSysValueWords = 8;
inline constexpr size_t kSysCpuBlockSize = 360;
inline constexpr uint32_t kSysInfoValue8 = 0x10000000u;
inline constexpr uint32_t kSysInfoCpu = 0x10200000u;
// Memory the process can still have for new blocks: one signed 64-bit word of bytes, -1 when the
// host cannot tell.
inline constexpr uint32_t kSysInfoMemory = 0x10400000u;

// Name-value types.
inline constexpr int32_t kNvDouble = 2;
inline constexpr int32_t kNvInt64 = 3;
inline constexpr int32_t kNvText = 4;

struct HostEnvironment {
  uint32_t tag;                          // 0x000
  uint32_t pad0;
  void* host_private;                    // 0x008
  EnvCreateEventFn create_event;         // 0x010
  void* slot18[2];                       // 0x018
  EnvCreateJournalFn create_journal;     // 0x028
  EnvCreatePoolFn create_pool;           // 0x030
  void* slot38[2];                       // 0x038
  EnvLoadExtensionFn load_extension;     // 0x048
  void* slot50;                          // 0x050
  EnvThreadServicesFn thread_services;   // 0x058
  void* slot60;                          // 0x060
  EnvBoolSettingFn bool_setting;         // 0x068
  EnvNameValueGetFn name_value_get;      // 0x070
  EnvNameValueSetFn name_value_set;      // 0x078
  void* slot80[10];                      // 0x080
  HostLog* session_log;                  // 0x0D0
  void* nls;                             // 0x0D8
  void* slotE0[5];                       // 0x0E0
  EnvSystemInfoFn system_info;           // 0x108
  void* slot110;                         // 0x110
  void* transcoding;                     // 0x118
  void* slot120[(0x5A0 - 0x120) / 8];    // 0x120
  ThreadServices* default_thread_services;  // 0x5A0
  void* slot5A8[(0x738 - 0x5A8) / 8];    // 0x5A8
  EnvFormatFn format;                    // 0x738
};
static_assert(offsetof(HostEnvironment, create_event) == 0x10);
static_assert(offsetof(HostEnvironment, create_journal) == 0x28);
static_assert(offsetof(HostEnvironment, create_pool) == 0x30);
static_assert(offsetof(HostEnvironment, load_extension) == 0x48);
static_assert(offsetof(HostEnvironment, thread_services) == 0x58);
static_assert(offsetof(HostEnvironment, bool_setting) == 0x68);
static_assert(offsetof(HostEnvironment, name_value_get) == 0x70);
static_assert(offsetof(HostEnvironment, name_value_set) == 0x78);
static_assert(offsetof(HostEnvironment, session_log) == 0xD0);
static_assert(offsetof(HostEnvironment, nls) == 0xD8);
static_assert(offsetof(HostEnvironment, system_info) == 0x108);
static_assert(offsetof(HostEnvironment, transcoding) == 0x118);
static_assert(offsetof(HostEnvironment, default_thread_services) == 0x5A0);
static_assert(offsetof(HostEnvironment, format) == 0x738);

// A message context, as far as a module looks into it: the environment behind it.
struct MessageContextOwner {
  uint8_t head[0x28];
  HostEnvironment* environment;          // 0x28
};
struct MessageContext {
  uint8_t head[0x18];
  const MessageContextOwner* owner;      // 0x18
};
static_assert(offsetof(MessageContextOwner, environment) == 0x28);
static_assert(offsetof(MessageContext, owner) == 0x18);

}  // namespace zyl
