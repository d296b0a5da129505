// The table extension vxtab: its instance makes the step's TableFactory.
#include <mutex>
#include <set>

#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

// The host's factory: the record the module sees, then what the host keeps.
struct Factory {
  TableFactory abi;  // first
  void* run_context;
};

std::mutex g_mu;
std::set<TableFactory*> g_factories;  // their records

void factory_release(TableFactory** factory) {
  if (!factory || !*factory) return;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_factories.erase(*factory)) delete reinterpret_cast<Factory*>(*factory);
  *factory = nullptr;
}

void factory_reset(TableFactory*) {}

TableFactoryOps g_ops{nullptr, &factory_release, &factory_reset};

TableFactory* make_factory(ExtensionInstance*, TableFactoryParams* params, void*) {
  auto* f = new Factory{{kHostObjectTag, 0, nullptr, &g_ops}, params ? params->run_context : nullptr};
  std::lock_guard<std::mutex> lock(g_mu);
  g_factories.insert(&f->abi);
  return &f->abi;
}

void setup(ExtensionImpl* e) { set_slot(e, kTabMakeFactorySlot, MakeTableFactoryFn{&make_factory}); }

struct Register {
  Register() { register_extension("vxtab", &setup); }
} g_register;

}  // namespace

size_t release_table_factories() {
  std::lock_guard<std::mutex> lock(g_mu);
  size_t n = g_factories.size();
  for (TableFactory* f : g_factories) delete reinterpret_cast<Factory*>(f);
  g_factories.clear();
  return n;
}

}  // namespace zyl::host
