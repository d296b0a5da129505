// The message catalogue module's records: the MessageCatalog instance that the host calls through its
// slots, the catalogue's entry record and the module's exports.
#pragma once
#include <cstddef>
#include <cstdint>

#include "objects.h"

namespace zyl {

// Group numbers 0 .. kCatalogGroupLimit - 1 have a slot in the group start and count tables.
inline constexpr int32_t kCatalogGroupLimit = 1086;
inline constexpr int32_t kCatalogMaxNumber = 8126;
inline constexpr size_t kCatalogMaxTextBytes = 473;
inline constexpr char kCatalogPoolName[] = "vxmgr Pool";

// One entry of the sorted entry table; the table ends with an all-zero record.
struct CatalogEntry {
  int16_t group;                     // 0x00
  int16_t number;                    // 0x02
  uint32_t reserved;                 // 0x04 always 0
  const char* text;                  // 0x08 NUL-terminated UTF-8, 4-byte aligned
};
static_assert(sizeof(CatalogEntry) == 16);
static_assert(offsetof(CatalogEntry, group) == 0x00);
static_assert(offsetof(CatalogEntry, number) == 0x02);
static_assert(offsetof(CatalogEntry, reserved) == 0x04);
static_assert(offsetof(CatalogEntry, text) == 0x08);

struct MessageCatalog;
// Writes three version numbers through the pointers; returns 0.
using CatVersionFn = uint32_t (*)(MessageCatalog*, uint64_t* major, uint64_t* minor, uint64_t* revision);
// Releases the instance together with its pool; returns 0.
using CatDestroyFn = uint32_t (*)(MessageCatalog*);
// 0 with the text stored through *text; kStatusNoMessage with null stored; kStatusNoInstance for a null
// instance, nothing stored.
using CatLookupFn = uint32_t (*)(MessageCatalog*, const char** text, int32_t group, int32_t number);
// 0 when the group has entries, kStatusNoMessage when not, kStatusNoInstance for a null instance.
using CatHasGroupFn = uint32_t (*)(MessageCatalog*, int32_t group);

// 104 bytes from the instance's own pool. The module writes only the named words; the gaps belong to
// the host.
struct MessageCatalog {
  uint32_t tag;                      // 0x00 kHostObjectTag
  uint8_t unused04[0x14];            // 0x04
  CatVersionFn interface_version;    // 0x18
  CatVersionFn catalog_version;      // 0x20
  void* factory_argument;            // 0x28 kept for the host, never read by the module
  CatDestroyFn destroy;              // 0x30
  uint8_t unused38[0x10];            // 0x38
  MemoryPool* pool;                  // 0x48
  void* unused50;                    // 0x50
  CatLookupFn lookup;                // 0x58
  CatHasGroupFn has_group;           // 0x60
};
static_assert(sizeof(MessageCatalog) == 104);
static_assert(offsetof(MessageCatalog, tag) == 0x00);
static_assert(offsetof(MessageCatalog, interface_version) == 0x18);
static_assert(offsetof(MessageCatalog, catalog_version) == 0x20);
static_assert(offsetof(MessageCatalog, factory_argument) == 0x28);
static_assert(offsetof(MessageCatalog, destroy) == 0x30);
static_assert(offsetof(MessageCatalog, pool) == 0x48);
static_assert(offsetof(MessageCatalog, lookup) == 0x58);
static_assert(offsetof(MessageCatalog, has_group) == 0x60);

// Exports of the catalogue module, looked up by these names.
inline constexpr char kCatalogExportEnvironment[] = "vxextent";
inline constexpr char kCatalogExportEnvironmentVersioned[] = "vxextver";
inline constexpr char kCatalogExportFactory[] = "vxmgr039zh";
inline constexpr char kCatalogExportVersion[] = "vxvercn1";
inline constexpr char kCatalogExportLoadEntry[] = "module_load_entry";

// Stores the environment that later factory calls use; returns 0.
using ExtEnvironmentFn = int32_t (*)(HostEnvironment*);
// Also reports the extension interface version (7, 1) through the two pointers; returns 0.
using ExtEnvironmentVersionedFn = int32_t (*)(HostEnvironment*, uint64_t* major, uint64_t* minor);
// Makes an instance with its own pool; null when no pool or memory could be had.
using CatalogFactoryFn = MessageCatalog* (*)(void* argument);
using ModuleLoadEntryFn = int32_t (*)();

}  // namespace zyl
