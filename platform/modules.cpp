/*
 * Sets up the tables shared by all tasks once, then loads procedure modules and binds each to a
 * task of its own. A procedure name leads to a module name, that to a library path, and bind then
 * calls the module's main entry and keeps the module only if check_image accepts the record it
 * returns. Bound modules stay in g_modules, which is searched before anything is loaded again. The
 * public functions that make tasks run host_init first, because new_task copies pointers that it
 * sets.
 */
#include "platform/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cpuid.h>
#include <cstdlib>
#include <cstring>

#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

std::vector<LoadedModule*> g_modules;
TaskChain* g_chain = nullptr;
ProcessorInfo* g_processor = nullptr;
uint32_t g_feature_word = 0;
uint8_t g_upcase[256];

// Zero-filled storage whose address serves as the session handle in the task chain.
struct SessionRecord {
  uint8_t body[0x200];
};
SessionRecord g_session{};

// AVX2 needs both the processor and the system. The order matters: xgetbv is an invalid
// instruction unless the OSXSAVE bit is set.
bool cpu_has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  if (!(b & (1u << 5))) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Bits 1 and 2 say that the system saves the SSE and AVX registers: a low word of 7 passes, 3
  // does not.
  return (lo & 6) == 6;
}

// Needs host_init to have run. The chain, upcase table and processor record are shared between
// tasks, while bind frees vector_used together with a task it gives up. Fields not set here are
// zero.
HostTask* new_task() {
  auto* task = static_cast<HostTask*>(std::calloc(1, sizeof(HostTask)));
  task->vector_directory = directory();
  task->vector_used = new_used_flags();
  task->task_chain = g_chain;
  task->upcase_table = g_upcase;
  task->processor = g_processor;
  task->environment = environment();
  return task;
}

int32_t group_for(const std::string& name) {
  if (name == "zorvproc") return 1077;
  if (name == "kestproc") return 932;
  return 0;
}

// Takes ownership of m: on failure the module and its task are freed and only the error text
// remains, so callers must not touch m again.
LoadedModule* bind(LoadedModule* m, McnMainFn main_entry, VersionFn version_entry, std::string& error) {
  m->task = new_task();
  const ImageInformationRecord* image = main_entry(m->task, m);
  std::string problem = check_image(image);
  if (!problem.empty()) {
    error = "ERROR: Module " + m->path + " is not a procedure module of this host: " + problem;
    std::free(m->task->vector_used);
    std::free(m->task);
    delete m;
    return nullptr;
  }
  m->image = image;
  m->descriptor = image->module_list[0];
  // check_image has made sure that this name is terminated and not empty.
  m->name = m->descriptor->name;
  m->message_group = group_for(m->name);
  // The version entry is optional; without it the record stays zeroed.
  if (version_entry) version_entry(&m->version);
  g_modules.push_back(m);
  return m;
}

}  // namespace

uint32_t processor_features() { return g_feature_word; }

// The flag is a plain bool, so the first call must finish before other threads call in.
void host_init() {
  static bool done = false;
  if (done) return;
  done = true;
  directory_init();
  // Only ASCII letters change, as 'a' (97) to 'A' (65); other bytes map to themselves.
  for (int i = 0; i < 256; ++i) g_upcase[i] = static_cast<uint8_t>((i >= 'a' && i <= 'z') ? i - 32 : i);
  g_chain = static_cast<TaskChain*>(std::calloc(1, sizeof(TaskChain)));
  g_chain->first_word = 1;
  g_chain->session_handle = &g_session;
  g_processor = static_cast<ProcessorInfo*>(std::calloc(1, sizeof(ProcessorInfo)));
  // The knob is read once here, so changing it later has no effect on the word.
  g_feature_word = (cpu_has_avx2() && !state().knobs.generic_cpu) ? kCpuWideVectors : 0;
  g_processor->feature_word = &g_feature_word;
  environment_init();
}

TaskChain* task_chain() { return g_chain; }

HostTask* new_test_task() {
  host_init();
  return new_task();
}

// Checks run from the outside in: the eye-catcher, magic number and layout must match before the
// module list is followed, and the list before its descriptor is read.
std::string check_image(const ImageInformationRecord* image) {
  if (!image) return "it returned no image record";
  if (std::memcmp(image->eye_catcher, kImageEyeCatcher, sizeof kImageEyeCatcher) != 0)
    return "the image record has no eye-catcher";
  if (image->magic != kImageMagic) return "the image record has a wrong magic number";
  if (image->eight != 8) return "the image record has an unknown layout";
  if (!image->module_list || !image->module_list[0]) return "the image record lists no module";
  if (image->module_list[1]) return "the image record lists more than one module";
  const ModuleDescriptor* d = image->module_list[0];
  // The terminator is looked for within the field, so that later string reads cannot run past it.
  if (!std::memchr(d->name, '\0', sizeof d->name) || !d->name[0]) return "the module has no name";
  if (!d->run_entry) return "the module has no run entry";
  return "";
}

LoadedModule* load_module(const std::string& name_or_path, std::string& error) {
  host_init();
  std::string path = name_or_path;
  // A bare name becomes a library in the module folder, as "zorvproc" becomes libzorvproc.so
  // there. Its characters are restricted so that it cannot form another path; a name with a slash
  // is used as given.
  if (path.find('/') == std::string::npos) {
    for (char c : path) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
        error = "ERROR: Module name " + name_or_path + " is not valid.";
        return nullptr;
      }
    }
    path = state().module_dir + "/lib" + path + ".so";
  }
  for (LoadedModule* m : g_modules) if (m->path == path) return m;
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a run. RTLD_LOCAL keeps
  // the entry names that modules share from resolving across them.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = "ERROR: Module " + name_or_path + " cannot be loaded: " + dlerror();
    return nullptr;
  }
  auto main_entry = reinterpret_cast<McnMainFn>(dlsym(handle, "mcn_main"));
  auto version_entry = reinterpret_cast<VersionFn>(dlsym(handle, "vxvercn1"));
  if (!main_entry) {
    error = "ERROR: Module " + path + " has no binding entry mcn_main.";
    dlclose(handle);
    return nullptr;
  }
  auto* m = new LoadedModule();
  m->path = path;
  m->handle = handle;
  LoadedModule* bound = bind(m, main_entry, version_entry, error);
  // bind has deleted m by now, so the local handle is the one to close.
  if (!bound) dlclose(handle);
  return bound;
}

LoadedModule* bind_linked_module(McnMainFn main_entry, VersionFn version_entry, std::string& error) {
  host_init();
  auto* m = new LoadedModule();
  // No path built by load_module equals this text, so a linked module is found by its descriptor
  // name only.
  m->path = "(linked)";
  return bind(m, main_entry, version_entry, error);
}

LoadedModule* module_for_procedure(const std::string& proc, std::string& error) {
  std::string module;
  if (proc == "ZORVEL") module = "zorvproc";
  else if (proc == "KESTRAN") module = "kestproc";
  else {
    error = "ERROR: Procedure " + proc + " not found.";
    return nullptr;
  }
  // Matches the descriptor's name, so a linked module serves the procedure too, without a library
  // file.
  for (LoadedModule* m : g_modules) if (m->name == module) return m;
  // A module that was not built is not a load failure: say so rather than quote the loader.
  std::string path = state().module_dir + "/lib" + module + ".so";
  if (access(path.c_str(), F_OK) != 0) {
    error = "ERROR: Procedure " + proc + " is not available in this build (its module lib" + module +
            ".so is not in " + state().module_dir + ").";
    return nullptr;
  }
  return load_module(module, error);
}

const std::vector<LoadedModule*>& loaded_modules() { return g_modules; }

}  // namespace zyl::host
