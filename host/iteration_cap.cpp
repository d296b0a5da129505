/*
 * Reads the cap from the host as a 64-bit number and checks its range before narrowing, so a
 * missing, non-positive or over-2147483647 value becomes 0, which means no cap.
 */
#include "host/iteration_cap.h"

#include "host/abi/objects.h"
#include "host/binding.h"

namespace zyl {

int32_t iteration_cap() {
  HostEnvironment* env = current_environment();
  if (!env || !env->name_value_get) return 0;
  int64_t n = 0;
  int64_t size = sizeof n;
  if (env->name_value_get(env, u"OSENV.ZYL_MAX_ITERATIONS", 24, kNvInt64, &n, &size) != 0) return 0;
  return n > 0 && n <= 2147483647 ? static_cast<int32_t>(n) : 0;
}

}  // namespace zyl
