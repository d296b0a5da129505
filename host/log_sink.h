// A text sink that lets a host object print its own messages into the log.
#pragma once
#include <cstdint>

#include "host/abi/text_sink.h"

namespace zyl {

inline constexpr uint32_t kSinkTextIsFormat = 0x01;
inline constexpr uint32_t kSinkUseFlaggedFormat = 0x04;
inline constexpr uint32_t kSinkLabelToKind = 0x08;
inline constexpr uint32_t kStatusSinkRefused = 0x80000805u;

// Lets the object print into a sink over the destination (0: the log); 0 or kStatusSinkRefused.
[[nodiscard]] uint32_t logsink_print_object(void* destination, void* object, uint32_t flags);

[[nodiscard]] int32_t logsink_write_wide(LogTextSink* sink, const char16_t* text, int64_t count, int32_t kind);
[[nodiscard]] int32_t logsink_write_bytes(LogTextSink* sink, const char* bytes, int64_t count);

// UTF-16 units per chunk: a chunk always fits the conversion buffer, even at three bytes a unit.
inline constexpr int64_t kSinkChunkUnits = 5460;
inline constexpr int64_t kSinkBufferBytes = 16380;

}  // namespace zyl
