// The string-keyed tree that a module hands to the host's search-container extension: the tree
// header, the node links the caller embeds in its own records, the key record, the host lock that
// the locked operations take, and the table of the eight operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

// A host reader-writer lock. Acquire takes (lock, exclusive 0 or 1, wait 1).
struct HostLock;
using LockAcquireFn = int32_t (*)(HostLock*, int32_t exclusive, int32_t wait);
using LockReleaseFn = int32_t (*)(HostLock*);

struct HostLock {
  void* host_private[3];             // 0x00 host's own
  LockAcquireFn acquire;             // 0x18
  LockReleaseFn release;             // 0x20
};
static_assert(offsetof(HostLock, acquire) == 0x18);
static_assert(offsetof(HostLock, release) == 0x20);

// The first two words of every node. Bit 0x02 of a link marks a thread to the in-order neighbour
// on that side (2 alone: no neighbour); bit 0x01 is that side's balance bit, so a node's balance
// is right bit minus left bit. Nodes must therefore be at least 4-byte aligned.
struct NameTreeNode {
  uintptr_t left;                    // 0x00
  uintptr_t right;                   // 0x08
};
static_assert(offsetof(NameTreeNode, right) == 0x08);

inline constexpr uintptr_t kNameLinkBalance = 0x01;
inline constexpr uintptr_t kNameLinkThread = 0x02;

// Key record, found at the tree's key offset inside every node and passed as the search key.
// Keys order by their bytes as unsigned values, a key before any longer key it is a prefix of.
struct NameKey {
  const char* text;                  // 0x00 no NUL needed
  int32_t length;                    // 0x08
};
static_assert(offsetof(NameKey, length) == 0x08);

struct NameTree {
  NameTreeNode* root;                // 0x00 NULL when empty
  int32_t key_offset;                // 0x08 byte offset of the NameKey in every node
  int32_t reserved;
  HostLock* lock;                    // 0x10 used by the locked operations only
};
static_assert(offsetof(NameTree, key_offset) == 0x08);
static_assert(offsetof(NameTree, lock) == 0x10);

using NtreeInsertFn = NameTreeNode* (*)(NameTree*, NameTreeNode*);
using NtreeFindFn = NameTreeNode* (*)(NameTree*, const NameKey*);
using NtreeFindNearFn = NameTreeNode* (*)(NameTree*, const NameKey*, NameTreeNode** predecessor,
                                          NameTreeNode** successor);
using NtreeRemoveFn = NameTreeNode* (*)(NameTree*, const NameKey*);

struct NameTreeOps {
  NtreeInsertFn insert;              // 0x00
  NtreeFindFn find;                  // 0x08
  NtreeFindNearFn find_near;         // 0x10
  NtreeRemoveFn remove;              // 0x18
  NtreeInsertFn insert_locked;       // 0x20
  NtreeFindFn find_locked;           // 0x28
  NtreeFindNearFn find_near_locked;  // 0x30
  NtreeRemoveFn remove_locked;       // 0x38
};
static_assert(offsetof(NameTreeOps, find) == 0x08);
static_assert(offsetof(NameTreeOps, find_near) == 0x10);
static_assert(offsetof(NameTreeOps, remove) == 0x18);
static_assert(offsetof(NameTreeOps, insert_locked) == 0x20);
static_assert(offsetof(NameTreeOps, find_locked) == 0x28);
static_assert(offsetof(NameTreeOps, find_near_locked) == 0x30);
static_assert(offsetof(NameTreeOps, remove_locked) == 0x38);
static_assert(sizeof(NameTreeOps) == 0x40);

}  // namespace zyl

namespace zyl {

// The name container of the vxeavl instance (operation at +0x50): a NameTree that the host owns,
// searched and filled through the module's own NameTreeOps.
struct NameContainerRequest {
  int32_t reserved0;                 // 0x00 0
  int32_t key_offset;                // 0x04
  int32_t reserved8;                 // 0x08 0
  int32_t unlocked;                  // 0x0c 1: only the unlocked operations are used
  const NameTreeOps* ops;            // 0x10
};
static_assert(offsetof(NameContainerRequest, key_offset) == 0x04);
static_assert(offsetof(NameContainerRequest, unlocked) == 0x0c);
static_assert(offsetof(NameContainerRequest, ops) == 0x10);

struct NameContainer;
struct NameContainerOps {
  void (*release)(NameContainer**);                                     // 0x00
  NameTreeNode* (*find)(NameContainer*, const NameKey* key);            // 0x08
  NameTreeNode* (*insert)(NameContainer*, NameTreeNode* node);          // 0x10
};
static_assert(offsetof(NameContainerOps, find) == 0x08);
static_assert(offsetof(NameContainerOps, insert) == 0x10);

struct NameContainer {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  const NameContainerOps* ops;       // 0x10
  NameTree tree;                     // 0x18
};
static_assert(offsetof(NameContainer, ops) == 0x10);
static_assert(offsetof(NameContainer, tree) == 0x18);

inline constexpr size_t kEavlContainerSlot = 0x50;
// (vxeavl instance, request) -> a name container, or NULL.
using EavlContainerFn = NameContainer* (*)(ExtensionInstance*, const NameContainerRequest*);

// The vxeavl instance's typed view.
struct EavlInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kEavlContainerSlot - 0x18) / 8];            // 0x18
  EavlContainerFn make_container;  // kEavlContainerSlot
};
static_assert(offsetof(EavlInstance, make_container) == kEavlContainerSlot);

}  // namespace zyl
