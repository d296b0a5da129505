// Loading procedure modules and binding them to a HostTask of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/abi/image.h"
#include "host/abi/task.h"

namespace zyl::host {

struct LoadedModule {
  std::string name;  // from the module descriptor, e.g. "zorvproc"
  std::string path;
  void* handle = nullptr;
  HostTask* task = nullptr;
  const ImageInformationRecord* image = nullptr;
  const ModuleDescriptor* descriptor = nullptr;
  VersionRecord version{};
  int32_t message_group = 0;
};

// Builds the host (directory, environment, session) once.
void host_init();

// Loads a module by file path or by name from the build's module folder (never the working
// directory), binds it and checks its records. NULL with a message on failure.
LoadedModule* load_module(const std::string& name_or_path, std::string& error);

// Binds a module whose entries are linked into this program (tests).
LoadedModule* bind_linked_module(McnMainFn main_entry, VersionFn version_entry, std::string& error);

// A HostTask of the host for code linked into a test or benchmark (builds the host first); the
// caller binds it with bind_module.
HostTask* new_test_task();

// Checks an image record as the host does before it trusts it; "" when it is sound.
std::string check_image(const ImageInformationRecord* image);

// The module that runs a procedure name ("ZORVEL" -> zorvproc), loading it on first use.
LoadedModule* module_for_procedure(const std::string& proc, std::string& error);

const std::vector<LoadedModule*>& loaded_modules();

// The processor-feature word handed to modules (wide-vector bit unless the knob clears it).
[[nodiscard]] uint32_t processor_features();

}  // namespace zyl::host
