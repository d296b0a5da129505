/*
 * Keeps each thread's last raised code, raise count and logical control word in thread-local
 * variables, and passes a raise on to the host only when a task is bound.
 */
#include "fpx.h"

#include "binding.h"
#include "host_api.h"

namespace zyl {

namespace {
thread_local uint32_t t_control_word = kFpxAllMasked;
thread_local uint32_t t_last_code = 0;
thread_local uint64_t t_raise_count = 0;
}  // namespace

uint32_t fpx_last_code() { return t_last_code; }
uint64_t fpx_raise_count() { return t_raise_count; }

void fpx_raise(uint32_t code) {
  // Recorded before the host call, because a host that does not continue never returns here.
  t_last_code = code;
  ++t_raise_count;
  if (!zyl_current_task) return;
  host_raise_exception(code, 0, 0, nullptr);
}

uint32_t fpx_control_word() { return t_control_word; }
void fpx_set_control_word(uint32_t word) { t_control_word = word; }

}  // namespace zyl
