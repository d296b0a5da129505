// The vector directory of host service routines that the modules' stubs jump through.
#pragma once
#include <cstdint>

#include "host/abi/routine_slots.h"
#include "host/abi/task.h"

namespace zyl::host {

// Every slot starts as the "not available" trampoline.
void directory_init();
HostRoutine** directory();
uint8_t* new_used_flags();

// A routine goes into a slot only with the signature of the slot's stub (host/stubs.def).
template <int Vector, int Routine>
void install(rt::Slot<Vector, Routine>* fn) {
  directory()[Vector][Routine] = reinterpret_cast<HostRoutine>(fn);
}

// The host's own calls of its routines, through the same signature.
template <int Vector, int Routine>
rt::Slot<Vector, Routine>* installed() {
  return reinterpret_cast<rt::Slot<Vector, Routine>*>(directory()[Vector][Routine]);
}

// Each area installs its routines.
void install_kernel_routines();
void install_log_routines();
void install_step_routines();
void install_data_routines();
void install_output_routines();
void install_string_routines();
void install_rdv_routines();
void install_bridge_routines();
void install_parser_routines();
void install_choice_routines();
void install_sweep_routines();

}  // namespace zyl::host

extern "C" void zyl_host_unavailable_trampoline();
