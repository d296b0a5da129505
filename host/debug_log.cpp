/*
 * Writes a dump line as prefix, text and line end; debug_line formats into a fixed buffer and
 * passes it to debug_text.
 */
#include "host/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_api.h"

namespace zyl {

void debug_text(const char* prefix, const char* text, int32_t length) {
  char head[16];
  int n = std::snprintf(head, sizeof head, "%s: ", prefix);
  host_log_text(0, head, n < static_cast<int>(sizeof head) ? n : static_cast<int>(sizeof head) - 1, 0);
  host_log_text(0, text, length, 0);
  host_log_end_line(0);
}

void debug_line(const char* prefix, const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the full length wanted: for 600 characters the buffer holds 511, so the
  // length is capped there.
  debug_text(prefix, buffer, n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1);
}

}  // namespace zyl
