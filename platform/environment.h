// The HostEnvironment object: pools, journals, extensions, name-values, log, system information.
#pragma once
#include <optional>
#include <string>

#include "host/abi/objects.h"
#include "host/abi/task.h"

namespace zyl::host {

void environment_init();
HostEnvironment* environment();
TaskChain* task_chain();

// Name-values: OSENV.NAME reads the environment variable NAME, overlaid by what steps write;
// other names come from --set NAME=VALUE and from what steps write.
std::optional<std::string> name_value(const std::string& name);
void set_name_value(const std::string& name, const std::string& value);
// Forgets what steps wrote (OSENV.NAME reads the environment variable again).
void clear_name_value(const std::string& name);

// A HostLog that writes into the session log (the session log itself, or a journal).
HostLog* new_host_log(const char* name);
void free_host_log(HostLog* log);
size_t release_step_journals();

}  // namespace zyl::host
