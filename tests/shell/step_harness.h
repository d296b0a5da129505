// Runs ZORVEL steps of the module code linked into the test program inside the stand-in host.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/data_sets.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"

// Binds the linked module to the host once per process, gives a test its own WORK library folder,
// and runs a list of statements as one step. A test creates a WorkFolder, writes its data files
// there, then calls run_zorvel, which binds the module on first use.
extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace zyl::test {

inline host::LoadedModule& linked_zorvproc() {
  static host::LoadedModule* module = [] {
    host::state().log.set_echo(false);
    std::string error;
    auto* m = host::bind_linked_module(&mcn_main, &vxvercn1,
                                       error);
    return m;
  }();
  return *module;
}

// A temporary folder assigned as library WORK.
class WorkFolder {
 public:
  WorkFolder() {
    // The process id keeps test programs running side by side apart, and the counter separates
    // folders made within one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("zyl-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    host::libraries().assign("WORK", dir_.string());
  }
  ~WorkFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving this
    // destructor would end the program.
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

inline host::StepResult run_zorvel(const std::vector<std::string>& statements = {"proc zorvel"}) {
  return host::run_step(linked_zorvproc(), "ZORVEL", statements);
}

}  // namespace zyl::test
