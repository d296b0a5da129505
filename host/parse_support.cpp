/*
 * Prepares the state that a statement parse starts from, builds a data set's display name and ties
 * host messages to a place in the program. The name is made from two host attribute reads and one
 * pool allocation that the caller holds through its own pointer. MessagePlace brackets a scope:
 * its constructor sets the place and its destructor passes null, so an inner place that ends does
 * not bring an outer one back.
 */
#include "host/parse_support.h"

#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/text.h"

namespace zyl {

namespace {
constexpr int32_t kAttrLibrary = 11;
constexpr int32_t kAttrMember = 166;
constexpr int32_t kLibraryWidth = 8;

struct MemberName {
  int16_t length;
  int16_t pad[3];
  const char* text;
};
}  // namespace

void reset_parse_context(ParseContext* ctx) {
  int64_t kept[4] = {ctx->host_value_116, ctx->host_value_119, ctx->host_value_118, ctx->host_value_117};
  uint8_t syn = ctx->syn, sem = ctx->sem;
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  ctx->host_value_116 = kept[0];
  ctx->host_value_119 = kept[1];
  ctx->host_value_118 = kept[2];
  ctx->host_value_117 = kept[3];
  ctx->syn = syn;
  ctx->sem = sem;
}

bool set_data_set_name(void* data_set, MemoryPool* pool, char** name) {
  char library[kLibraryWidth];
  std::memset(library, ' ', sizeof library);
  MemberName member{};
  host_ds_attribute(data_set, kAttrLibrary, library);
  host_ds_attribute(data_set, kAttrMember, &member);
  int64_t lib_length = txt_trimmed_len(library, sizeof library);
  int64_t member_length = member.text && member.length > 0 ? member.length : 0;
  // Two bytes go beyond both parts, for the dot and the NUL: WORK and CLASS need 4 + 5 + 2 = 11.
  if (*name) pool->free(pool, *name);
  *name = static_cast<char*>(pool->allocate(pool, static_cast<size_t>(lib_length + member_length + 2), kPoolZeroFill));
  if (!*name) return false;
  std::memcpy(*name, library, static_cast<size_t>(lib_length));
  (*name)[lib_length] = '.';
  if (member_length) std::memcpy(*name + lib_length + 1, member.text, static_cast<size_t>(member_length));
  (*name)[lib_length + 1 + member_length] = '\0';
  return true;
}

MessagePlace::MessagePlace(const void* about) : placed_(about != nullptr) {
  if (placed_) host_message_place(about);
}

MessagePlace::~MessagePlace() {
  if (placed_) host_message_place(nullptr);
}

}  // namespace zyl
