// How kestproc presents itself to the host: the image record, its module descriptor, the version
// record and the two exports.
#include <cstring>

#include "choice/run_driver.h"
#include "host/abi/image.h"
#include "host/binding.h"
#include "host/version_record.h"

namespace zyl {
namespace {

void module_record_hook() {}

constexpr ModuleDescriptor kDescriptor{0, -1, 1024, 1024, "kestproc", &ch_drv_run_step, 3, 9683, 34842291, 15};

}  // namespace

// The prefix block sits directly before the image record, as the host may expect.
ModuleImage g_image = {
    {&module_record_hook, {-1, 4978, 7026, 6002}, {}},
    {"ZYL_Image_Information=",
     kImageMagic,
     8,
     "K1.0",
     "K1.00.00M0P121626",
     __DATE__,
     g_image.record.modules,
     "Copyright the KESTRAN developers. All rights reserved.",
     "001",
     {&kDescriptor, nullptr},
     make_version_record("stat")}};

}  // namespace zyl

extern "C" {

__attribute__((visibility("default"))) const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task,
                                                                                   void* binding) {
  zyl::bind_module(task, binding);
  return &zyl::g_image.record;
}

__attribute__((visibility("default"))) int vxvercn1(void* buffer) {
  std::memcpy(buffer, &zyl::g_image.record.version, sizeof(zyl::VersionRecord));
  return 0;
}

// The library's load-time entry: loading has no side effects.
__attribute__((visibility("default"))) int module_load_entry() { return 1; }
}
