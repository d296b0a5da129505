// How a procedure module presents itself to the host: the image record with its module descriptor
// and version record, and the three exports. Each module states its own names once:
//   ZYL_MODULE_IMAGE("zorvproc", &drv_run_step, "Z1.0", "Z1.00.00M0P121626", "ZORVEL")
#pragma once
#include <cstring>

#include "host/abi/image.h"
#include "host/binding.h"
#include "host/version_record.h"

// Defines everything the host needs to recognise and start a module, so a module expands it once,
// at global scope. The host enters through mcn_main, which binds the task before it returns the
// image record; the record leads to the descriptor, and the descriptor to the run_step function.
// The record's module list ends with a null entry, and the record holds a pointer to that list
// inside itself, so a copy of it would still point into g_image. vxvercn1 needs no binding, but
// its buffer must hold a whole VersionRecord. The procedure argument must be a string literal,
// because it is joined to its neighbours.
#define ZYL_MODULE_IMAGE(module_name, run_step, release, long_release, procedure)                             \
  namespace zyl {                                                                                            \
  namespace {                                                                                                \
  void module_record_hook() {}                                                                               \
  constexpr ModuleDescriptor kDescriptor{0, -1, 1024, 1024, module_name, run_step, 3, 9683, 34842291, 15};   \
  }                                                                                                          \
  /* The prefix block sits directly before the image record, as the host may expect. */                     \
  ModuleImage g_image = {{&module_record_hook, {-1, 4978, 7026, 6002}, {}},                                  \
                         {"ZYL_Image_Information=",                                                          \
                          kImageMagic,                                                                       \
                          8,                                                                                 \
                          release,                                                                           \
                          long_release,                                                                      \
                          __DATE__,                                                                          \
                          g_image.record.modules,                                                            \
                          "Copyright the " procedure " developers. All rights reserved.",                    \
                          "001",                                                                             \
                          {&kDescriptor, nullptr},                                                           \
                          make_version_record("stat")}};                                                     \
  }                                                                                                          \
  extern "C" {                                                                                               \
  __attribute__((visibility("default"))) const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task,    \
                                                                                     void* binding) {        \
    zyl::bind_module(task, binding);                                                                         \
    return &zyl::g_image.record;                                                                             \
  }                                                                                                          \
  __attribute__((visibility("default"))) int vxvercn1(void* buffer) {                                        \
    std::memcpy(buffer, &zyl::g_image.record.version, sizeof(zyl::VersionRecord));                           \
    return 0;                                                                                                \
  }                                                                                                          \
  /* The library's load-time entry: loading has no side effects. */                                          \
  __attribute__((visibility("default"))) int module_load_entry() { return 1; }                               \
  }
