/*
 * Expands printf-like messages and converts text between UTF-16 and UTF-8. Formatting takes three
 * passes: parse splits the format into literal and directive pieces, format_message then numbers
 * every argument and reads the va_list once in that order, and last it renders each piece from the
 * stored values. The middle pass exists because positional directives may name arguments out of
 * order, while a va_list can only be walked forwards with the right type at each step.
 */
#include "platform/formatter.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zyl::host {

namespace {

// None marks both a conversion the formatter does not know and an argument number that no
// directive claims.
enum class ArgType { None, Int, Long, LongLong, Double, Pointer };

struct Directive {
  std::string flags;
  int width = -1;       // -2: taken from an argument
  int precision = -1;   // -2: taken from an argument
  std::string length;   // h, hh, l, ll, z, j, t
  char conv = 0;
  int position = 0;     // 1-based positional argument, 0 for sequential
  // Filled in by format_message, not by parse. Numbers start at 1, so 0 means the directive takes
  // no such argument.
  int width_arg = 0, precision_arg = 0, value_arg = 0;
};

struct Piece {
  std::string literal;
  bool is_directive = false;
  Directive d;
};

// Picks the type to read with va_arg. h and hh need no case of their own, since varargs promote
// short and char to int.
ArgType value_type(const Directive& d) {
  switch (d.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
      if (d.length == "l") return ArgType::Long;
      if (d.length == "ll" || d.length == "j" || d.length == "z" || d.length == "t") return ArgType::LongLong;
      return ArgType::Int;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return ArgType::Double;
    case 's': case 'S': case 'v': case 'p': case 'b':
      return ArgType::Pointer;
    default:
      return ArgType::None;
  }
}

std::vector<Piece> parse(const char* f) {
  std::vector<Piece> out;
  std::string lit;
  // Literal text gathers in lit until a directive is accepted, so plain text, %%, %n and the
  // severity prefixes between two directives end up in one piece.
  auto flush = [&] {
    if (!lit.empty()) {
      Piece p;
      p.literal = lit;
      out.push_back(p);
      lit.clear();
    }
  };
  for (const char* p = f; *p;) {
    if (*p != '%') {
      lit += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      lit += '%';
      ++p;
      continue;
    }
    // Has to be tested before the width is parsed, or "%1z" would be taken as width 1 with length
    // modifier z.
    if (*p >= '1' && *p <= '3' && p[1] == 'z') {
      static const char* kinds[] = {"ERROR: ", "WARNING: ", "NOTE: "};
      lit += kinds[*p - '1'];
      p += 2;
      continue;
    }
    if (*p == 'n') {
      lit += '\n';
      ++p;
      continue;
    }
    Directive d;
    if (*p == '#' && p[1] >= '1' && p[1] <= '9') {
      ++p;
      while (*p >= '0' && *p <= '9') d.position = d.position * 10 + (*p++ - '0');
    }
    while (*p && std::strchr("-+ #0,'", *p)) d.flags += *p++;
    if (*p == '*') {
      d.width = -2;
      ++p;
      // "*#3": the length's own argument number, which is the one before the value's.
      if (*p == '#' && p[1] >= '1' && p[1] <= '9') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
      }
    } else if (*p >= '0' && *p <= '9') {
      d.width = 0;
      while (*p >= '0' && *p <= '9') d.width = d.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        d.precision = -2;
        ++p;
      } else {
        d.precision = 0;
        while (*p >= '0' && *p <= '9') d.precision = d.precision * 10 + (*p++ - '0');
      }
    }
    while (*p && std::strchr("hlLzjtq", *p)) d.length += *p++;
    // The format ended inside a directive: its raw text, from the '%' on, is printed as it stands.
    if (!*p) {
      lit.append(start);
      break;
    }
    d.conv = *p++;
    // An unknown conversion is printed literally and claims no argument, so the numbering of later
    // directives does not shift.
    if (value_type(d) == ArgType::None) {
      lit.append(start, p);
      continue;
    }
    flush();
    Piece piece;
    piece.is_directive = true;
    piece.d = d;
    out.push_back(piece);
  }
  flush();
  return out;
}

struct ArgValue {
  ArgType type = ArgType::None;
  long long i = 0;
  double x = 0;
  const void* ptr = nullptr;
};

// Puts a comma wherever a multiple of three digits is left. For "-1234567" the sign is set aside,
// commas follow the digits with 6 and 3 left, and the result is "-1,234,567".
std::string group_thousands(const std::string& digits) {
  std::string sign, body = digits;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    sign = body.substr(0, 1);
    body.erase(0, 1);
  }
  std::string out;
  int n = static_cast<int>(body.size());
  for (int i = 0; i < n; ++i) {
    out += body[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return sign + out;
}

// Widths count bytes, not characters, and longer text is never cut. The early return also keeps
// width - s.size() from wrapping around as an unsigned value.
std::string pad(const std::string& s, int width, bool left) {
  if (width <= 0 || static_cast<int>(s.size()) >= width) return s;
  std::string fill(width - s.size(), ' ');
  return left ? s + fill : fill + s;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// A negative length means the text runs up to its zero terminator; otherwise length counts UTF-16
// units. Null gives an empty string.
std::string utf16_to_utf8(const char16_t* text, long length) {
  std::string out;
  if (!text) return out;
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  for (long i = 0; i < length; ++i) {
    uint32_t c = text[i];
    // Joins a surrogate pair, looking ahead only within length. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and the extra ++i skips the second unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lead byte gives the number of continuation bytes to follow; a byte that cannot lead becomes
// U+FFFD.
std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b >> 5) == 6) { c = b & 0x1F; extra = 1; }
    else if ((b >> 4) == 14) { c = b & 0x0F; extra = 2; }
    else if ((b >> 3) == 30) { c = b & 0x07; extra = 3; }
    else { c = 0xFFFD; extra = 0; }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      // The break leaves i on the offending byte, which is then decoded as a new start: E2 41
      // yields U+FFFD followed by 'A'.
      if (i >= s.size() || (static_cast<unsigned char>(s[i]) >> 6) != 2) { c = 0xFFFD; break; }
      c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits into
    // D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string format_message(const char* format, va_list args) {
  if (!format) return {};
  std::vector<Piece> pieces = parse(format);
  // Give every directive its argument numbers, then read the arguments in that order.
  std::vector<ArgType> types(1);
  // Records the type of one argument number, growing the table as needed. If several directives
  // name the same number, the last one decides how it is read.
  auto claim = [&](int index, ArgType t) {
    if (static_cast<int>(types.size()) <= index) types.resize(index + 1);
    types[index] = t;
  };
  int next = 1;
  for (auto& p : pieces) {
    if (!p.is_directive) continue;
    Directive& d = p.d;
    // Width, precision and value take consecutive numbers in that order. Sequentially, "%*s %d"
    // uses 1 and 2, then 3; with a position, "%#2*d" takes its width from argument 2 and its value
    // from 3.
    if (d.width == -2) claim(d.width_arg = d.position ? d.position++ : next++, ArgType::Int);
    if (d.precision == -2) claim(d.precision_arg = d.position ? d.position++ : next++, ArgType::Int);
    d.value_arg = d.position ? d.position : next++;
    claim(d.value_arg, value_type(d));
  }
  std::vector<ArgValue> values(types.size());
  for (size_t i = 1; i < types.size(); ++i) {
    values[i].type = types[i];
    switch (types[i]) {
      case ArgType::Int: values[i].i = va_arg(args, int); break;
      case ArgType::Long: values[i].i = va_arg(args, long); break;
      case ArgType::LongLong: values[i].i = va_arg(args, long long); break;
      case ArgType::Double: values[i].x = va_arg(args, double); break;
      case ArgType::Pointer: values[i].ptr = va_arg(args, const void*); break;
      // An argument no directive names must still be consumed to reach those after it. It is read
      // as an int, so a format may only skip arguments of that type.
      case ArgType::None: values[i].i = va_arg(args, int); break;
    }
  }

  std::string out;
  for (const auto& p : pieces) {
    if (!p.is_directive) {
      out += p.literal;
      continue;
    }
    const Directive& d = p.d;
    int width = d.width == -2 ? static_cast<int>(values[d.width_arg].i) : d.width;
    int precision = d.precision == -2 ? static_cast<int>(values[d.precision_arg].i) : d.precision;
    bool left = d.flags.find('-') != std::string::npos;
    bool commas = d.flags.find(',') != std::string::npos || d.flags.find('\'') != std::string::npos;
    const ArgValue& v = values[d.value_arg];
    char buf[512];
    std::string spec = "%";
    // Commas are added later by group_thousands, and the width is applied by pad, so neither goes
    // into the snprintf spec.
    for (char c : d.flags) if (c != ',' && c != '\'' && c != '#') spec += c;
    switch (d.conv) {
      case 's': case 'v': case 'S': {
        std::string text;
        bool wide = d.conv == 'S' || d.length == "l";
        if (!v.ptr) {
          text = "";
        } else if (d.width == -2 && (d.conv == 's' || d.conv == 'v') && !wide) {
          // Counted text: the "width" is the text's length.
          text = trim_right(std::string(static_cast<const char*>(v.ptr), width > 0 ? width : 0));
          // The width has served as the length, so it must not pad the trimmed text as well.
          width = -1;
        } else if (wide) {
          text = utf16_to_utf8(static_cast<const char16_t*>(v.ptr), precision >= 0 ? precision : -1);
          // Here the precision counted UTF-16 units. Clearing it stops the byte-based cut below
          // from shortening the UTF-8 result, possibly in the middle of a character.
          precision = -1;
        } else {
          const char* s = static_cast<const char*>(v.ptr);
          // With a precision, strnlen reads no further than that many bytes, so the text then
          // needs no terminator.
          text = precision >= 0 ? std::string(s, strnlen(s, precision)) : std::string(s);
        }
        if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
        out += pad(text, width, left);
        break;
      }
      case 'b':
        // A blank-padded field of `width` bytes (a library name), shown without its blanks.
        if (v.ptr) out += trim_right(std::string(static_cast<const char*>(v.ptr), width > 0 ? width : 0));
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "%p", const_cast<void*>(v.ptr));
        out += pad(buf, width, left);
        break;
      case 'c':
        out += pad(std::string(1, static_cast<char>(v.i)), width, left);
        break;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        if (precision >= 0) spec += "." + std::to_string(precision);
        // Integers of every length were stored as long long, so the directive's own length
        // modifier is replaced by ll.
        spec += "ll";
        spec += d.conv;
        long long value = v.i;
        if (d.conv != 'd' && d.conv != 'i') {
          // An int of -1 was sign-extended when stored; narrowing it makes %x print ffffffff
          // instead of sixteen f's.
          if (v.type == ArgType::Int) value = static_cast<unsigned int>(value);
        }
        std::snprintf(buf, sizeof buf, spec.c_str(), value);
        std::string s = buf;
        if (commas && (d.conv == 'd' || d.conv == 'i' || d.conv == 'u')) s = group_thousands(s);
        out += pad(s, width, left);
        break;
      }
      default: {
        // "%.76f" asks for every digit the value needs: the shortest text that reads back the same.
        if (d.conv == 'f' && precision == 76) {
          auto r = std::to_chars(buf, buf + sizeof buf, v.x, std::chars_format::fixed);
          // to_chars writes no terminator, so the string is built from its end pointer. For 0.1
          // this gives "0.1", where snprintf would print 76 decimals. The longest doubles in fixed
          // form take under 400 characters, so buf is large enough.
          out += pad(std::string(buf, r.ptr), width, left);
          break;
        }
        if (precision >= 0) spec += "." + std::to_string(precision);
        spec += d.conv;
        std::snprintf(buf, sizeof buf, spec.c_str(), v.x);
        out += pad(buf, width, left);
        break;
      }
    }
  }
  return out;
}

std::string format_message_v(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = format_message(format, ap);
  va_end(ap);
  return s;
}

}  // namespace zyl::host
