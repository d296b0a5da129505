/*
 * Passes a message to the environment's log only if there is a log, the level reaches the
 * threshold setting and the limit setting for its kind is not negative.
 */
#include "rng/rng_messages.h"

#include <cstdarg>

#include "host/host_objects.h"
#include "rng/name_values.h"

namespace zyl {

int32_t rng_msg_issue(int32_t level, uint32_t code, ...) {
  HostLog* log = env_log();
  if (!log) return 0;
  // Only levels below kRngNote can be regraded by this setting, and the new level is the one
  // compared with the threshold.
  if (level < 2)
    level = vxnrlook(u"OSENV.ZYL_RNG_SEVERITY", 0, level, u"ERROR", 4, u"ERRORS", 4, u"WARN", 3, u"WARNING", 3,
                     u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2, u"INFO", 1, u"ALL", 0,
                     static_cast<const char16_t*>(nullptr));
  int32_t threshold = vxnrlook(u"OSENV.ZYL_RNG_MESSAGES", 0, 4, u"NO", 9, u"NONE", 9, u"ERROR", 4, u"ERRORS", 4,
                               u"WARN", 3, u"WARNING", 3, u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2,
                               u"INFO", 1, u"ALL", 0, static_cast<const char16_t*>(nullptr));
  if (level < threshold) return 0;
  int32_t left;
  if (level <= 2) {
    left = vxnrlimit(u"OSENV.ZYL_RNG_NOTE_LIMIT", 0, 100);
    // Information that got this far is logged as a note.
    level = 2;
  } else {
    left = vxnrlimit(u"OSENV.ZYL_RNG_ERROR_LIMIT", 0, 100);
  }
  if (left < 0) return 0;
  va_list args;
  va_start(args, code);
  int32_t rc = hlog_vreport(log, level, static_cast<int32_t>(code), args);
  va_end(args);
  if (rc) hlog_report(log, 4, rc);
  return rc;
}

}  // namespace zyl
