#include "host/log_sink.h"

#include <cstddef>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {

using ConvertFn = int32_t (*)(void* transcoder, const void* src, int64_t bytes, void* dst, int64_t capacity,
                              int64_t* out_length, int64_t);
using ReleaseFn = void (*)(void*);
using MakeTranscoderFn = void* (*)(void* nls, int64_t code, int64_t, int64_t);

int64_t return_zero(void*) { return 0; }

}  // namespace

struct LogTextSink {
  uint32_t tag;                                                           // 0x00
  uint8_t pad04[0x0C];
  int64_t (*slot10)(void*);                                               // 0x10
  int64_t (*slot18)(void*);                                               // 0x18
  uint8_t pad20[0x10];
  int32_t (*write_bytes)(LogTextSink*, const char*, int64_t);             // 0x30
  int32_t (*write_wide)(LogTextSink*, const char16_t*, int64_t, int32_t); // 0x38
  uint8_t pad40[0x30];
  void* destination;                                                      // 0x70
  void* transcoder;                                                       // 0x78
  uint32_t flags;                                                         // 0x80
  uint32_t pad84;
};
static_assert(offsetof(LogTextSink, slot10) == 0x10);
static_assert(offsetof(LogTextSink, slot18) == 0x18);
static_assert(offsetof(LogTextSink, write_bytes) == 0x30);
static_assert(offsetof(LogTextSink, write_wide) == 0x38);
static_assert(offsetof(LogTextSink, destination) == 0x70);
static_assert(offsetof(LogTextSink, transcoder) == 0x78);
static_assert(offsetof(LogTextSink, flags) == 0x80);

namespace {

void write(LogTextSink* sink, const char* format, const char* argument) {
  if (sink->flags & kSinkUseR94) {
    argument ? host_v39_r94(sink->destination, format, argument) : host_v39_r94(sink->destination, format);
  } else {
    argument ? host_v39_r92(sink->destination, format, argument) : host_v39_r92(sink->destination, format);
  }
}

void release_transcoder(void* transcoder) {
  if (!transcoder) return;
  auto release = reinterpret_cast<ReleaseFn*>(static_cast<char*>(transcoder) + 0x10);
  if (*release) (*release)(transcoder);
}

}  // namespace

int32_t logsink_write_wide(LogTextSink* sink, const char16_t* text, int64_t n, int32_t kind) {
  if (n <= 0 || !text) return 0;
  const char* prefix = nullptr;
  if ((sink->flags & kSinkLabelToKind) && kind != 0 && kind != 1) {
    for (int64_t i = 0; i < n; ++i) {
      if (text[i] != u':') continue;
      int64_t skip = i + 1;
      if (skip < n && text[skip] == u' ') ++skip;
      text += skip;
      n -= skip;
      prefix = kind == 2 ? "%3z" : kind == 3 ? "%2z" : "%1z";
      if (n <= 0) return 0;
      break;
    }
  }
  char bytes[3 + kSinkBufferBytes + 1];
  char* out = bytes + 3;
  while (n > 0) {
    int64_t units = n < kSinkChunkUnits ? n : kSinkChunkUnits;
    // Never split a surrogate pair between two chunks.
    if (units < n && text[units - 1] >= 0xD800 && text[units - 1] < 0xDC00) --units;
    int64_t length = -1;
    if (sink->transcoder) {
      auto convert = *reinterpret_cast<ConvertFn*>(static_cast<char*>(sink->transcoder) + 0x20);
      if (convert(sink->transcoder, text, units * 2, out, kSinkBufferBytes, &length, 0) != 0) length = -1;
    }
    if (length < 0) {
      for (int64_t i = 0; i < units; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
      length = units;
    }
    out[length] = '\0';
    if (sink->flags & kSinkTextIsFormat) {
      char* start = out;
      if (prefix) {
        start -= 3;
        std::memcpy(start, prefix, 3);
      }
      int64_t total = out + length - start;
      if (total >= 8 && std::memcmp(out + length - 8, "\x05\x05\x05\x05\x05\x05\x05\x05", 8) == 0) {
        host_v39_r105(sink->destination);
      } else {
        write(sink, start, nullptr);
      }
    } else {
      char format[8];
      std::strcpy(format, prefix ? prefix : "");
      std::strcat(format, "%s");
      write(sink, format, out);
    }
    text += units;
    n -= units;
  }
  return 0;
}

int32_t logsink_write_bytes(LogTextSink* sink, const char* bytes, int64_t n) {
  char buffer[1000];
  while (n > 0 && bytes) {
    int64_t k = n < 999 ? n : 999;
    std::memcpy(buffer, bytes, static_cast<size_t>(k));
    buffer[k] = '\0';
    write(sink, "%s", buffer);
    bytes += k;
    n -= k;
  }
  return 0;
}

uint32_t logsink_print_object(void* destination, void* object, uint32_t flags) {
  auto** slots = static_cast<void**>(object);
  using HasTextFn = uint8_t (*)(void*, void*, uint32_t);
  using AttachFn = int32_t (*)(void*, int64_t, int64_t, LogTextSink*, int64_t, int64_t, int64_t, int64_t, int64_t);
  using PrintFn = void (*)(void*);
  if (!reinterpret_cast<HasTextFn>(slots[0x50 / 8])(object, object, flags)) return 0;

  HostEnvironment* env = current_environment();
  int64_t code = 0;
  int64_t size = sizeof code;
  if (env->name_value_get(env, u"VXNLS.KJT_SESSION_CEI", 21, kNvInt64, &code, &size) != 0) {
    int32_t default_code = 0;
    if (env->nls) std::memcpy(&default_code, static_cast<char*>(env->nls) + 0x270, 4);
    code = default_code;
  }
  LogTextSink sink{};
  sink.tag = kHostObjectTag;
  sink.slot10 = &return_zero;
  sink.slot18 = &return_zero;
  sink.write_bytes = &logsink_write_bytes;
  sink.write_wide = &logsink_write_wide;
  sink.destination = destination;
  if (env->nls) {
    auto make = reinterpret_cast<MakeTranscoderFn>(static_cast<void**>(env->nls)[0x80 / 8]);
    sink.transcoder = make(env->nls, code, 0, 0);
  }
  sink.flags = flags;
  auto attach = reinterpret_cast<AttachFn>(slots[0x58 / 8]);
  if (attach(object, 0x20000, 0, &sink, 0, 0, 0, 0, 0) != 0) {
    release_transcoder(sink.transcoder);
    return kStatusSinkRefused;
  }
  reinterpret_cast<PrintFn>(slots[0x18 / 8])(object);
  attach(object, 0x20000, 0, nullptr, 0, 0, 0, 0, 0);
  release_transcoder(sink.transcoder);
  return 0;
}

}  // namespace zyl
