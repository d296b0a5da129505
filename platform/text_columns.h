// Display widths of UTF-8 texts and cuts at whole characters (the NLS text object's rules: wide and
// fullwidth East Asian characters take two columns).
#pragma once
#include <cstddef>
#include <string>

namespace zyl::host {

// The columns that text takes on a terminal.
size_t display_columns(const std::string& text);
// The longest prefix of text, in bytes, that fits in max_bytes without splitting a character.
size_t whole_chars_within(const std::string& text, size_t max_bytes);

}  // namespace zyl::host
