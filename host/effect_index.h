// Index trees of the effect-list parser: threaded AVL trees of IndexTreeNodes that the parser
// keeps beside its lists while it reads long effect lists. Each call names where in the node its
// key sits (a byte offset, one of the kEftreeKey* places) and, for byte-string keys, their length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zyl {

struct IndexTreeNode {
  uintptr_t left;              // bit 0 set: thread to the in-order predecessor (1 alone: none)
  uintptr_t right;             // bit 0 set: thread to the in-order successor (1 alone: none)
  int16_t balance;             // right height minus left height
  int16_t reserved16;
  int32_t reserved32;
  alignas(8) int32_t payload[2];  // two int32 words, or one 8-byte key
};
static_assert(offsetof(IndexTreeNode, payload) == 24);
static_assert(sizeof(IndexTreeNode) == 32);

inline constexpr uintptr_t kIndexLinkThread = 1;

// Key places.
inline constexpr int32_t kEftreeKeyFirst = offsetof(IndexTreeNode, payload);       // first int32
inline constexpr int32_t kEftreeKeySecond = offsetof(IndexTreeNode, payload) + 4;  // second int32
inline constexpr int32_t kEftreeKeyBytes = offsetof(IndexTreeNode, payload);       // all 8 bytes
inline constexpr int32_t kEftreeAddressLength = 8;

// Puts an address into the payload as an 8-byte key (the routed-effects and chain trees).
inline void eftree_set_address(IndexTreeNode* node, const void* address) {
  std::memcpy(node->payload, &address, sizeof address);
}
inline void* eftree_address(const IndexTreeNode* node) {
  void* address;
  std::memcpy(&address, node->payload, sizeof address);
  return address;
}

// int32 keys (signed order). The last argument is unused and passed as 0.
// Insert returns the node, or the node already holding an equal key (the tree is then unchanged and
// the caller frees its node).
IndexTreeNode* eftree_insert_int(IndexTreeNode** root, IndexTreeNode* node, int32_t key_place, int32_t unused);
// The node whose int32 at the key place equals the first int32 at `key`.
IndexTreeNode* eftree_find_int(IndexTreeNode* root, const void* key, int32_t key_place, int32_t unused);
// Unlinks the node, clears its two links and returns it; NULL when absent.
IndexTreeNode* eftree_remove_int(IndexTreeNode** root, const void* key, int32_t key_place, int32_t unused);

// Byte-string keys of key_length bytes in unsigned byte order (memcmp).
IndexTreeNode* eftree_insert_text(IndexTreeNode** root, IndexTreeNode* node, int32_t key_place,
                                  int32_t key_length);
IndexTreeNode* eftree_find_text(IndexTreeNode* root, const void* key, int32_t key_place, int32_t key_length);

// Keys in an order of the caller's: compare(context, node) is negative, zero or positive as the
// sought key lies before, at or after the node's key. For insertion the sought key is the new node's.
using EftreeCompareFn = int (*)(const void* context, const IndexTreeNode* node);
IndexTreeNode* eftree_insert_by(IndexTreeNode** root, IndexTreeNode* node, EftreeCompareFn compare,
                                const void* context);
IndexTreeNode* eftree_find_by(IndexTreeNode* root, EftreeCompareFn compare, const void* context);

// In-order walk without a stack: the leftmost node (NULL for an empty tree), then each successor
// (NULL after the last).
IndexTreeNode* eftree_first(IndexTreeNode* root);
IndexTreeNode* eftree_next(IndexTreeNode* node);

}  // namespace zyl
