#include "fpx.h"

#include "binding.h"
#include "host_api.h"

namespace zyl {

namespace {
thread_local uint32_t t_control_word = kFpxAllMasked;
}

void fpx_raise(uint32_t code) {
  if (!zyl_current_task) return;
  host_raise_exception(code, 0, 0, nullptr);
}

uint32_t fpx_control_word() { return t_control_word; }
void fpx_set_control_word(uint32_t word) { t_control_word = word; }

}  // namespace zyl
