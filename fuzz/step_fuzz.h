// A whole procedure step of the module code linked into a fuzz target per input, inside the
// stand-in host, over small data sets in a work folder of its own. The input is the step's text
// split at ';': the first piece holds the PROC statement's options (after "proc NAME data=d"), the
// others are its statements. Chains stay short whatever the options ask (ZYL_MAX_ITERATIONS), the
// plots are drawn (a report is open on /dev/null) and the listing goes nowhere.
//
// A step must end with a code, release every host object, explain a code above a warning with an
// ERROR line and leave no temporary file behind. What a step wrote to WORK is removed and the input
// data sets are restored afterwards, so that each input runs against the same files.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/abi/image.h"
#include "platform/data_sets.h"
#include "platform/ext_vxbstat.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "platform/step.h"
#include "platform/temp_files.h"

namespace zyl::fuzz {

struct DataFile {
  const char* name;  // e.g. "d.csv"
  const char* text;
};

// Short enough for hundreds of steps a second, long enough for the diagnostics to have draws.
inline constexpr const char* kIterationCap = "12";

class StepTarget {
 public:
  StepTarget(const char* proc, McnMainFn main_entry, VersionFn version_entry, std::vector<DataFile> files)
      : proc_(proc), files_(std::move(files)) {
    namespace fs = std::filesystem;
    ::setenv("ZYL_MAX_ITERATIONS", kIterationCap, 1);
    // ZYL_FUZZ_LOG=1 shows each step's log on standard error (replaying a finding).
    host::state().log.set_echo(std::getenv("ZYL_FUZZ_LOG") != nullptr);
    host::state().log.set_keep(true);
    // Threads cost more to start under the sanitizers than these small steps take: the statistics
    // run on the step's thread, and NTHREADS=0 asks for two.
    host::set_bstat_threads(1);
    host::state().settings["HOST.CPUCOUNT"] = "2";
    // The work folder is emptied after every input: nothing it holds needs to reach the disk.
    host::set_durable_writes(false);
    std::string error;
    module_ = host::bind_linked_module(main_entry, version_entry, error);
    if (!module_) std::abort();
    dir_ = fs::temp_directory_path() / ("zyl-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    restore_files();
    host::libraries().assign("WORK", dir_.string());
    // Graphs are drawn only while a report is open; this one goes nowhere.
    if (!host::open_html_report("/dev/null", error)) std::abort();
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
  ~StepTarget() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int run(const uint8_t* data, size_t size) {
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
    statements[0] = "proc " + proc_ + " data=d " + statements[0];
    state().log.clear();
    clear_report();
    StepResult r = run_step(*module_, proc_, statements);
    if (r.leaked_pools || r.leaked_instances || r.leaked_heaps || r.leaked_callbacks) std::abort();
    if (state().log.contains("A host object that the host does not know")) std::abort();
    if (r.code > 4 && r.code != 1016 && !state().log.contains("ERROR")) std::abort();
    html_report();
    if (!clean_work_folder()) std::abort();
    return 0;
  }

 private:
  void restore_files() {
    for (const DataFile& f : files_) std::ofstream(dir_ / f.name, std::ios::binary | std::ios::trunc) << f.text;
    stamps_.clear();
    for (const DataFile& f : files_) stamps_.push_back(std::filesystem::last_write_time(dir_ / f.name));
  }

  // Removes what the step wrote; false when it left a temporary (hidden) file of its own.
  bool clean_work_folder() {
    namespace fs = std::filesystem;
    bool clean = true, replaced = false;
    std::error_code ec;
    std::vector<fs::path> extra;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec)) {
      const std::string name = e.path().filename().string();
      bool input = false;
      for (size_t i = 0; i < files_.size(); ++i) {
        if (name != files_[i].name) continue;
        input = true;
        if (fs::last_write_time(e.path(), ec) != stamps_[i]) replaced = true;
      }
      if (input) continue;
      if (name[0] == '.') clean = false;
      extra.push_back(e.path());
    }
    for (const fs::path& p : extra) fs::remove_all(p, ec);
    if (replaced) restore_files();
    return clean;
  }

  std::string proc_;
  std::vector<DataFile> files_;
  std::vector<std::filesystem::file_time_type> stamps_;
  host::LoadedModule* module_ = nullptr;
  std::filesystem::path dir_;
};

}  // namespace zyl::fuzz

// The libFuzzer entries of a step target: `make_target` builds the StepTarget once (at start-up, so
// that the first input is timed like the others) and every input runs one step.
#define ZYL_STEP_FUZZ_ENTRIES(make_target)                                    \
  namespace {                                                                 \
  zyl::fuzz::StepTarget& step_target() {                                      \
    static zyl::fuzz::StepTarget t = make_target();                           \
    return t;                                                                 \
  }                                                                           \
  }                                                                           \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                        \
    step_target();                                                            \
    return 0;                                                                 \
  }                                                                           \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {   \
    return step_target().run(data, size);                                     \
  }
