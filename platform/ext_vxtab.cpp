// The table extension vxtab: its instance makes the step's TableFactory.
#include <mutex>
#include <set>

#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

struct TableFactory;
struct TableFactoryOps {
  void* reserved;
  void (*release)(TableFactory** factory);  // +0x08
  void (*reset)(TableFactory* factory);     // +0x10
};

struct TableFactory {
  uint32_t tag;
  uint32_t pad;
  void* host_private;
  TableFactoryOps* ops;  // +0x10
  void* run_context;
};
static_assert(offsetof(TableFactory, ops) == 0x10);

std::mutex g_mu;
std::set<TableFactory*> g_factories;

void factory_release(TableFactory** factory) {
  if (!factory || !*factory) return;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_factories.erase(*factory)) delete *factory;
  *factory = nullptr;
}

void factory_reset(TableFactory*) {}

TableFactoryOps g_ops{nullptr, &factory_release, &factory_reset};

struct FactoryParams {
  int32_t one;
  int32_t pad;
  void* anchor;
  int32_t one2;
  int32_t pad2;
  void* run_context;
};

TableFactory* make_factory(ExtensionInstance*, const FactoryParams* params, void*) {
  auto* f = new TableFactory{kHostObjectTag, 0, nullptr, &g_ops, params ? params->run_context : nullptr};
  std::lock_guard<std::mutex> lock(g_mu);
  g_factories.insert(f);
  return f;
}

void setup(ExtensionImpl* e) { set_slot(e, 0x50, &make_factory); }

struct Register {
  Register() { register_extension("vxtab", &setup); }
} g_register;

}  // namespace

size_t release_table_factories() {
  std::lock_guard<std::mutex> lock(g_mu);
  size_t n = g_factories.size();
  for (TableFactory* f : g_factories) delete f;
  g_factories.clear();
  return n;
}

}  // namespace zyl::host
