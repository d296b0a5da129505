// Lines of the DEBUG= dumps: a short prefix ("DSG", "PAR") and the text, in the log.
#pragma once
#include <cstdint>

namespace zyl {

// The text as one line behind "PREFIX: ".
void debug_text(const char* prefix, const char* text, int32_t length);
// A formatted line of at most 511 characters behind "PREFIX: ".
void debug_line(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zyl
