// The ZORVEL statement parse over arbitrary statement text: the input, split at ';', runs as one
// step of the linked module code over a small data set. Every step ends with a code, leaves no
// host object behind, and a code above a warning comes with an ERROR line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/data_sets.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/step.h"

extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace {

zyl::host::LoadedModule* g_module = nullptr;
std::filesystem::path g_dir;

void remove_work_folder() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace zyl::host;
  state().log.set_echo(false);
  state().log.set_keep(true);
  std::string error;
  g_module = bind_linked_module(&mcn_main, &vxvercn1, error);
  if (!g_module) std::abort();
  g_dir = std::filesystem::temp_directory_path() / ("zyl-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_dir);
  std::atexit(&remove_work_folder);
  std::ofstream(g_dir / "d.csv") << "g,a,b,s,t,x,y,w,n,e\n"
                                  "1,p,u,s1,0,0.5,1,r,3,1\n1,q,v,s1,1,1.5,0,r,3,2\n"
                                  "2,p,v,s2,0,2.5,1,z,4,0\n2,q,u,s2,1,3.5,.,z,4,4\n";
  libraries().assign("WORK", g_dir.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyl::host;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> statements;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(';', start);
    statements.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The PROC statement opens the step, as the program reader hands it over.
  statements.insert(statements.begin(), "proc zorvel data=d");
  state().log.clear();
  StepResult r = run_step(*g_module, "ZORVEL", statements);
  if (r.leaked_pools || r.leaked_instances || r.leaked_heaps || r.leaked_callbacks) std::abort();
  if (state().log.contains("A host object that the host does not know")) std::abort();
  if (r.code > 4 && r.code != 1016 && !state().log.contains("ERROR")) std::abort();
  return 0;
}
