/*
 * Makes named extension instances and tracks them until they are freed. A requested name is looked
 * up in a registry of set-up functions; the new instance gets placeholder slots, then its header,
 * then whatever its set-up installs, and joins the live set. The module gives it back through the
 * release slot, and release_all_extensions frees what remains. g_mu guards the live set.
 */
#include "platform/extensions.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "host/abi/types.h"
#include "platform/host_state.h"
#include "platform/unavailable_slots.h"

namespace zyl::host {

void setup_vxpdata(ExtensionImpl* e);

namespace {

std::mutex g_mu;
std::set<ExtensionImpl*> g_live;

std::map<std::string, ExtensionSetup>& registry() {
  static auto* r = new std::map<std::string, ExtensionSetup>();
  return *r;
}

constexpr char kExtensionObject[] = "extension";

void release_instance(ExtensionInstance* instance) {
  auto* e = reinterpret_cast<ExtensionImpl*>(instance);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Erasing first means a stale pointer is only compared, not read, and a second release ends
    // here.
    if (!g_live.erase(e)) {
      state().log.line("WARNING: An extension instance was released twice or was not made by the host.");
      return;
    }
  }
  // Runs after g_mu is dropped: the mutex is not recursive, so a callback that released another
  // instance would otherwise deadlock.
  if (e->on_release) e->on_release(e);
  delete e;
}

// Extensions whose operations come with later work still load and release.
void plain_setup(ExtensionImpl*) {}

struct Builtins {
  // Built on the first load; the count checks keep registrations made earlier. In the loop only
  // vxperf can still be absent, so it alone gets plain_setup.
  Builtins() {
    if (!registry().count("vxpdata")) registry()["vxpdata"] = &setup_vxpdata;
    if (!registry().count("vxeavl")) registry()["vxeavl"] = &setup_vxeavl;
    if (!registry().count("vxtab")) registry()["vxtab"] = &setup_vxtab;
    if (!registry().count("vxbstat")) registry()["vxbstat"] = &setup_vxbstat;
    if (!registry().count("vxznlo")) registry()["vxznlo"] = &setup_vxznlo;
    if (!registry().count("vxbsamp")) registry()["vxbsamp"] = &setup_vxbsamp;
    for (const char* n : {"vxpdata", "vxeavl", "vxtab", "vxbstat", "vxperf"}) {
      if (!registry().count(n)) registry()[n] = &plain_setup;
    }
  }
};

}  // namespace

void register_extension(const std::string& name, ExtensionSetup setup) { registry()[name] = setup; }

ExtensionInstance* load_extension(const std::string& name) {
  static Builtins builtins;
  if (state().knobs.missing_extensions.count(name)) {
    state().log.line("ERROR: Extension " + name + " could not be loaded.");
    return nullptr;
  }
  auto it = registry().find(name);
  if (it == registry().end()) {
    state().log.line("ERROR: Extension " + name + " is not known to this host.");
    return nullptr;
  }
  auto* e = new ExtensionImpl();
  // Must come before the header, which shares this union and would be overwritten.
  fill_unavailable_slots<kExtensionObject, kExtensionSlots>(e->slots);
  e->abi.tag = kHostObjectTag;
  e->abi.pad = 0;
  e->abi.host_private = e;
  e->abi.release = &release_instance;
  e->name = name;
  it->second(e);
  std::lock_guard<std::mutex> lock(g_mu);
  g_live.insert(e);
  return &e->abi;
}

size_t live_extension_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_live.size();
}

size_t release_all_extensions() {
  std::set<ExtensionImpl*> left;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Once g_live is emptied, a later release of these pointers finds nothing and only logs.
    left.swap(g_live);
  }
  for (ExtensionImpl* e : left) {
    state().log.line("WARNING: Extension " + e->name + " was not released by the step.");
    if (e->on_release) e->on_release(e);
    delete e;
  }
  return left.size();
}

}  // namespace zyl::host
