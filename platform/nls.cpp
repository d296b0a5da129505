// The NLS object: the session encoding (UTF-8, up to 4 bytes per character), encoding objects,
// transcoders and upper-casing of UTF-16 units.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/abi/text_service.h"
#include "host/abi/types.h"
#include "platform/formatter.h"
#include "platform/host_state.h"

namespace zyl::host {

int32_t nls_open_text(void* nls, int32_t encoding, int64_t, void** text_object);

namespace {

constexpr int32_t kUtf8Code = 20;

struct EncodingInfo {
  uint8_t head[0x14];
  uint8_t bytes_per_char;  // 0x14
  uint8_t pad[0x0B];
};
static_assert(offsetof(EncodingInfo, bytes_per_char) == 0x14);

struct Encoding {
  uint32_t tag;
  int32_t code;
  void* host_private;
  EncodingReleaseFn release;  // 0x10
  void* reserved;
  EncodingConvertFn convert;  // 0x20
  int32_t to_utf16;
};
static_assert(offsetof(Encoding, release) == 0x10);
static_assert(offsetof(Encoding, convert) == 0x20);

void encoding_release(void*) {}

// UTF-8 to UTF-16 (or back, for the second object); lengths in bytes of the destination.
int32_t convert(void* encoding, const void* src, int64_t bytes, void* dst, int64_t capacity, int64_t* out_length,
                int64_t) {
  auto* e = static_cast<Encoding*>(encoding);
  if (!src || !dst) return static_cast<int32_t>(kStatusNullPointer);
  std::string out;
  if (e->to_utf16) {
    std::u16string w = utf8_to_utf16(std::string(static_cast<const char*>(src), static_cast<size_t>(bytes)));
    out.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  } else {
    out = utf16_to_utf8(static_cast<const char16_t*>(src), static_cast<long>(bytes / 2));
  }
  int64_t n = std::min<int64_t>(capacity, static_cast<int64_t>(out.size()));
  std::memcpy(dst, out.data(), static_cast<size_t>(n));
  if (out_length) *out_length = n;
  return n < static_cast<int64_t>(out.size()) ? static_cast<int32_t>(kStatusNullPointer) : 0;
}

Encoding g_to_utf16{kHostObjectTag, kUtf8Code, nullptr, &encoding_release, nullptr, &convert, 1};
Encoding g_from_utf16{kHostObjectTag, kUtf8Code, nullptr, &encoding_release, nullptr, &convert, 0};
EncodingInfo g_utf8_info{};

// The slots have the types the modules call them through (host/abi/text_service.h).
const uint8_t* nls_info(void*, int32_t) {
  g_utf8_info.bytes_per_char = 4;
  return reinterpret_cast<const uint8_t*>(&g_utf8_info);
}
void* nls_encoding(void*, int64_t, int64_t, int64_t) { return &g_to_utf16; }
void* nls_transcoder(void*, int64_t, int64_t, int64_t) { return &g_from_utf16; }

char16_t nls_upcase(void*, uint32_t unit, int32_t) {
  std::u16string s(1, static_cast<char16_t>(unit));
  std::string u8 = utf16_to_utf8(s.data(), 1);
  // Latin-1 and Greek/Cyrillic lower-case letters map by their fixed offsets; others stay.
  if ((unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 0x430 && unit <= 0x44F) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 'a' && unit <= 'z') return static_cast<char16_t>(unit - 0x20);
  return static_cast<char16_t>(unit);
}

// Locale objects by name; the host keeps one per name for the whole run.
struct Locale {
  uint32_t tag;
  char name[16];
};
void* nls_locale(void*, const char* name, int32_t length) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Locale>> locales;
  if (!name || length <= 0 || length >= 16) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  auto& l = locales[std::string(name, static_cast<size_t>(length))];
  if (!l) {
    l = std::make_unique<Locale>();
    l->tag = kHostObjectTag;
    std::memcpy(l->name, name, static_cast<size_t>(length));
  }
  return l.get();
}

NlsObject* make_nls() {
  auto* n = new NlsObject();
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  n->encoding_info = &nls_info;
  n->make_encoding = &nls_encoding;
  n->make_transcoder = &nls_transcoder;
  n->upcase = &nls_upcase;
  n->make_locale = &nls_locale;
  n->open_text = &nls_open_text;
  n->default_encoding = kUtf8Code;
  return n;
}

}  // namespace

void* nls_object() {
  static NlsObject* n = make_nls();
  return n;
}

}  // namespace zyl::host
