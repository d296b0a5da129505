// Typed reads of a statement's option slots, as both procedures' PROC-option readers use them.
#pragma once
#include <cstdint>

#include <algorithm>

#include "host/abi/grammar.h"
#include "host/abi/objects.h"
#include "host/binding.h"

namespace zyl {

struct OptionReader {
  StatementRecord* proc;

  const OptionSlot& slot(int s) const { return proc->slot(s); }
  [[nodiscard]] bool flag(int f) const { return proc->flag(f); }
  [[nodiscard]] bool given(int s) const { return slot(s).given != 0; }
  double value(int s, double fallback) const { return given(s) ? slot(s).value() : fallback; }
  [[nodiscard]] int32_t count(int s) const { return given(s) ? slot(s).count : 0; }
  // The last element of a code or number list, or the fallback when the list is empty.
  [[nodiscard]] int32_t last_code(int s, int32_t fallback) const {
    int32_t n = count(s);
    return n > 0 ? slot(s).ints()[n - 1] : fallback;
  }
  double last_number(int s, double fallback) const {
    int32_t n = count(s);
    return n > 0 ? slot(s).doubles()[n - 1] : fallback;
  }
};

// The most threads NTHREADS= may ask for, in both procedures: beyond it every parallel pass only
// pays for starting threads that find no work.
inline constexpr int32_t kMaxThreads = 20;

// The host's processor count (host.cpucount), at most kMaxThreads; 1 when it cannot be read.
inline int32_t host_thread_count() {
  HostEnvironment* env = current_environment();
  int64_t n = 0;
  int64_t size = sizeof n;
  if (!env || env->name_value_get(env, u"host.cpucount", 13, kNvInt64, &n, &size) != 0 || n < 1) return 1;
  return static_cast<int32_t>(std::min<int64_t>(n, kMaxThreads));
}

}  // namespace zyl
