// Module-wide values written once when the host binds the module, read everywhere after.
#pragma once
#include <cstdint>

#include "abi/task.h"

namespace zyl {

struct ModuleGlobals {
  void* binding_argument;
  HostEnvironment* environment;
  uint32_t cpu_features;  // HostCpuFeatures
};
extern ModuleGlobals g_module;

inline HostTask* current_task();
HostEnvironment* current_environment();

// Stores the task, the binding argument, the processor features and the environment.
void bind_module(HostTask* task, void* binding);
// Copies the host's processor-feature word into the module-wide value.
void bind_cpu_features();

[[nodiscard]] inline bool wide_vectors_allowed() { return (g_module.cpu_features & kCpuWideVectors) != 0; }

// The StepRecord of the running step, reached through the task chain.
StepRecord* current_step_record();

}  // namespace zyl

extern "C" __attribute__((visibility("hidden"))) zyl::HostTask* zyl_current_task;
inline zyl::HostTask* zyl::current_task() { return zyl_current_task; }
