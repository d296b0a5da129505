/*
 * Checks UTF-8 one sequence at a time and turns bytes of unknown encoding into message text. The
 * sequence check is the one judge of validity: the scan and the escaping step forward by the
 * length it returns and take 0 as a bad byte.
 */
#include "platform/text_display.h"

#include <cstdio>

namespace zyl::host {

size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A sequence cut off by the end of s is invalid too, which keeps the reads of p[1] below in
  // bounds.
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // The lead byte alone does not rule these out: E0 9F BF is an overlong U+07FF, ED A0 80 the
  // surrogate U+D800.
  if (c == 0xE0 && p[1] < 0xA0) return 0;
  if (c == 0xED && p[1] > 0x9F) return 0;
  if (c == 0xF0 && p[1] < 0x90) return 0;
  if (c == 0xF4 && p[1] > 0x8F) return 0;
  return n;
}

size_t first_invalid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string printable(std::string_view text, size_t limit) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < text.size();) {
    if (shown >= limit) {
      out += "...";
      break;
    }
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c >= 0x80 ? utf8_sequence_length(text.substr(i)) : 1;
    // C1 controls (U+0080-U+009F) are escaped like the C0 ones.
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((c >= 0x20 && c < 0x7F) || (n > 1 && !c1)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      // One byte is consumed, so C2 85 comes out as \xC2 and then, as a stray continuation byte,
      // \x85.
      ++i;
    }
    ++shown;
  }
  return out;
}

}  // namespace zyl::host
