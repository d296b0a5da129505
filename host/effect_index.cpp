/*
 * Runs one threaded AVL template over three key forms: an int32 at a byte offset in the node, a
 * byte string at such an offset, and an order the caller supplies. Each entry point packs its key
 * into a KeyOrder and hands it with the root to Avl, which reads and writes nodes through
 * IndexLinks. Nothing here allocates or frees nodes. Calls on one tree must keep to the same key
 * form, place and length, or searches go down the wrong branch.
 */
#include "host/effect_index.h"

#include "host/avl_core.h"

namespace zyl {
namespace {

// Bit 0 of a link marks a thread; the balance has a field of its own.
struct IndexLinks {
  using Node = IndexTreeNode;

  static uintptr_t& word(Node* n, int side) { return side ? n->right : n->left; }
  static uintptr_t word(const Node* n, int side) { return side ? n->right : n->left; }

  // Nodes are 8-byte aligned, so bit 0 of an address is free for the mark. Masking it turns a link
  // of 1 alone into null, the end of the walk.
  static Node* target(const Node* n, int side) {
    return reinterpret_cast<Node*>(word(n, side) & ~kIndexLinkThread);
  }
  static bool thread(const Node* n, int side) { return (word(n, side) & kIndexLinkThread) != 0; }
  static void set_child(Node* n, int side, Node* child) { word(n, side) = reinterpret_cast<uintptr_t>(child); }
  static void set_thread(Node* n, int side, Node* to) {
    word(n, side) = reinterpret_cast<uintptr_t>(to) | kIndexLinkThread;
  }
  static int balance(const Node* n) { return n->balance; }
  static void set_balance(Node* n, int b) { n->balance = static_cast<int16_t>(b); }
};

using Avl = avl::ThreadedAvl<IndexLinks>;

// One order type for all three key forms keeps to one instantiation of each tree operation.
struct KeyOrder {
  enum Kind { kInt, kBytes, kCaller };
  Kind kind;
  const void* key;
  int32_t place;
  size_t length;
  EftreeCompareFn compare;

  static KeyOrder of_int(const void* key, int32_t place) { return {kInt, key, place, 0, nullptr}; }
  static KeyOrder of_bytes(const void* key, int32_t place, int32_t length) {
    // A zero or negative length becomes 0, and the comparison then calls every node equal.
    return {kBytes, key, place, length > 0 ? static_cast<size_t>(length) : 0, nullptr};
  }
  static KeyOrder of_caller(EftreeCompareFn compare, const void* context) {
    return {kCaller, context, 0, 0, compare};
  }

  // Negative sends the search left of n, positive right.
  int operator()(const IndexTreeNode* n) const {
    if (kind == kCaller) return compare(key, n);
    const char* at = reinterpret_cast<const char*>(n) + place;
    if (kind == kBytes) return length ? std::memcmp(key, at, length) : 0;
    int32_t a;
    int32_t b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, at, sizeof b);
    // Comparing instead of subtracting avoids overflow, as with INT32_MIN against 1.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

const void* key_in(const IndexTreeNode* node, int32_t place) {
  return reinterpret_cast<const char*>(node) + place;
}

}  // namespace

IndexTreeNode* eftree_insert_int(IndexTreeNode** root, IndexTreeNode* node, int32_t key_place, int32_t) {
  // The key is read from the new node itself, so its payload must be filled before the call.
  return Avl::insert(*root, node, KeyOrder::of_int(key_in(node, key_place), key_place));
}

IndexTreeNode* eftree_find_int(IndexTreeNode* root, const void* key, int32_t key_place, int32_t) {
  return Avl::find(root, KeyOrder::of_int(key, key_place));
}

IndexTreeNode* eftree_remove_int(IndexTreeNode** root, const void* key, int32_t key_place, int32_t) {
  IndexTreeNode* node = Avl::remove(*root, KeyOrder::of_int(key, key_place));
  // Only the links are cleared; payload and balance keep their values.
  if (node) {
    node->left = 0;
    node->right = 0;
  }
  return node;
}

IndexTreeNode* eftree_insert_text(IndexTreeNode** root, IndexTreeNode* node, int32_t key_place,
                                  int32_t key_length) {
  return Avl::insert(*root, node, KeyOrder::of_bytes(key_in(node, key_place), key_place, key_length));
}

IndexTreeNode* eftree_find_text(IndexTreeNode* root, const void* key, int32_t key_place, int32_t key_length) {
  return Avl::find(root, KeyOrder::of_bytes(key, key_place, key_length));
}

IndexTreeNode* eftree_insert_by(IndexTreeNode** root, IndexTreeNode* node, EftreeCompareFn compare,
                                const void* context) {
  return Avl::insert(*root, node, KeyOrder::of_caller(compare, context));
}

IndexTreeNode* eftree_find_by(IndexTreeNode* root, EftreeCompareFn compare, const void* context) {
  return Avl::find(root, KeyOrder::of_caller(compare, context));
}

IndexTreeNode* eftree_first(IndexTreeNode* root) {
  return root ? Avl::extreme(root, 0) : nullptr;
}

// Removal zeroes a node's links, so a walk that removes nodes must fetch the successor first.
IndexTreeNode* eftree_next(IndexTreeNode* node) {
  return Avl::neighbour(node, 1);
}

}  // namespace zyl
