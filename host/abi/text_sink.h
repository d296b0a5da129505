// The text sink a host object prints its messages into, and the slots of such a printable object
// (the levelization's error object): the module makes the sink, the object writes through it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct LogTextSink;
using SinkQueryFn = int64_t (*)(void* sink);
using SinkWriteBytesFn = int32_t (*)(LogTextSink* sink, const char* bytes, int64_t count);
// (sink, UTF-16 text, units, kind: 0/1 plain, 2 note, 3 warning, 4 error).
using SinkWriteWideFn = int32_t (*)(LogTextSink* sink, const char16_t* text, int64_t count, int32_t kind);

struct LogTextSink {
  uint32_t tag;                 // 0x00
  uint8_t pad04[0x0C];
  SinkQueryFn slot10;           // 0x10
  SinkQueryFn slot18;           // 0x18
  uint8_t pad20[0x10];
  SinkWriteBytesFn write_bytes; // 0x30
  SinkWriteWideFn write_wide;   // 0x38
  uint8_t pad40[0x30];
  void* destination;            // 0x70
  void* transcoder;             // 0x78
  uint32_t flags;               // 0x80
  uint32_t pad84;
};
static_assert(offsetof(LogTextSink, slot10) == 0x10);
static_assert(offsetof(LogTextSink, slot18) == 0x18);
static_assert(offsetof(LogTextSink, write_bytes) == 0x30);
static_assert(offsetof(LogTextSink, write_wide) == 0x38);
static_assert(offsetof(LogTextSink, destination) == 0x70);
static_assert(offsetof(LogTextSink, transcoder) == 0x78);
static_assert(offsetof(LogTextSink, flags) == 0x80);

// Slots of a printable host object, at these byte offsets of the object.
inline constexpr size_t kPrintableHasTextSlot = 0x50;  // PrintableHasTextFn
inline constexpr size_t kPrintableAttachSlot = 0x58;   // PrintableAttachFn
inline constexpr size_t kPrintablePrintSlot = 0x18;    // PrintablePrintFn
// (object, object, flags) -> non-zero when it has something to print.
using PrintableHasTextFn = uint8_t (*)(void* object, void* self, uint32_t flags);
// (object, 0x20000, 0, sink or NULL to detach, 0, 0, 0, 0, 0) -> 0 on success.
using PrintableAttachFn = int32_t (*)(void* object, int64_t what, int64_t, LogTextSink* sink, int64_t, int64_t,
                                      int64_t, int64_t, int64_t);
using PrintablePrintFn = void (*)(void* object);

// The typed view of a printable object.
struct PrintableObject {
  uint8_t head[0x18];
  PrintablePrintFn print;            // 0x18
  void* slot20[(0x50 - 0x20) / 8];   // 0x20
  PrintableHasTextFn has_text;       // 0x50
  PrintableAttachFn attach;          // 0x58
};
static_assert(offsetof(PrintableObject, print) == kPrintablePrintSlot);
static_assert(offsetof(PrintableObject, has_text) == kPrintableHasTextSlot);
static_assert(offsetof(PrintableObject, attach) == kPrintableAttachSlot);
inline const PrintableObject* printable_view(const void* object) { return static_cast<const PrintableObject*>(object); }

}  // namespace zyl
