// Host extensions loaded by name: each instance has a release slot at +0x10 and operations of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/abi/objects.h"

namespace zyl::host {

inline constexpr size_t kExtensionSlots = 80;  // 0x280 bytes of slots

// An instance: the record the module sees, then the host's bookkeeping.
struct ExtensionImpl {
  union {
    ExtensionInstance abi;
    void* slots[kExtensionSlots];
  };
  std::string name;
  void* state = nullptr;                    // the extension's own data
  std::function<void(ExtensionImpl*)> on_release;
};

// Makes an instance of a known extension; NULL (with a log line) when it is unknown or made missing.
ExtensionInstance* load_extension(const std::string& name);
// Registers how an extension's instances are set up (slots, state); extensions call this once.
using ExtensionSetup = void (*)(ExtensionImpl*);
void register_extension(const std::string& name, ExtensionSetup setup);

// The set-ups of the name-container, table and statistics extensions.
void setup_vxeavl(ExtensionImpl* e);
void setup_vxtab(ExtensionImpl* e);
void setup_vxbstat(ExtensionImpl* e);
// The optimiser extension, and how many of its objects are alive (for leak checks).
void setup_vxznlo(ExtensionImpl* e);
size_t live_optimizer_count();
// The sampler extension.
void setup_vxbsamp(ExtensionImpl* e);

size_t live_extension_count();
// Releases what the step left behind; returns how many there were.
size_t release_all_extensions();

template <typename F>
void set_slot(ExtensionImpl* e, size_t offset, F* fn) {
  e->slots[offset / 8] = reinterpret_cast<void*>(fn);
}

}  // namespace zyl::host
