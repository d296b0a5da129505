/*
 * Allocates one routine table per vector, then lets the areas overwrite their slots through the
 * array that directory() returns. The rows are null until directory_init() has run, so it must
 * come before an install or a lookup.
 */
#include "platform/directory.h"

#include <cstdlib>
#include <vector>

#include "platform/host_state.h"

extern "C" [[noreturn]] void zyl_host_unavailable(uint32_t vector_and_routine) {
  zyl::host::routine_unavailable(vector_and_routine);
}

namespace zyl::host {

namespace {
HostRoutine* g_directory[kHostVectorCount];
bool g_ready = false;
}  // namespace

void directory_init() {
  if (g_ready) return;
  for (auto& table : g_directory) {
    table = new HostRoutine[kHostRoutinesPerVector];
    for (int n = 0; n < kHostRoutinesPerVector; ++n) table[n] = &zyl_host_unavailable_trampoline;
  }
  // Set before the installers, which need only the filled tables; a repeated call returns early
  // and keeps the installed routines.
  g_ready = true;
  install_kernel_routines();
  install_log_routines();
  install_step_routines();
  install_data_routines();
  install_output_routines();
  install_string_routines();
  install_rdv_routines();
  install_bridge_routines();
  install_parser_routines();
  install_choice_routines();
  install_sweep_routines();
}

HostRoutine** directory() { return g_directory; }

uint8_t* new_used_flags() { return static_cast<uint8_t*>(std::calloc(kHostVectorCount, 1)); }

}  // namespace zyl::host
