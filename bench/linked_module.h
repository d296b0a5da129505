// The procedure module linked into a benchmark, bound once with the host log quiet.
#pragma once
#include <string>

#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/modules.h"

extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace zyl_bench {

inline zyl::host::LoadedModule& linked_module() {
  static zyl::host::LoadedModule* module = [] {
    zyl::host::environment_init();
    zyl::host::state().log.set_echo(false);
    std::string error;
    return zyl::host::bind_linked_module(&mcn_main, &vxvercn1, error);
  }();
  return *module;
}

}  // namespace zyl_bench
