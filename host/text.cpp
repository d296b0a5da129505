// Byte texts: blank-padded fields, comparison, search and conversion.
#include "text.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "abi/types.h"
#include "binding.h"
#include "host_api.h"

namespace zyl {
namespace {

// The blank is the neutral byte here: it pads fields, is trimmed from their ends, and stands in
// for what a shorter text lacks in a comparison.
constexpr char kBlank = ' ';

// Room for text in a field: a negative width keeps one byte for the NUL.
inline int64_t field_room(int64_t width) { return width >= 0 ? width : -width - 1; }

// Ends a field after `used` bytes: a NUL for a negative width, blanks otherwise.
void close_field(char* field, int64_t width, int64_t used) {
  // Callers keep `used` within field_room, so the NUL stays inside the field: width -8 gives room
  // 7 and a NUL at index 7 at the latest. Width 0 writes nothing.
  if (width < 0)
    field[used] = '\0';
  else if (used < width)
    std::memset(field + used, kBlank, static_cast<size_t>(width - used));
}

// The part of the longer text past the common prefix must be blanks. Returns the signed 1-based
// position of its first non-blank, or 0. `first_longer` tells whose excess it is.
int64_t compare_excess(const unsigned char* excess, int64_t from, int64_t to, bool first_longer) {
  for (int64_t i = from; i < to; ++i) {
    if (excess[i] == kBlank) continue;
    // The shorter text counts as continued with blanks, so a byte below the blank makes the longer
    // text the smaller one. "AB" followed by a tab against "AB" gives -3, while "ABC" against "AB"
    // gives 3.
    bool first_smaller = first_longer ? excess[i] < kBlank : excess[i] > kBlank;
    return first_smaller ? -(i + 1) : i + 1;
  }
  return 0;
}

template <typename Map>
int64_t compare_blank_padded(const char* text, int64_t length, const char* other, int64_t other_length,
                             Map map) {
  // A NULL text or a negative length becomes an empty text, which equals any text made of blanks
  // only. The pointer is then not read.
  if (!text || length < 0) length = 0;
  if (!other || other_length < 0) other_length = 0;
  auto* a = reinterpret_cast<const unsigned char*>(text);
  auto* b = reinterpret_cast<const unsigned char*>(other);
  int64_t common = std::min(length, other_length);
  for (int64_t i = 0; i < common; ++i) {
    // Both sides are mapped before they are compared, and as unsigned values, so bytes above 127
    // sort after ASCII whatever the signedness of char.
    unsigned x = map(a[i]), y = map(b[i]);
    if (x != y) return x < y ? -(i + 1) : i + 1;
  }
  if (length > other_length) return compare_excess(a, common, length, true);
  if (other_length > length) return compare_excess(b, common, other_length, false);
  return 0;
}

// Each pointer is tested before the next is followed, so a missing task, NLS object or service
// means no collation and sends txt_compare_nocase to its byte comparison.
bool session_collates(const HostTask* task) {
  return task && task->nls && task->nls->services && task->nls->collating;
}

}  // namespace

int64_t txt_trimmed_len(const char* text, int64_t length) {
  if (!text) return 0;
  while (length > 0 && text[length - 1] == kBlank) --length;
  // A negative length skips the loop and is reported as 0.
  return length > 0 ? length : 0;
}

int32_t txt_join(char* buffer, int32_t width, int32_t separator, int32_t count, ...) {
  if (!buffer) return 0;
  int64_t room = field_room(width);
  int64_t used = 0;
  va_list args;
  va_start(args, count);
  // The loop ends once the field is full and leaves later arguments unread, which va_end permits.
  for (int32_t i = 0; i < count && used < room; ++i) {
    const char* piece = va_arg(args, const char*);
    // The arguments must be exactly a char pointer and then an int for each piece; a 64-bit length
    // passed here would be undefined behaviour.
    int32_t piece_length = va_arg(args, int32_t);
    if (!piece || piece_length < 0) piece_length = 0;
    int64_t n = std::min<int64_t>(piece_length, room - used);
    if (n > 0) std::memmove(buffer + used, piece, static_cast<size_t>(n));
    used += n;
    // A separator needs a following piece and a free byte, and an empty piece still gets one. With
    // room 3, "ab" and "cd" joined by a comma give "ab," and 3 is returned, because the separator
    // took the last byte.
    if (separator >= 0 && i + 1 < count && used < room) buffer[used++] = static_cast<char>(separator);
  }
  va_end(args);
  close_field(buffer, width, used);
  return static_cast<int32_t>(used);
}

void txt_justify(char* text, int32_t width, int32_t mode, int32_t* text_length, int32_t* offset) {
  int32_t start = 0, end = 0;
  if (text && width > 0) {
    end = width;
    while (end > 0 && text[end - 1] == kBlank) --end;
    while (start < end && text[start] == kBlank) ++start;
  }
  int32_t n = end - start;
  // A NULL text, a width below 1 and an all-blank field all end here with the field untouched.
  if (n == 0) {
    if (text_length) *text_length = 0;
    if (offset) *offset = 0;
    return;
  }
  int32_t target = start;
  switch (mode) {
    case 'L': case 'l': target = 0; break;
    // Integer division rounds down: 3 bytes in a field of 8 start at offset 2, leaving 3 blanks on
    // the right.
    case 'C': case 'c': target = (width - n) / 2; break;
    case 'R': case 'r': target = width - n; break;
    default: break;
  }
  if (target != start) {
    // The text moves before the blanks are written, because its old and new places may overlap and
    // blanking first could destroy it. The two fills then cover everything outside the text's new
    // place.
    std::memmove(text + target, text + start, static_cast<size_t>(n));
    std::memset(text, kBlank, static_cast<size_t>(target));
    std::memset(text + target + n, kBlank, static_cast<size_t>(width - target - n));
  }
  if (text_length) *text_length = n;
  if (offset) *offset = target;
}

int32_t txt_pad_copy(const char* source, int32_t length, char* field, int32_t width) {
  if (!field) return 0;
  int64_t n = 0;
  // Longer text is cut without an error; only a result below `length` shows it. Length 10 into
  // width -8 copies 7 bytes and returns 7.
  if (source && length > 0) n = std::min<int64_t>(length, field_room(width));
  if (n > 0) std::memmove(field, source, static_cast<size_t>(n));
  close_field(field, width, n);
  return static_cast<int32_t>(n);
}

int32_t txt_compare_nocase(const char* text, int32_t length, const char* other, int32_t other_length,
                           int64_t extra) {
  HostTask* task = current_task();
  // The service's result is returned unchanged, and `extra` matters on this path alone.
  if (session_collates(task)) return host_collate_compare(text, length, other, other_length, extra);
  // Without a task or a table, the second mapping below changes only the ASCII letters a to z and
  // leaves other bytes as they are.
  const uint8_t* table = task ? task->upcase_table : nullptr;
  int64_t r = table ? compare_blank_padded(text, length, other, other_length,
                                           [table](unsigned char c) { return table[c]; })
                    : compare_blank_padded(text, length, other, other_length, [](unsigned char c) {
                        return c >= 'a' && c <= 'z' ? c - 32u : c;
                      });
  return static_cast<int32_t>(r);
}

int64_t txt_compare_padded(const char* text, int64_t length, const char* other, int64_t other_length) {
  return compare_blank_padded(text, length, other, other_length, [](unsigned char c) { return c; });
}

int32_t txt_int_to_text(int32_t value, char* buffer) {
  // Ten digits are enough, as the largest magnitude is 2147483648.
  char digits[10];
  int n = 0;
  // Negating in unsigned arithmetic keeps the smallest int32_t defined, where negating the signed
  // value would overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs at least once so that 0 gives "0". Digits come out lowest first, so -120
  // collects 0, 2, 1 and is written back in reverse after the sign.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int32_t length = 0;
  if (value < 0) buffer[length++] = '-';
  while (n) buffer[length++] = digits[--n];
  return length;
}

int32_t txt_find_byte(const char* text, int32_t length, char byte) {
  if (!text || length <= 0) return -1;
  const void* hit = std::memchr(text, static_cast<unsigned char>(byte), static_cast<size_t>(length));
  return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - text) : -1;
}

int64_t txt_span(const char* text, int64_t length, const char* set, int64_t set_length) {
  if (!text || length <= 0) return -1;
  // With an empty set the very first byte is already outside it.
  if (!set || set_length <= 0) return 0;
  bool in_set[256] = {};
  // The cast keeps bytes above 127 from becoming negative indexes. The table makes each text byte
  // a single test, however large the set.
  for (int64_t i = 0; i < set_length; ++i) in_set[static_cast<unsigned char>(set[i])] = true;
  for (int64_t i = 0; i < length; ++i)
    if (!in_set[static_cast<unsigned char>(text[i])]) return i;
  return -1;
}

int32_t txt_all_equal(char byte, const char* text, int32_t length) {
  if (!text) return 1;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] != byte) return 0;
  return 1;
}

int32_t txt_find(const char* text, int32_t length, const char* pattern, int32_t pattern_length) {
  // The pattern is checked before the text, so an empty pattern is found at 0 even in a NULL text.
  if (!pattern) return 0;
  int64_t m = pattern_length < 0 ? static_cast<int64_t>(std::strlen(pattern)) : pattern_length;
  if (m == 0) return 0;
  if (!text || length <= 0 || m > length) return -1;
  const char* end = text + length;
  const char* hit = std::search(text, end, pattern, pattern + m);
  // The pattern has at least one byte here, so a real hit starts before `end`, and `end` can only
  // mean absent.
  return hit == end ? -1 : static_cast<int32_t>(hit - text);
}

int64_t txt_strlen(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

int32_t util_any_nan(const double* values, int64_t count) {
  // Only a NaN differs from itself, so this must not be built with options that let the compiler
  // assume there are no NaNs.
  for (int64_t i = 0; i < count; ++i)
    if (values[i] != values[i]) return 1;
  return 0;
}

int32_t util_any_missing(const double* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (is_missing(values[i])) return 1;
  return 0;
}

int32_t util_max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace zyl
