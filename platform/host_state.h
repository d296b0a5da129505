// The stand-in host's state: one process hosts one session at a time and runs its steps in turn.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/abi/task.h"
#include "platform/knobs.h"
#include "platform/log.h"

namespace zyl::host {

class PoolRegistry;
class TaskHeap;
struct StepState;

// Thrown by host_end_step and caught around the run entry.
struct StepEnded {
  int32_t code;
};

struct Settings;

struct HostState {
  Knobs knobs;
  Log log;
  std::map<std::string, std::string> macros;  // upper-case names
  std::string locale;                          // "" or "zh"
  std::string module_dir;
  std::string html_path;
  std::string trace_path;
  std::map<std::string, std::string> settings;    // --set NAME=VALUE, overlaid by what steps write

  HostTask* task = nullptr;
  HostEnvironment* environment = nullptr;
  StepState* step = nullptr;  // the running step, or NULL between steps
};

HostState& state();

// Logs "host routine K.N is not available" and ends the step with 1012.
[[noreturn]] void routine_unavailable(uint32_t vector_and_routine);

// Ends the running step: records the code, runs the end-of-step callbacks once, throws StepEnded.
[[noreturn]] void end_step(int32_t code);

}  // namespace zyl::host
