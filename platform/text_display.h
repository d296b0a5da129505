// How bytes from programs and data files are shown in messages: valid UTF-8 as its characters,
// anything else as \xNN escapes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zyl::host {

// Bytes of the UTF-8 sequence that starts s (1 for ASCII), or 0 when it is not valid UTF-8: no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence_length(std::string_view s);
// Byte offset of the first byte that breaks UTF-8 in s, or npos.
size_t first_invalid_utf8(std::string_view s);

// The text shown for a byte sequence in messages: printable ASCII and valid UTF-8 characters as they
// are, control characters and bytes that are not UTF-8 as \xNN; cut to `limit` characters with "..."
// when longer.
std::string printable(std::string_view text, size_t limit = 40);

}  // namespace zyl::host
