// The host's message formatter: printf-like directives plus the forms the modules use.
//   %1z %2z %3z   "ERROR: ", "WARNING: ", "NOTE: "
//   %#Nc          positional: the N-th argument with conversion c (flags such as ',' may follow N)
//   %*s %*v       counted text: an int length, then the text; trailing blanks are dropped
//   %S %ls        UTF-16 text (%.*S counted); %hs 8-bit text
//   %n            a line break
//   %,d           thousands separators
#pragma once
#include <cstdarg>
#include <string>

namespace zyl::host {

std::string format_message(const char* format, va_list args);
std::string format_message_v(const char* format, ...);

std::string utf16_to_utf8(const char16_t* text, long length);
std::u16string utf8_to_utf16(const std::string& text);

}  // namespace zyl::host
