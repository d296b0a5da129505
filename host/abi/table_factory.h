// The vxtab instance's table factory: made through the instance's slot +0x50, reset at every BY
// group and released at the end of the step through its operation table at +0x10.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct TableFactoryParams {
  int32_t one;           // 0x00
  int32_t pad04;
  void* anchor;          // 0x08: 0x30 bytes into the host pointer of host_v0_r412
  int32_t one2;          // 0x10
  int32_t pad14;
  void* run_context;     // 0x18
};
static_assert(offsetof(TableFactoryParams, anchor) == 0x08);
static_assert(offsetof(TableFactoryParams, one2) == 0x10);
static_assert(offsetof(TableFactoryParams, run_context) == 0x18);

struct TableFactory;
using TableFactoryReleaseFn = void (*)(TableFactory** factory);
using TableFactoryResetFn = void (*)(TableFactory* factory);
struct TableFactoryOps {
  void* reserved;                 // 0x00
  TableFactoryReleaseFn release;  // 0x08
  TableFactoryResetFn reset;      // 0x10
};
static_assert(offsetof(TableFactoryOps, release) == 0x08);
static_assert(offsetof(TableFactoryOps, reset) == 0x10);

struct TableFactory {
  uint32_t tag;                   // 0x00
  uint32_t pad04;
  void* host_private;             // 0x08
  TableFactoryOps* ops;           // 0x10
};
static_assert(offsetof(TableFactory, ops) == 0x10);

// (vxtab instance, parameters, journal or NULL) -> the factory, or NULL.
using MakeTableFactoryFn = TableFactory* (*)(ExtensionInstance* tab, TableFactoryParams* params, void* journal);
inline constexpr size_t kTabMakeFactorySlot = 0x50;

}  // namespace zyl
