// NameTree: the string-keyed threaded AVL tree whose operations the module hands to the host's
// search-container extension. The caller owns the nodes; each starts with NameTreeNode and holds
// its NameKey at the tree's key offset.
#pragma once
#include "host/abi/name_tree.h"

namespace zyl {

// Links the node by its key and returns it; when an equal key is present, returns that node and
// leaves the tree unchanged.
NameTreeNode* ntree_insert(NameTree* tree, NameTreeNode* node);
NameTreeNode* ntree_find(NameTree* tree, const NameKey* key);
// The key's node or NULL; either way reports the in-order neighbours of the key's place (NULL
// beyond either end). Either output may be NULL.
NameTreeNode* ntree_find_near(NameTree* tree, const NameKey* key, NameTreeNode** predecessor,
                              NameTreeNode** successor);
// Unlinks and returns the key's node, NULL when absent.
NameTreeNode* ntree_remove(NameTree* tree, const NameKey* key);

// The same under the tree's host lock: exclusive for changes, shared for look-ups.
NameTreeNode* ntree_insert_locked(NameTree* tree, NameTreeNode* node);
NameTreeNode* ntree_find_locked(NameTree* tree, const NameKey* key);
NameTreeNode* ntree_find_near_locked(NameTree* tree, const NameKey* key, NameTreeNode** predecessor,
                                     NameTreeNode** successor);
NameTreeNode* ntree_remove_locked(NameTree* tree, const NameKey* key);

// The table handed to the host, in the order the host expects.
extern const NameTreeOps kNameTreeOps;

}  // namespace zyl
