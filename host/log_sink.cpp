/*
 * Gives a host object a temporary text sink, so that what it prints ends up at a log destination.
 * logsink_print_object builds the sink on its stack, attaches it, lets the object print and
 * detaches it again. Meanwhile the object's text arrives at the two write callbacks, which cut it
 * into bounded pieces, convert wide text to bytes and pass each piece to the host's formatter. The
 * sink's flags choose the formatter and how the text is treated.
 */
#include "host/log_sink.h"

#include <cstddef>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/text_service.h"
#include "host/abi/text_sink.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {

int64_t return_zero(void*) { return 0; }

void write(LogTextSink* sink, const char* format, const char* argument) {
  if (sink->flags & kSinkUseFlaggedFormat) {
    argument ? host_dest_format_flagged(sink->destination, format, argument) : host_dest_format_flagged(sink->destination, format);
  } else {
    argument ? host_dest_format(sink->destination, format, argument) : host_dest_format(sink->destination, format);
  }
}

void release_transcoder(void* transcoder) {
  if (!transcoder) return;
  if (auto release = encoding_view(transcoder)->release) release(transcoder);
}

}  // namespace

int32_t logsink_write_wide(LogTextSink* sink, const char16_t* text, int64_t n, int32_t kind) {
  if (n <= 0 || !text) return 0;
  const char* prefix = nullptr;
  if ((sink->flags & kSinkLabelToKind) && kind != 0 && kind != 1) {
    // Replaces a leading label by a format prefix. For "NOTE: ab" the colon is at 4 and the space
    // at 5, so 6 units are skipped, 2 remain, and kind 3 selects "%2z". Text without a colon
    // passes unchanged and gets no prefix.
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
  // Three bytes stay free in front of the text for a prefix and one behind it for the terminator.
  char bytes[3 + kSinkBufferBytes + 1];
  char* out = bytes + 3;
  while (n > 0) {
    int64_t units = n < kSinkChunkUnits ? n : kSinkChunkUnits;
    // Never split a surrogate pair between two chunks.
    if (units < n && text[units - 1] >= 0xD800 && text[units - 1] < 0xDC00) --units;
    int64_t length = -1;
    if (sink->transcoder) {
      auto convert = encoding_view(sink->transcoder)->convert;
      if (convert(sink->transcoder, text, units * 2, out, kSinkBufferBytes, &length, 0) != 0) length = -1;
    }
    // Without a transcoder, or when it fails, the low byte of each unit is kept, so U+20AC becomes
    // the byte 0xAC.
    if (length < 0) {
      for (int64_t i = 0; i < units; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
      length = units;
    }
    out[length] = '\0';
    if (sink->flags & kSinkTextIsFormat) {
      char* start = out;
      if (prefix) {
        // The prefix goes into the reserved bytes directly before the text, which makes one format
        // string without moving the text.
        start -= 3;
        std::memcpy(start, prefix, 3);
      }
      int64_t total = out + length - start;
      // A chunk that ends in eight bytes of value 5 is a signal: it leads to a host_dest_chunk_end
      // call and is not written.
      if (total >= 8 && std::memcmp(out + length - 8, "\x05\x05\x05\x05\x05\x05\x05\x05", 8) == 0) {
        host_dest_chunk_end(sink->destination);
      } else {
        write(sink, start, nullptr);
      }
    } else {
      // Here the text is an argument, so percent signs in it are printed as they are. The longest
      // format, a prefix with "%s", takes 6 bytes with its terminator.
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
    // At most 999 bytes at a time, leaving room for the terminator that "%s" needs.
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
  const PrintableObject* printable = printable_view(object);
  if (!printable->has_text(object, object, flags)) return 0;

  HostEnvironment* env = current_environment();
  int64_t code = 0;
  int64_t size = sizeof code;
  // The encoding comes from the session setting, else from the language object's default, else it
  // stays 0.
  if (env->name_value_get(env, u"VXNLS.KJT_SESSION_CEI", 21, kNvInt64, &code, &size) != 0) {
    int32_t default_code = 0;
    if (env->nls) default_code = nls_view(env->nls)->default_encoding;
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
    sink.transcoder = nls_view(env->nls)->make_transcoder(env->nls, code, 0, 0);
  }
  sink.flags = flags;
  auto attach = printable->attach;
  if (attach(object, 0x20000, 0, &sink, 0, 0, 0, 0, 0) != 0) {
    release_transcoder(sink.transcoder);
    return kStatusSinkRefused;
  }
  printable->print(object);
  // The object must let go of the sink before this function returns, since the sink lives on this
  // stack, and before the transcoder the sink uses is released.
  attach(object, 0x20000, 0, nullptr, 0, 0, 0, 0, 0);
  release_transcoder(sink.transcoder);
  return 0;
}

}  // namespace zyl
