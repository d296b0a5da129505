// Text objects of the NLS object: display widths and cuts of UTF-8 texts at whole characters.
// Wide and fullwidth East Asian characters take two columns, every other character one; a byte that
// does not start a valid UTF-8 sequence counts as a character of its own.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/abi/text_service.h"
#include "host/abi/types.h"
#include "platform/text_columns.h"

namespace zyl::host {

namespace {

// Both ends are inclusive. The table below must stay sorted and free of overlaps, as is_wide
// searches it by halves.
struct Range {
  uint32_t first, last;
};

// East Asian Width W and F, merged ranges (Unicode 15.0 EastAsianWidth.txt of Debian's unicode-data).
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5}, {0x2FF0, 0x2FFB}, {0x3000, 0x303E},
    {0x3041, 0x3096}, {0x3099, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3190, 0x31E3},
    {0x31F0, 0x321E}, {0x3220, 0x3247}, {0x3250, 0x4DBF}, {0x4E00, 0xA48C}, {0xA490, 0xA4C6},
    {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52},
    {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152},
    {0x1B155, 0x1B155}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248},
    {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF},
    {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD},
    {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Finds the first range that starts after c; only the one before it can hold c. For U+4E2D that is
// 4E00 to A48C, so it is wide. U+303F falls just after 3000 to 303E and is not, and a letter such
// as U+0041 lies before the first range.
bool is_wide(uint32_t c) {
  auto it = std::upper_bound(std::begin(kWide), std::end(kWide), c, [](uint32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kWide) && c <= std::prev(it)->last;
}

// The bytes and columns of the character at `p` (at most `left` bytes remain).
void next_char(const unsigned char* p, int64_t left, int64_t& bytes, int32_t& columns) {
  // Every early return below leaves these values, so a bad byte counts as one byte and one column.
  // The caller must have at least one byte left.
  bytes = 1;
  columns = 1;
  unsigned char b = p[0];
  // The number of continuation bytes the lead byte calls for: 0xE4 gives 2, 0xC3 gives 1. ASCII,
  // stray continuation bytes, 0xC0, 0xC1 and bytes above 0xF4 give 0.
  int need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? (b < 0xF0 ? 2 : 0) : b >= 0xC2 ? 1 : 0;
  // A sequence cut off by the end of the text must not be read further: a lead that needs 2 more
  // bytes with only 2 left in all, itself included, counts alone.
  if (need == 0 || need >= left) return;
  // The mask keeps the lead's payload bits: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes. E4
  // B8 AD starts with 4, becomes 0x138 and ends as 0x4E2D.
  uint32_t c = b & (0x3F >> need);
  for (int i = 1; i <= need; ++i) {
    // Only the lead is consumed here, so the next call looks at the following byte afresh and a
    // valid character after a broken one is not lost.
    if ((p[i] & 0xC0) != 0x80) return;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  if ((need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return;
  bytes = need + 1;
  columns = is_wide(c) ? 2 : 1;
}

// next_char consumes at least one byte and never more than remain, so the loop ends exactly at the
// end. "A" followed by U+4E2D is 4 bytes and 3 columns.
int64_t columns_of(const unsigned char* p, int64_t bytes) {
  int64_t total = 0;
  for (int64_t at = 0; at < bytes;) {
    int64_t n;
    int32_t w;
    next_char(p + at, bytes - at, n, w);
    at += n;
    total += w;
  }
  return total;
}

// A table of pointers that modules reach by byte offset; the slots nls_open_text does not fill
// stay null.
struct TextObject {
  void* slots[kTextObjectSize / sizeof(void*)];
};

void text_release(void* object) { delete static_cast<TextObject*>(object); }

// A null text is accepted when its length is 0. Bad arguments leave the width unwritten, and a
// total too large for 32 bits is capped.
int32_t text_width(void* object, const char* text, int64_t bytes, int32_t* width, int64_t, int64_t) {
  if (!object || !width || (bytes > 0 && !text) || bytes < 0) return static_cast<int32_t>(kStatusNullPointer);
  const int64_t total = columns_of(reinterpret_cast<const unsigned char*>(text), bytes);
  *width = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  return 0;
}

// Gives the bytes of the longest start of the text that fits the width. For "A", U+4E2D, "B" and
// width 3 it keeps 4 bytes; for width 2 only 1, since the wide character would end at column 3.
int32_t text_cut(void* object, const char* text, int64_t bytes, int32_t width, int64_t* kept) {
  if (!object || !kept || (bytes > 0 && !text) || bytes < 0) return static_cast<int32_t>(kStatusNullPointer);
  auto* p = reinterpret_cast<const unsigned char*>(text);
  int64_t at = 0, used = 0;
  while (at < bytes) {
    int64_t n;
    int32_t w;
    next_char(p + at, bytes - at, n, w);
    // Stops at the first character that does not fit, even if a narrower one follows. A width of
    // zero or less keeps nothing, as each character takes at least one column.
    if (used + w > width) break;
    used += w;
    at += n;
  }
  *kept = at;
  return 0;
}

}  // namespace

size_t display_columns(const std::string& text) {
  return static_cast<size_t>(
      columns_of(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int64_t>(text.size())));
}

// Like text_cut, but limited by bytes: "A" followed by U+4E2D gives 1 for a limit of 3 and 4 for a
// limit of 4, so a character is never split.
size_t whole_chars_within(const std::string& text, size_t max_bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto bytes = static_cast<int64_t>(text.size());
  int64_t at = 0;
  while (at < bytes) {
    int64_t n;
    int32_t w;
    next_char(p + at, bytes - at, n, w);
    if (static_cast<size_t>(at + n) > max_bytes) break;
    at += n;
  }
  return static_cast<size_t>(at);
}

// Slot +0x200 of the NLS object: every encoding the stand-in knows is UTF-8.
int32_t nls_open_text(void*, int32_t, int64_t, void** out) {
  if (!out) return static_cast<int32_t>(kStatusNullPointer);
  // The caller owns the object and gives it back through its release slot, which deletes it.
  auto* t = new TextObject();
  std::memset(t, 0, sizeof *t);
  // The slot constants are byte offsets, so dividing by the pointer size gives the array index.
  t->slots[kTextReleaseSlot / sizeof(void*)] = reinterpret_cast<void*>(&text_release);
  t->slots[kTextCutSlot / sizeof(void*)] = reinterpret_cast<void*>(&text_cut);
  t->slots[kTextWidthSlot / sizeof(void*)] = reinterpret_cast<void*>(&text_width);
  *out = t;
  return 0;
}

}  // namespace zyl::host
