// The vector directory of host service routines that the modules' stubs jump through.
#pragma once
#include <cstdint>

#include "host/abi/task.h"

namespace zyl::host {

// Every slot starts as the "not available" trampoline.
void directory_init();
HostRoutine** directory();
uint8_t* new_used_flags();

template <typename F>
void install(int vector, int routine, F* fn) {
  directory()[vector][routine] = reinterpret_cast<HostRoutine>(fn);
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
