// Running one procedure step: the StepRecord, the end-of-step callbacks and the step's memory.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/abi/task.h"
#include "platform/program.h"

namespace zyl::host {

struct LoadedModule;

struct StepState {
  LoadedModule* module = nullptr;
  StepHolder holder{};
  StepRecord record{};
  std::vector<std::pair<void (*)(void*), void*>> callbacks;
  int32_t code = 0;
  bool ended = false;
  bool in_callbacks = false;
  bool callbacks_done = false;
  bool output_lost = false;  // an output data set could not be written: the step ends with at least 1012
  HostHeap* task_heap = nullptr;
  HostHeap* task_allocator = nullptr;
  std::string proc_name;
  std::vector<std::string> statements;  // the step's statements, the PROC statement first
  std::vector<std::vector<SourcePosition>> where;  // each statement's file positions, when known
  int line = 0;
  // While the module's effect action runs: the file position of its token, as " (line L, column C)",
  // so that the errors it issues say where they are.
  std::string action_position;
  // The most partitions of a partitioned data the step made (its NTHREADS=): the ceiling of the threads
  // the host's own statistics may use for it.
  int32_t pass_partitions = 0;
  // Where each statement record and option slot of the parse was given, as " (line L, column C)",
  // for the messages that a module issues about them after the parse.
  std::unordered_map<const void*, std::string> places;
  std::vector<std::string> place_stack;  // the places that modules asked for, innermost last
};

struct StepResult {
  int32_t code = 0;
  size_t leaked_pools = 0;
  size_t leaked_instances = 0;
  size_t leaked_heaps = 0;      // heaps the module made and did not destroy
  size_t leaked_callbacks = 0;  // callback objects the module made and did not free
  // Journals and strings have no release operation: the host frees them with the step.
  size_t journals = 0;
  size_t strings = 0;
};

// Runs the module's run entry for one step and returns its code. Without `where`, messages place
// statement i on line `line` + i (line 1 + i when `line` is 0).
StepResult run_step(LoadedModule& module, const std::string& proc_name, const std::vector<std::string>& statements,
                    int line = 0, const std::vector<std::vector<SourcePosition>>& where = {});

// Runs the registered end-of-step callbacks once.
void run_step_callbacks(StepState& step);

}  // namespace zyl::host
