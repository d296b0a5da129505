// The module's exports. Loading needs no start-up: all the catalogue's data is constant.
#include <cstring>

#include "host/abi/catalog.h"
#include "host/abi/types.h"
#include "host/version_record.h"
#include "msgcat/catalog.h"

namespace zyl::msgcat {
namespace {

// Exposes the message catalogue to a host through C-linkage entry points. vxextent and vxextver
// store the host's environment pointer in the shared g_environment, vxmgr039zh hands its argument
// to cat_create, and vxvercn1 copies out this compile-time record.
constexpr VersionRecord kVersionRecord = make_version_record("vxmgr039zh");

}  // namespace
}  // namespace zyl::msgcat

extern "C" {

__attribute__((visibility("default"))) int32_t vxextent(zyl::HostEnvironment* environment) {
  zyl::msgcat::g_environment = environment;
  return 0;
}

__attribute__((visibility("default"))) int32_t vxextver(zyl::HostEnvironment* environment, uint64_t* major,
                                                        uint64_t* minor) {
  // Both pointers are tested before anything is written, so a refused call leaves g_environment
  // unchanged.
  if (major == nullptr || minor == nullptr) return static_cast<int32_t>(zyl::kStatusNullPointer);
  *major = 7;
  *minor = 1;
  zyl::msgcat::g_environment = environment;
  return 0;
}

__attribute__((visibility("default"))) zyl::MessageCatalog* vxmgr039zh(void* argument) {
  return zyl::msgcat::cat_create(argument);
}

__attribute__((visibility("default"))) int32_t vxvercn1(void* buffer) {
  if (buffer == nullptr) return static_cast<int32_t>(zyl::kStatusNullPointer);
  // The buffer must hold sizeof(VersionRecord) bytes; a byte copy puts no alignment demand on it.
  std::memcpy(buffer, &zyl::msgcat::kVersionRecord, sizeof(zyl::VersionRecord));
  return 0;
}

__attribute__((visibility("default"))) int32_t module_load_entry() { return 1; }
}
