// The vxeavl name container: find and insert reach the caller's NameTree
// operations over a tree header the host owns, with the caller's key offset;
// bad requests and the knob give no container.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/abi/name_tree.h"
#include "platform/extensions.h"
#include "platform/host_state.h"

namespace zyl::host {

size_t live_name_containers();

namespace {

// A plain unbalanced tree over the right links only: enough to see the
// container forward calls.
struct Node {
  NameTreeNode links;
  NameKey key;
  int32_t counter;
};
static_assert(offsetof(Node, key) == 16 && sizeof(Node) == 40);

int g_calls = 0;

bool same(const NameKey* a, const NameKey* b) {
  return a->length == b->length && std::memcmp(a->text, b->text, static_cast<size_t>(a->length)) == 0;
}
NameKey* key_of(NameTree* t, NameTreeNode* n) {
  return reinterpret_cast<NameKey*>(reinterpret_cast<char*>(n) + t->key_offset);
}
NameTreeNode* list_find(NameTree* t, const NameKey* k) {
  ++g_calls;
  for (NameTreeNode* n = t->root; n; n = reinterpret_cast<NameTreeNode*>(n->right))
    if (same(key_of(t, n), k)) return n;
  return nullptr;
}
NameTreeNode* list_insert(NameTree* t, NameTreeNode* node) {
  ++g_calls;
  if (NameTreeNode* n = list_find(t, key_of(t, node))) return n;
  node->right = reinterpret_cast<uintptr_t>(t->root);
  t->root = node;
  return node;
}

const NameTreeOps kOps{&list_insert, &list_find, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

using MakeFn = NameContainer* (*)(ExtensionInstance*, const NameContainerRequest*);

TEST(Vxeavl, ContainerForwardsToTheCallersOperations) {
  ExtensionInstance* ext = load_extension("vxeavl");
  ASSERT_NE(ext, nullptr);
  auto make = reinterpret_cast<MakeFn>(reinterpret_cast<void**>(ext)[kEavlContainerSlot / 8]);
  NameContainerRequest req{0, 16, 0, 1, &kOps};
  NameContainer* c = make(ext, &req);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tree.key_offset, 16);
  size_t live = live_name_containers();
  Node a{{0, 0}, {"Scale", 5}, 0}, b{{0, 0}, {"scale", 5}, 0}, a2{{0, 0}, {"Scale", 5}, 0};
  g_calls = 0;
  EXPECT_EQ(c->ops->find(c, &a.key), nullptr);
  EXPECT_EQ(c->ops->insert(c, &a.links), &a.links);
  EXPECT_EQ(c->ops->insert(c, &b.links), &b.links);  // bytes, not letters
  EXPECT_EQ(c->ops->insert(c, &a2.links), &a.links);
  NameKey k{"Scale", 5};
  EXPECT_EQ(c->ops->find(c, &k), &a.links);
  EXPECT_GT(g_calls, 3);
  c->ops->release(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(live_name_containers(), live - 1);

  NameContainerRequest no_ops{0, 16, 0, 1, nullptr};
  EXPECT_EQ(make(ext, &no_ops), nullptr);
  NameContainerRequest low{0, 8, 0, 1, &kOps};  // the key would overlap the links
  EXPECT_EQ(make(ext, &low), nullptr);
  state().knobs.name_container_fails = true;
  EXPECT_EQ(make(ext, &req), nullptr);
  state().knobs.name_container_fails = false;
  ext->release(ext);
}

}  // namespace
}  // namespace zyl::host
