// The vxtab instance's table factory: made through the instance's slot +0x50, reset at every BY
// group and released at the end of the step through its operation table at +0x10. The records
// themselves are those of output_table.h.
#pragma once
#include <cstddef>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"

namespace zyl {

// (vxtab instance, parameters, journal or NULL) -> the factory, or NULL.
using MakeTableFactoryFn = TableFactory* (*)(ExtensionInstance* tab, TableFactoryParams* params, void* journal);
inline constexpr size_t kTabMakeFactorySlot = kTabFactorySlot;

// The vxtab instance's typed view.
struct TabInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kTabFactorySlot - 0x18) / 8];            // 0x18
  MakeTableFactoryFn make_factory;  // kTabFactorySlot
};
static_assert(offsetof(TabInstance, make_factory) == kTabFactorySlot);

// The place in the session anchor (host_session_anchor) that a factory's parameters may name as
// their anchor: 0x30 bytes into it.
inline constexpr size_t kAnchorFactoryPlace = 0x30;
inline void* anchor_factory_place(void* anchor) { return static_cast<char*>(anchor) + kAnchorFactoryPlace; }

// The step's factory from its vxtab instance.
inline TableFactory* tab_make_factory(ExtensionInstance* tab, TableFactoryParams* params, void* journal) {
  return extension_view<TabInstance>(tab)->make_factory(tab, params, journal);
}

}  // namespace zyl
