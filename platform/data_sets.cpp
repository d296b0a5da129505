#include "platform/data_sets.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace zyl::host {

namespace {
constexpr uint32_t kDataSetTag = 0x44415441;  // "DATA"
std::set<HostDataSet*> g_open;
}  // namespace

Libraries& libraries() {
  static Libraries* libs = new Libraries();
  return *libs;
}

HostDataSet* open_data_set(std::string_view name, DsResult& result) {
  DataSetName parsed;
  result = parse_data_set_name(name, parsed);
  if (!result.ok()) return nullptr;
  auto handle = std::make_unique<HostDataSet>();
  handle->tag = kDataSetTag;
  result = read_data_set(libraries(), parsed.library, parsed.member, handle->data);
  if (!result.ok()) return nullptr;
  g_open.insert(handle.get());
  return handle.release();
}

void close_data_set(HostDataSet* handle) {
  if (g_open.erase(handle)) delete handle;
}

void close_step_data_sets() {
  for (HostDataSet* h : g_open) delete h;
  g_open.clear();
}

HostDataSet* as_data_set(void* handle) {
  auto* h = static_cast<HostDataSet*>(handle);
  return g_open.count(h) ? h : nullptr;
}

}  // namespace zyl::host
