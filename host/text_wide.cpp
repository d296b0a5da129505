// UTF-16 texts: length, comparison, upper-casing and formatting through the host.
#include <algorithm>
#include <cstdarg>
#include <string>

#include "abi/types.h"
#include "binding.h"
#include "text.h"

namespace zyl {
namespace {

constexpr char16_t kBlank16 = u' ';

size_t pair_count() {
  // The list is counted once, on the first call, up to its {0, 0} end; initialization of a local
  // static is thread-safe.
  static const size_t count = [] {
    size_t n = 0;
    while (upcase_tables::kPairs[n][0] != 0) ++n;
    return n;
  }();
  return count;
}

HostEnvironment* environment_of(void* context) {
  if (!context) return current_environment();
  const MessageContextOwner* owner = static_cast<const MessageContext*>(context)->owner;
  // A context without an owner gives null and does not fall back to the current environment, so
  // env_wformat then returns its null-pointer status.
  return owner ? owner->environment : nullptr;
}

}  // namespace

char16_t wstr_upcase_unit(char16_t unit) {
  using namespace upcase_tables;
  // The upper 9 bits choose one of 512 blocks and the lower 7 the place inside it: unit 0x00E9
  // reads block 1, place 0x69.
  int16_t block = kBlockOffset[unit >> kBlockShift];
  if (block < 0) return unit;
  int8_t delta = kDelta[block + (unit & ((1 << kBlockShift) - 1))];
  // A delta is a signed byte, so changes that do not fit are kept in kPairs, and -128 is reserved
  // to say so.
  if (delta != kInPairList) return static_cast<char16_t>(unit + delta);
  const char16_t(*first)[2] = kPairs;
  const char16_t(*last)[2] = kPairs + pair_count();
  // The binary search depends on the pairs being in ascending order, and `last` leaves out the end
  // marker. A unit that is not listed comes back unchanged.
  auto hit = std::lower_bound(first, last, unit, [](const char16_t(&p)[2], char16_t u) { return p[0] < u; });
  return hit != last && (*hit)[0] == unit ? (*hit)[1] : unit;
}

int64_t txt_wcslen(const char16_t* text) {
  if (!text) return 0;
  int64_t n = 0;
  while (text[n]) ++n;
  return n;
}

int32_t txt_wcs_compare(const char16_t* text, const char16_t* other, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (text[i] != other[i]) return text[i] < other[i] ? -1 : 1;
  return 0;
}

int64_t wstr_trimmed_len(const char16_t* text, int64_t count) {
  if (!text) return 0;
  while (count > 0 && text[count - 1] == kBlank16) --count;
  return count > 0 ? count : 0;
}

void wstr_upcase(char16_t* text, int64_t count) {
  if (!text) return;
  HostEnvironment* env = current_environment();
  void* nls = env ? env->nls : nullptr;
  NlsUpcaseFn nls_upcase = nls ? nls_view(nls)->upcase : nullptr;
  for (int64_t i = 0; i < count; ++i) {
    char16_t u = text[i];
    // ASCII goes through the module's own tables even when the session has an NLS object. Units
    // are mapped one by one, so the text keeps its length and the halves of a surrogate pair are
    // handled separately.
    text[i] = nls_upcase && u > 127 ? nls_upcase(nls, u, 1) : wstr_upcase_unit(u);
  }
}

bool wstr_equal_nocase(const char16_t* text, int32_t count, const char16_t* other, int32_t other_count) {
  if (count != other_count) return false;
  // Equal counts of zero or less are equal before the pointers are looked at, so two NULL texts
  // match; with a positive count a NULL matches nothing.
  if (count <= 0) return true;
  if (!text || !other) return false;
  for (int32_t i = 0; i < count; ++i)
    if (wstr_upcase_unit(text[i]) != wstr_upcase_unit(other[i])) return false;
  return true;
}

int32_t env_wformat(void* context, const char16_t* format, int64_t format_length, char16_t* buffer,
                    int64_t capacity, int64_t* length, ...) {
  HostEnvironment* env = environment_of(context);
  if (!env || !env->format) return static_cast<int32_t>(kStatusNullPointer);
  void* context_pair[2] = {context, nullptr};
  va_list args;
  va_start(args, length);
  // The formatter gets the caller's arguments as a va_list, which stays valid until the va_end
  // below.
  int32_t status = env->format(env, context_pair, format, format_length, buffer, capacity, length, 0, args);
  va_end(args);
  return status;
}

std::string wstr_to_utf8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    // Reading p[1] stays inside the text: *p is not the NUL, so p[1] is at worst the NUL, which
    // fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      // Each half carries 10 bits: 0xD83D with 0xDE00 gives 0x1F600. The extra step of `p` skips
      // the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // A surrogate without its partner also lands here and is written as three bytes.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace zyl
