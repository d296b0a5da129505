// Typed reads of a statement's option slots, as both procedures' PROC-option readers use them.
#pragma once
#include <cstdint>

#include "host/abi/grammar.h"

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

}  // namespace zyl
