/*
 * Puts a catalogue module in front of the host's message lookup. Opening loads the library once,
 * binds it to the host environment, makes an instance and installs a callback that asks this
 * instance first. Closing removes the callback and destroys the instance, while the library stays
 * loaded for later calls. The version query shares the loaded handle but needs neither binding nor
 * instance.
 */
#include "platform/locale_catalog.h"

#include <dlfcn.h>

#include "host/abi/catalog.h"
#include "platform/catalog.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/modules.h"

namespace zyl::host {

namespace {

void* g_handle = nullptr;
MessageCatalog* g_catalog = nullptr;

std::string module_path() { return state().module_dir + "/libvxmgr039zh.so"; }

void* open_module(std::string& error) {
  if (g_handle) return g_handle;
  // A failed load leaves the handle null, so the next call tries again.
  g_handle = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_handle) error = std::string("ERROR: The message catalogue module cannot be loaded: ") + dlerror();
  return g_handle;
}

}  // namespace

bool open_locale_catalog(std::string& error) {
  host_init();
  void* handle = open_module(error);
  if (!handle) return false;
  auto bind = reinterpret_cast<ExtEnvironmentVersionedFn>(dlsym(handle, kCatalogExportEnvironmentVersioned));
  auto factory = reinterpret_cast<CatalogFactoryFn>(dlsym(handle, kCatalogExportFactory));
  if (!bind || !factory) {
    error = "ERROR: " + module_path() + " is not a message catalogue module.";
    return false;
  }
  uint64_t major = 0, minor = 0;
  // Binding comes before the factory call, so an instance is made only once the module has
  // accepted the environment.
  if (bind(environment(), &major, &minor) != 0) {
    error = "ERROR: The message catalogue module refused the host environment.";
    return false;
  }
  g_catalog = factory(nullptr);
  if (!g_catalog || !g_catalog->lookup) {
    error = "ERROR: The message catalogue module made no catalogue.";
    return false;
  }
  set_locale_catalog([](int32_t group, int32_t number) -> std::optional<std::string> {
    const char* text = nullptr;
    // A non-zero result or a null text falls through to the host's own Chinese table.
    if (g_catalog && g_catalog->lookup(g_catalog, &text, group, number) == 0 && text) return std::string(text);
    return Catalog::chinese().find(group, number);
  });
  return true;
}

void close_locale_catalog() {
  // The callback goes first, since it reads the instance that is destroyed next.
  set_locale_catalog(nullptr);
  if (g_catalog && g_catalog->destroy) g_catalog->destroy(g_catalog);
  g_catalog = nullptr;
}

bool catalog_module_version(VersionRecord& out, std::string& path) {
  std::string error;
  void* handle = open_module(error);
  if (!handle) return false;
  auto version = reinterpret_cast<VersionFn>(dlsym(handle, kCatalogExportVersion));
  if (!version || version(&out) != 0) return false;
  path = module_path();
  return true;
}

}  // namespace zyl::host
