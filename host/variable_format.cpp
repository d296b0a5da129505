/*
 * Builds a variable's format text from the host's description and settles its display width,
 * leaving both in the descriptor for the levelization.
 */
#include "host/variable_format.h"

#include <cstdio>

namespace zyl {

void describe_level_format(VariableDescriptor* d, const HostVariableDescriptor* info, char* text, size_t size,
                           int32_t truncate, bool numeric) {
  if (d->has_format && text) {
    int w = info->format_width, p = info->format_decimals;
    int n = info->format_name_length > 0 && info->format_name ? info->format_name_length : 0;
    const char* f = info->format_name ? info->format_name : "";
    // A zero width or zero decimals is left out: 8 and 0 give "NAME8.", 0 and 2 give "NAME.2".
    if (w && p)
      std::snprintf(text, size, "%.*s%d.%d", n, f, w, p);
    else if (w)
      std::snprintf(text, size, "%.*s%d.", n, f, w);
    else if (p)
      std::snprintf(text, size, "%.*s.%d", n, f, p);
    else
      std::snprintf(text, size, "%.*s.", n, f);
    d->format_name_length = n < 32 ? n : 32;
    if (d->format_name_length > 0) {
      // The descriptor keeps the caller's pointer, so the buffer must outlive it. A format without
      // a name leaves these three fields as they were.
      d->format_text = text;
      d->format_width = static_cast<int16_t>(w);
      d->format_decimals = static_cast<int16_t>(p);
    }
  }
  d->display_width = truncate == 0   ? 16
                     : truncate > 0  ? truncate
                     : d->has_format ? info->formatted_width
                     : !numeric      ? info->display_length
                                     : 12;
}

}  // namespace zyl
