/*
 * Hands data sets out as opaque handles and keeps each open one in a single registry. Opening or
 * adopting adds a handle, closing removes and deletes it, and a pointer coming back from a module
 * is looked up there before it is used.
 */
#include "platform/data_sets.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace zyl::host {

namespace {
constexpr uint32_t kDataSetTag = 0x44415441;  // "DATA"
std::set<HostDataSet*> g_open;

// The data set object's next-row operation: the current BY group's next row, NULL at its end, when
// the cursor also stops reading.
int32_t object_next_row(InputCursor* cursor) {
  auto* h = cursor ? reinterpret_cast<HostDataSet*>(cursor->data_set) : nullptr;
  // The pointer is only compared here; a closed handle is refused without being read.
  if (!h || !g_open.count(h)) return static_cast<int32_t>(0x803FC002u);
  if (h->data.next_row()) {
    h->row_marker = h->data.current_row();
    // The cursor points into the handle itself, so its row is good only while the data set is
    // open.
    cursor->row = &h->row_marker;
  } else {
    cursor->row = nullptr;
    cursor->flags &= ~kCursorReading;
  }
  return 0;
}
void* g_object_ops[1] = {reinterpret_cast<void*>(&object_next_row)};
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
  handle->object.ops = g_object_ops;
  handle->tag = kDataSetTag;
  result = read_data_set(libraries(), parsed.library, parsed.member, handle->data);
  if (!result.ok()) return nullptr;
  g_open.insert(handle.get());
  return handle.release();
}

HostDataSet* adopt_data_set(DataSet data) {
  auto handle = std::make_unique<HostDataSet>();
  handle->object.ops = g_object_ops;
  handle->tag = kDataSetTag;
  handle->data = std::move(data);
  g_open.insert(handle.get());
  return handle.release();
}

void close_data_set(HostDataSet* handle) {
  // A second close, or a pointer not in the registry, erases nothing and so deletes nothing.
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

HostReader* as_reader(void* handle) {
  // A module holds the address of the abi member, so that address identifies the reader.
  for (HostDataSet* ds : g_open) {
    for (const auto& r : ds->readers)
      if (static_cast<void*>(&r->abi) == handle) return r->released ? nullptr : r.get();
  }
  return nullptr;
}

}  // namespace zyl::host
