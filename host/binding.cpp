/*
 * Keeps the host task and the values derived from it for the whole module; bind_module fills them,
 * and readers before that see null or zero.
 */
#include "binding.h"

extern "C" {
__attribute__((visibility("hidden"))) zyl::HostTask* zyl_current_task = nullptr;
}

namespace zyl {

ModuleGlobals g_module{};

HostEnvironment* current_environment() { return g_module.environment; }

void bind_cpu_features() {
  HostTask* task = zyl_current_task;
  uint32_t word = 0;
  if (task && task->processor && task->processor->feature_word) word = *task->processor->feature_word;
  g_module.cpu_features = word;
}

void bind_module(HostTask* task, void* binding) {
  // Must come first, because bind_cpu_features reads the task from this global.
  zyl_current_task = task;
  g_module.binding_argument = binding;
  bind_cpu_features();
  g_module.environment = task ? task->environment : nullptr;
}

StepRecord* current_step_record() {
  HostTask* task = zyl_current_task;
  if (!task || !task->task_chain || !task->task_chain->holder) return nullptr;
  return task->task_chain->holder->step;
}

}  // namespace zyl
