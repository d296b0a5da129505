/*
 * Fits the shared threaded AVL algorithms to nodes whose links carry flag bits and whose keys lie
 * at an offset set by the tree. NameLinks tells the algorithms how to read and change a link, and
 * KeyOrder tells them which way to go at a node. The plain operations combine the two, the locked
 * ones call the plain ones while holding the tree's lock, and a table gathers both sets for the
 * host. No operation here allocates or frees a node.
 */
#include "host/ntree.h"

#include <cstring>

#include "host/avl_core.h"

namespace zyl {
namespace {

// Bit 0x02 of a link marks a thread; bit 0x01 is the balance bit of that side.
struct NameLinks {
  using Node = NameTreeNode;
  // Both flags sit in the low two bits of an address, so nodes must be aligned to at least 4
  // bytes. The bits have to be masked off before a link is followed.
  static constexpr uintptr_t kFlags = kNameLinkThread | kNameLinkBalance;

  static uintptr_t& word(Node* n, int side) { return side ? n->right : n->left; }
  static uintptr_t word(const Node* n, int side) { return side ? n->right : n->left; }

  static Node* target(const Node* n, int side) { return reinterpret_cast<Node*>(word(n, side) & ~kFlags); }
  static bool thread(const Node* n, int side) { return (word(n, side) & kNameLinkThread) != 0; }
  static void set_child(Node* n, int side, Node* child) {
    uintptr_t& w = word(n, side);
    // Storing a child drops the thread mark but keeps the balance bit, which belongs to this node
    // and not to the link's target.
    w = reinterpret_cast<uintptr_t>(child) | (w & kNameLinkBalance);
  }
  static void set_thread(Node* n, int side, Node* to) {
    uintptr_t& w = word(n, side);
    w = reinterpret_cast<uintptr_t>(to) | kNameLinkThread | (w & kNameLinkBalance);
  }
  // Right bit minus left bit: -1 when the left side is taller, 1 when the right side is, 0 when
  // neither bit is set.
  static int balance(const Node* n) {
    return static_cast<int>(n->right & kNameLinkBalance) - static_cast<int>(n->left & kNameLinkBalance);
  }
  static void set_balance(Node* n, int b) {
    // Both sides are rewritten, so the two balance bits are never set together. The address and
    // thread mark of each link stay as they were.
    n->left = (n->left & ~kNameLinkBalance) | (b < 0 ? kNameLinkBalance : 0);
    n->right = (n->right & ~kNameLinkBalance) | (b > 0 ? kNameLinkBalance : 0);
  }
};

using Avl = avl::ThreadedAvl<NameLinks>;

// Unsigned bytes over the common prefix, then the shorter key first. Lengths are unsigned 32-bit.
struct KeyOrder {
  const char* text;
  uint32_t length;
  int32_t key_offset;

  KeyOrder(const NameTree* tree, const NameKey* key)
      : text(key->text), length(static_cast<uint32_t>(key->length)), key_offset(tree->key_offset) {}

  // The sign tells where the sought key lies relative to the node: negative before it, positive
  // after it. "ab" against "abc" ties over 2 bytes and gives -1 by length, while "b" against "abc"
  // is decided by the first byte.
  int operator()(const NameTreeNode* n) const {
    const auto* k = reinterpret_cast<const NameKey*>(reinterpret_cast<const char*>(n) + key_offset);
    uint32_t other = static_cast<uint32_t>(k->length);
    uint32_t common = length < other ? length : other;
    // An empty key skips the comparison, so its text pointer is not read, and it sorts before
    // every longer key.
    if (common != 0) {
      int c = std::memcmp(text, k->text, common);
      if (c != 0) return c;
    }
    return length < other ? -1 : (length > other ? 1 : 0);
  }
};

const NameKey* node_key(const NameTree* tree, const NameTreeNode* node) {
  return reinterpret_cast<const NameKey*>(reinterpret_cast<const char*>(node) + tree->key_offset);
}

// Holds the tree's lock for one operation. A tree without a lock is used unlocked rather than
// dereferencing NULL.
class LockHold {
 public:
  // Acquired here and released by the destructor, so each return path of a locked operation gives
  // the lock back.
  LockHold(HostLock* lock, int32_t exclusive) : lock_(lock) {
    if (lock_) lock_->acquire(lock_, exclusive, 1);
  }
  ~LockHold() {
    if (lock_) lock_->release(lock_);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  HostLock* lock_;
};

constexpr int32_t kShared = 0;
constexpr int32_t kExclusive = 1;

}  // namespace

// The order is taken from the node's own key, so the key must be filled in before the call and
// must not change while the node is linked.
NameTreeNode* ntree_insert(NameTree* tree, NameTreeNode* node) {
  return Avl::insert(tree->root, node, KeyOrder(tree, node_key(tree, node)));
}

NameTreeNode* ntree_find(NameTree* tree, const NameKey* key) {
  return Avl::find(tree->root, KeyOrder(tree, key));
}

NameTreeNode* ntree_find_near(NameTree* tree, const NameKey* key, NameTreeNode** predecessor,
                              NameTreeNode** successor) {
  return Avl::find_near(tree->root, KeyOrder(tree, key), predecessor, successor);
}

NameTreeNode* ntree_remove(NameTree* tree, const NameKey* key) {
  return Avl::remove(tree->root, KeyOrder(tree, key));
}

NameTreeNode* ntree_insert_locked(NameTree* tree, NameTreeNode* node) {
  LockHold hold(tree->lock, kExclusive);
  return ntree_insert(tree, node);
}

// The lock is already released when the caller receives the node, so it does not protect later use
// of the pointer.
NameTreeNode* ntree_find_locked(NameTree* tree, const NameKey* key) {
  LockHold hold(tree->lock, kShared);
  return ntree_find(tree, key);
}

NameTreeNode* ntree_find_near_locked(NameTree* tree, const NameKey* key, NameTreeNode** predecessor,
                                     NameTreeNode** successor) {
  LockHold hold(tree->lock, kShared);
  return ntree_find_near(tree, key, predecessor, successor);
}

NameTreeNode* ntree_remove_locked(NameTree* tree, const NameKey* key) {
  LockHold hold(tree->lock, kExclusive);
  return ntree_remove(tree, key);
}

// Entries are matched by position, with the four plain operations before their locked forms;
// reordering them would make the host call the wrong function.
const NameTreeOps kNameTreeOps = {
    ntree_insert,        ntree_find,        ntree_find_near,        ntree_remove,
    ntree_insert_locked, ntree_find_locked, ntree_find_near_locked, ntree_remove_locked,
};

}  // namespace zyl
