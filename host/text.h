// Text and small numeric utilities shared by the procedure modules.
//
// Byte texts are counted (pointer and length, trailing blanks are padding) or live in fixed fields:
// a field of width w >= 0 is filled with blanks, a negative width w holds a NUL-terminated text of at
// most -w - 1 bytes. UTF-16 texts are counted in units. None of these routines allocates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/abi/text_service.h"

namespace zyl {

// Length without trailing blanks; 0 for a NULL text.
int64_t txt_trimmed_len(const char* text, int64_t length);

// Joins `count` pieces, each passed as (const char* text, int length), into the field, with the
// separator byte between two pieces while room is left (a negative separator: none). Pieces are cut
// to the room left. Afterwards a negative width writes a NUL, a positive one pads with blanks.
// Returns the bytes of text and separators written (not the padding).
[[nodiscard]] int32_t txt_join(char* buffer, int32_t width, int32_t separator, int32_t count, ...);

// Moves the text inside its blank-padded field: 'L'/'l' to the start, 'C'/'c' to the centre (the odd
// blank goes to the right), 'R'/'r' to the end; other modes move nothing. Reports the text's length
// without surrounding blanks and the offset where it starts (0 and 0 for a blank field). Either
// output pointer may be NULL.
void txt_justify(char* text, int32_t width, int32_t mode, int32_t* text_length, int32_t* offset);

// Copies min(length, room) bytes into the field (overlap allowed), then a NUL or blanks.
// A NULL source gives an empty field. Returns the bytes copied.
int32_t txt_pad_copy(const char* source, int32_t length, char* field, int32_t width);

// Compares two blank-padded texts without regard to case: 0 when equal, else the 1-based position of
// the first difference, negative when the first text is the smaller. Uses the session's collating
// service when it has one, its upper-case table otherwise.
[[nodiscard]] int32_t txt_compare_nocase(const char* text, int32_t length, const char* other, int32_t other_length,
                           int64_t extra);

// As txt_compare_nocase but byte for byte (unsigned) and without a collating service.
int64_t txt_compare_padded(const char* text, int64_t length, const char* other, int64_t other_length);

// Decimal text of the value, no NUL; returns its length (at most 11).
[[nodiscard]] int32_t txt_int_to_text(int32_t value, char* buffer);

// Replaces every old byte by the new one. A 256-bit build runs when the host allows wide vectors and
// the processor has AVX2.
void txt_replace_byte(char* buffer, int32_t length, char new_byte, char old_byte);
// Whether txt_replace_byte currently takes its 256-bit build.
[[nodiscard]] bool txt_replace_byte_is_wide();

// First position of the byte, -1 when absent.
[[nodiscard]] int32_t txt_find_byte(const char* text, int32_t length, char byte);
// First position of a byte not in the set; -1 for an empty text or when every byte is in the set.
int64_t txt_span(const char* text, int64_t length, const char* set, int64_t set_length);
// 1 when every byte equals the given one (also for an empty text).
[[nodiscard]] int32_t txt_all_equal(char byte, const char* text, int32_t length);
// First position of the pattern: 0 for an empty or NULL pattern, -1 when absent or the text is empty.
// A negative pattern length means a NUL-terminated pattern.
[[nodiscard]] int32_t txt_find(const char* text, int32_t length, const char* pattern, int32_t pattern_length);

int64_t txt_strlen(const char* text);
int64_t txt_wcslen(const char16_t* text);
// -1, 0 or 1 over `count` units compared as unsigned values.
[[nodiscard]] int32_t txt_wcs_compare(const char16_t* text, const char16_t* other, int64_t count);

[[nodiscard]] int32_t util_any_nan(const double* values, int64_t count);
[[nodiscard]] int32_t util_any_missing(const double* values, int64_t count);
[[nodiscard]] int32_t util_max(int32_t a, int32_t b);

// Formats UTF-16 text with the host's message formatter of the current environment, or of the
// environment reached through the message context. Returns the formatter's status.
int32_t env_wformat(void* context, const char16_t* format, int64_t format_length, char16_t* buffer,
                    int64_t capacity, int64_t* length, ...);

int64_t wstr_trimmed_len(const char16_t* text, int64_t count);
// A NUL-terminated UTF-16 text as UTF-8 (surrogate pairs joined); empty for null.
std::string wstr_to_utf8(const char16_t* text);
// Upper-cases in place: units above 127 through the session's NLS object when there is one.
void wstr_upcase(char16_t* text, int64_t count);
// Equal counts and equal units after upper-casing both through the module's own tables.
[[nodiscard]] bool wstr_equal_nocase(const char16_t* text, int32_t count, const char16_t* other, int32_t other_count);

// The module's own simple upper-case mapping of one UTF-16 unit.
char16_t wstr_upcase_unit(char16_t unit);


// Generated from UnicodeData.txt at build time (tools/gen_upcase.py).
namespace upcase_tables {
inline constexpr int kBlockShift = 7;
inline constexpr int8_t kInPairList = -128;
extern const int16_t kBlockOffset[512];   // -1: nothing in the block changes
extern const int8_t kDelta[];              // 128 deltas per stored block
extern const char16_t kPairs[][2];         // ascending units, ended by {0, 0}
}  // namespace upcase_tables

}  // namespace zyl
