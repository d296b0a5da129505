#include "platform/step.h"

#include <cstring>

#include "host/abi/types.h"
#include "platform/callbacks.h"
#include "platform/data_sets.h"
#include "platform/data_spool.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/rdv.h"
#include "platform/strings.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"

namespace zyl::host {

void release_bridge_leftovers();

size_t release_table_factories();
size_t release_worker_teams();

void run_step_callbacks(StepState& step) {
  if (step.callbacks_done) return;
  step.callbacks_done = true;
  step.in_callbacks = true;
  // Last registered runs first, so later registrations are undone before what they rely on.
  for (auto it = step.callbacks.rbegin(); it != step.callbacks.rend(); ++it) {
    auto& [fn, arg] = *it;
    try {
      fn(arg);
    } catch (const StepEnded&) {
      // The callback ended the step again; its code is recorded, the other callbacks still run.
    }
  }
  step.in_callbacks = false;
}

StepResult run_step(LoadedModule& module, const std::string& proc_name, const std::vector<std::string>& statements,
                    int line, const std::vector<std::vector<SourcePosition>>& where) {
  HostState& host = state();
  StepState step;
  step.module = &module;
  step.proc_name = proc_name;
  step.statements = statements;
  step.line = line;
  step.where = where;
  step.holder.step = &step.record;
  step.task_heap = create_heap();
  step.task_allocator = create_heap();
  module.task->task_heap = step.task_heap;
  module.task->task_allocator = step.task_allocator;
  task_chain()->holder = &step.holder;
  reset_memory_requests();
  // The seeds a step publishes replace the last step's: a step that fails before publishing one
  // leaves it unset rather than showing the previous step's value.
  host.macros.erase("SYSRANDOM");
  host.macros.erase("SYSRANEND");
  // Whether the step logged an ERROR of its own is counted whether or not the log keeps its lines.
  const size_t error_mark = host.log.error_count();
  const uint64_t spool_failures = spool_read_failures();
  size_t pools_before = live_pool_count();
  host.step = &step;

  try {
    module.descriptor->run_entry();
    // The run entry returned without ending the step: end it with the run's highest code.
    int32_t code = 0;
    if (step.record.run_context) {
      std::memcpy(&code, static_cast<char*>(step.record.run_context) + kRunContextHighestCodeOffset, 4);
    }
    host.log.line("NOTE: The " + proc_name + " step returned without ending; it ends with its highest return code.");
    try {
      end_step(code);
    } catch (const StepEnded&) {
    }
  } catch (const StepEnded&) {
  } catch (const std::exception& e) {
    host.log.line(std::string("ERROR: Internal error in the ") + proc_name + " step: " + e.what());
    if (step.code < 1012) step.code = 1012;
    run_step_callbacks(step);
  }

  StepResult result;
  result.code = step.code;
  // The modules do not look at the writer's close; a lost output data set must not read as success.
  if (step.output_lost && result.code < STEP_SETUP_FAILED) result.code = STEP_SETUP_FAILED;
  // ... and one lost for want of memory is a memory failure, whatever the module made of it.
  if (step.output_lost && result.code < STEP_NO_MEMORY && !first_memory_refusal().empty())
    result.code = STEP_NO_MEMORY;
  if (result.code == STEP_NO_MEMORY && host.log.error_count() == error_mark) {
    // The module ended the step for memory without a word: say what ran out.
    std::string refused = first_memory_refusal();
    host.log.line("ERROR: The " + proc_name + " step ran out of memory" +
                  (refused.empty() ? std::string(".") : ": " + refused + " was refused."));
  } else if (result.code < STEP_NO_MEMORY) {
    // A refusal the module went on from: whatever it printed, its results are not the step's.
    const std::string refused = first_memory_refusal();
    if (!refused.empty())
      host.log.line("WARNING: The " + proc_name + " step ended with return code " + std::to_string(result.code) +
                    " though " + refused + " was refused.");
  }
  // A spooled input that could not be read back gave missing values where its numbers were.
  if (spool_read_failures() != spool_failures) {
    host.log.line("ERROR: The " + proc_name + " step could not read its input data back from the host's temporary file (" +
                  std::strerror(spool_last_read_errno()) + "); its results are not used.");
    if (result.code < STEP_SETUP_FAILED) result.code = STEP_SETUP_FAILED;
  }
  // A failed step replaces none of its output data sets: none of them is half of a result.
  if (!finish_step_outputs(result.code <= STEP_WARNING) && result.code < STEP_SETUP_FAILED)
    result.code = STEP_SETUP_FAILED;
  host.step = nullptr;
  task_chain()->holder = nullptr;
  close_step_data_sets();
  close_step_writers();
  result.journals = release_step_journals();
  result.strings = release_step_strings();
  release_step_rdv();
  result.leaked_instances = live_extension_count();
  if (result.leaked_instances) {
    host.log.line("WARNING: The " + proc_name + " step left " + std::to_string(result.leaked_instances) +
                  " extension instance(s) unreleased.");
  }
  release_bridge_leftovers();
  if (size_t teams = release_worker_teams()) {
    host.log.line("WARNING: The " + proc_name + " step left " + std::to_string(teams) + " worker team(s) unreleased.");
  }
  release_all_extensions();
  release_table_factories();
  destroy_heap(step.task_heap);
  destroy_heap(step.task_allocator);
  stop_memory_requests();
  auto warn_left = [&](size_t n, const char* what) {
    if (n) host.log.line("WARNING: The " + proc_name + " step left " + std::to_string(n) + " " + what + " unreleased.");
  };
  result.leaked_heaps = destroy_step_heaps();
  warn_left(result.leaked_heaps, "heap(s)");
  result.leaked_callbacks = release_step_callbacks();
  warn_left(result.leaked_callbacks, "callback object(s)");
  module.task->task_heap = nullptr;
  module.task->task_allocator = nullptr;
  size_t pools_after = live_pool_count();
  if (pools_after > pools_before) {
    result.leaked_pools = pools_after - pools_before;
    host.log.line("WARNING: The " + proc_name + " step left " + std::to_string(result.leaked_pools) +
                  " memory pool(s) unreleased.");
    destroy_all_pools();
  }
  host.log.line("NOTE: The " + proc_name + " step ended with return code " + std::to_string(result.code) + ".");
  return result;
}

}  // namespace zyl::host
