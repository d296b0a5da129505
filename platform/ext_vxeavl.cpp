// The search-container extension vxeavl: a container is a NameTree header that
// the host owns; its find and insert go through the module's own NameTreeOps,
// so key order and node links stay the module's.
#include <mutex>
#include <new>
#include <set>

#include "host/abi/name_tree.h"
#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/host_state.h"

namespace zyl::host {

namespace {

// Hands out search containers as plain NameContainer pointers and keeps the caller's NameTreeOps
// beside them. make_container checks the request, allocates a ContainerImpl, records it in g_live
// and returns its abi member. Find and insert cast that pointer back, which works only while abi
// is the first member, and pass the tree to the caller's functions. container_release frees only
// what it can still find in g_live.
struct ContainerImpl {
  NameContainer abi{};  // first
  const NameTreeOps* ops = nullptr;
};

// Guards g_live, not the trees: find and insert run without it.
std::mutex g_mu;
std::set<ContainerImpl*> g_live;

void container_release(NameContainer** c) {
  if (!c || !*c) return;
  auto* impl = reinterpret_cast<ContainerImpl*>(*c);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The set is searched by pointer value before anything is read through it, so an unknown
    // pointer leaves *c as it was.
    if (!g_live.erase(impl)) return;
  }
  delete impl;
  *c = nullptr;
}

NameTreeNode* container_find(NameContainer* c, const NameKey* key) {
  if (!c || !key) return nullptr;
  auto* impl = reinterpret_cast<ContainerImpl*>(c);
  return impl->ops->find(&c->tree, key);
}

NameTreeNode* container_insert(NameContainer* c, NameTreeNode* node) {
  if (!c || !node) return nullptr;
  auto* impl = reinterpret_cast<ContainerImpl*>(c);
  return impl->ops->insert(&c->tree, node);
}

const NameContainerOps g_ops{&container_release, &container_find, &container_insert};

NameContainer* make_container(ExtensionInstance*, const NameContainerRequest* req) {
  if (!req || !req->ops || !req->ops->find || !req->ops->insert) return nullptr;
  // The key has to lie behind the node header, so an offset inside the header is refused.
  if (req->key_offset < static_cast<int32_t>(sizeof(NameTreeNode))) return nullptr;
  if (state().knobs.name_container_fails) return nullptr;
  auto* impl = new (std::nothrow) ContainerImpl();
  if (!impl) return nullptr;
  impl->abi.tag = kHostObjectTag;
  impl->abi.host_private = impl;
  impl->abi.ops = &g_ops;
  impl->abi.tree.root = nullptr;
  impl->abi.tree.key_offset = req->key_offset;
  impl->ops = req->ops;
  std::lock_guard<std::mutex> lock(g_mu);
  g_live.insert(impl);
  return &impl->abi;
}

}  // namespace

void setup_vxeavl(ExtensionImpl* e) { set_slot(e, kEavlContainerSlot, &make_container); }

size_t live_name_containers() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_live.size();
}

}  // namespace zyl::host
