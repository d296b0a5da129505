// The error object of a vxlev instance: it explains the instance's last failure by printing into a
// text sink that the module offers it (the host's sink protocol: has-text, attach, print).
#include <cstddef>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"

namespace zyl::host {

namespace {

static_assert(offsetof(LevErrorObject, owner) == 0x08);
static_assert(offsetof(LevErrorObject, print) == 0x18);
static_assert(offsetof(LevErrorObject, has_text) == 0x50);
static_assert(offsetof(LevErrorObject, attach) == 0x58);

uint8_t has_text(void* self, void*, uint32_t) {
  auto* object = static_cast<LevErrorObject*>(self);
  return object && object->owner && !object->owner->messages.empty() ? 1 : 0;
}

int32_t attach(void* self, int64_t, int64_t, LogTextSink* sink, int64_t, int64_t, int64_t, int64_t, int64_t) {
  auto* object = static_cast<LevErrorObject*>(self);
  if (!object) return static_cast<int32_t>(kStatusNullPointer);
  object->sink = sink;
  return 0;
}

// Module sinks take the text as a format: a '%' of a name or a value must stay a '%'.
std::u16string as_format(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return utf8_to_utf16(escaped);
}

void print(void* self) {
  auto* object = static_cast<LevErrorObject*>(self);
  if (!object || !object->owner || !object->sink) return;
  SinkWriteWideFn write = object->sink->write_wide;
  if (!write) return;
  for (const auto& [kind, text] : object->owner->messages) {
    // Each message is a line of its own: the failures of several BY groups do not run together.
    std::u16string wide = as_format(text) + u"\n";
    write(object->sink, wide.data(), static_cast<int64_t>(wide.size()), kind);
  }
}

}  // namespace

void lev_init_error_object(LevImpl* impl) {
  impl->error = LevErrorObject{};
  impl->error.tag = kHostObjectTag;
  impl->error.owner = impl;
  impl->error.print = &print;
  impl->error.has_text = &has_text;
  impl->error.attach = &attach;
}

}  // namespace zyl::host
