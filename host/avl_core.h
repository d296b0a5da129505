// Threaded AVL tree over nodes that the caller embeds in its own records.
//
// The link encoding comes from a traits class L:
//   using Node;
//   static Node* target(const Node*, int side);       // pointer part of a link (side 0 left, 1 right)
//   static bool thread(const Node*, int side);        // the link is a thread, not a child
//   static void set_child(Node*, int side, Node*);
//   static void set_thread(Node*, int side, Node*);   // nullptr: no neighbour on that side
//   static int balance(const Node*);                  // right height minus left height
//   static void set_balance(Node*, int);
// Links may carry balance information (set_child/set_thread then keep it); every node whose links
// change here gets its balance set afterwards.
//
// A key order is any callable cmp(const Node*) -> int: negative, zero or positive as the sought
// key lies before, at or after the node's key.
//
// Nothing recurses or allocates: changes keep the path from the root in fixed arrays.
#pragma once

namespace zyl::avl {

// An AVL tree of height 90 needs more nodes than any address space holds; the room only guards
// against damaged trees.
inline constexpr int kMaxPath = 96;

template <class L>
struct ThreadedAvl {
  using Node = typename L::Node;

  // Last node on the given side within the subtree of n.
  static Node* extreme(Node* n, int side) {
    while (!L::thread(n, side)) n = L::target(n, side);
    return n;
  }

  // In-order neighbour of n on the given side, nullptr at the end.
  static Node* neighbour(Node* n, int side) {
    if (L::thread(n, side)) return L::target(n, side);
    return extreme(L::target(n, side), !side);
  }

  template <class Cmp>
  static Node* find(Node* root, const Cmp& cmp) {
    for (Node* q = root; q;) {
      int c = cmp(q);
      if (c == 0) return q;
      int side = c > 0;
      if (L::thread(q, side)) return nullptr;
      q = L::target(q, side);
    }
    return nullptr;
  }

  // The node with the key (or nullptr) and the in-order neighbours of the key's place.
  template <class Cmp>
  static Node* find_near(Node* root, const Cmp& cmp, Node** predecessor, Node** successor) {
    Node* found = nullptr;
    Node* before = nullptr;
    Node* after = nullptr;
    for (Node* q = root; q;) {
      int c = cmp(q);
      if (c == 0) {
        found = q;
        before = neighbour(q, 0);
        after = neighbour(q, 1);
        break;
      }
      int side = c > 0;
      if (L::thread(q, side)) {
        // The key would hang below q on this side: q is its neighbour there, q's thread the other.
        before = side ? q : L::target(q, 0);
        after = side ? L::target(q, 1) : q;
        break;
      }
      q = L::target(q, side);
    }
    if (predecessor) *predecessor = before;
    if (successor) *successor = after;
    return found;
  }

  // Links n by the key order; returns n, or the node already holding an equal key (the tree is
  // then unchanged). nullptr only for a damaged tree deeper than any AVL tree can be.
  template <class Cmp>
  static Node* insert(Node*& root, Node* n, const Cmp& cmp) {
    if (!root) {
      L::set_thread(n, 0, nullptr);
      L::set_thread(n, 1, nullptr);
      L::set_balance(n, 0);
      root = n;
      return n;
    }
    Node* path[kMaxPath];
    unsigned char sides[kMaxPath];
    int k = 0;
    Node* q = root;
    int side;
    for (;;) {
      int c = cmp(q);
      if (c == 0) return q;
      side = c > 0;
      if (k == kMaxPath) return nullptr;
      path[k] = q;
      sides[k] = static_cast<unsigned char>(side);
      ++k;
      if (L::thread(q, side)) break;
      q = L::target(q, side);
    }
    L::set_thread(n, side, L::target(q, side));
    L::set_thread(n, !side, q);
    L::set_balance(n, 0);
    L::set_child(q, side, n);

    for (int i = k - 1; i >= 0; --i) {
      Node* y = path[i];
      int heavy = sides[i];
      int s = heavy ? 1 : -1;
      int b = L::balance(y);
      if (b == 0) {
        L::set_balance(y, s);
        continue;
      }
      if (b == -s) {
        L::set_balance(y, 0);
        break;
      }
      Node* top = L::balance(L::target(y, heavy)) == s ? rotate_single(y, heavy) : rotate_double(y, heavy);
      replace_in_parent(root, path, sides, i, top);
      break;
    }
    return n;
  }

  // Unlinks the node with the key and returns it (its own links are left as they were), or nullptr.
  template <class Cmp>
  static Node* remove(Node*& root, const Cmp& cmp) {
    Node* path[kMaxPath];
    unsigned char sides[kMaxPath];
    int k = 0;
    Node* q = root;
    if (!q) return nullptr;
    for (;;) {
      int c = cmp(q);
      if (c == 0) break;
      int side = c > 0;
      if (L::thread(q, side)) return nullptr;
      if (k == kMaxPath) return nullptr;
      path[k] = q;
      sides[k] = static_cast<unsigned char>(side);
      ++k;
      q = L::target(q, side);
    }

    bool left_thread = L::thread(q, 0);
    bool right_thread = L::thread(q, 1);
    if (left_thread && right_thread) {
      // A leaf gives its parent back the thread it held on that side.
      if (k == 0)
        root = nullptr;
      else
        L::set_thread(path[k - 1], sides[k - 1], L::target(q, sides[k - 1]));
    } else if (left_thread || right_thread) {
      int side = left_thread ? 1 : 0;  // side of the only child
      Node* child = L::target(q, side);
      // The neighbour of q on the child's side threads back to q; it now threads past it.
      L::set_thread(extreme(child, !side), !side, L::target(q, !side));
      if (k == 0)
        root = child;
      else
        L::set_child(path[k - 1], sides[k - 1], child);
    } else {
      // Two children: the in-order neighbour on the heavier side (the left one when level) moves
      // into q's place, so the shrink happens where there is height to spare.
      int e = L::balance(q) > 0 ? 1 : 0;
      if (k == kMaxPath) return nullptr;
      int j = k;
      path[k] = q;
      sides[k] = static_cast<unsigned char>(e);
      ++k;
      Node* r = L::target(q, e);
      Node* t;
      if (L::thread(r, !e)) {
        t = r;  // keeps its own subtree on side e
      } else {
        Node* s = r;
        for (;;) {
          if (k == kMaxPath) return nullptr;
          path[k] = s;
          sides[k] = static_cast<unsigned char>(!e);
          ++k;
          Node* u = L::target(s, !e);
          if (L::thread(u, !e)) {
            t = u;
            break;
          }
          s = u;
        }
        if (L::thread(t, e))
          L::set_thread(s, !e, t);  // t stays s's neighbour
        else
          L::set_child(s, !e, L::target(t, e));
        L::set_child(t, e, r);
      }
      L::set_thread(extreme(L::target(q, !e), e), e, t);
      L::set_child(t, !e, L::target(q, !e));
      L::set_balance(t, L::balance(q));
      if (j == 0)
        root = t;
      else
        L::set_child(path[j - 1], sides[j - 1], t);
      path[j] = t;
    }

    for (int i = k - 1; i >= 0; --i) {
      Node* y = path[i];
      int shrunk = sides[i];
      int s = shrunk ? 1 : -1;
      int b = L::balance(y);
      if (b == s) {
        L::set_balance(y, 0);
        continue;
      }
      if (b == 0) {
        L::set_balance(y, -s);
        break;
      }
      int heavy = !shrunk;
      int xb = L::balance(L::target(y, heavy));
      Node* top = xb == s ? rotate_double(y, heavy) : rotate_single(y, heavy);
      replace_in_parent(root, path, sides, i, top);
      if (xb == 0) break;  // the rotated subtree kept its height
    }
    return q;
  }

 private:
  static void replace_in_parent(Node*& root, Node* const* path, const unsigned char* sides, int i, Node* top) {
    if (i == 0)
      root = top;
    else
      L::set_child(path[i - 1], sides[i - 1], top);
  }

  // y is two higher on side h than on the other; its child x there does not lean away from h.
  static Node* rotate_single(Node* y, int h) {
    int sh = h ? 1 : -1;
    Node* x = L::target(y, h);
    int xb = L::balance(x);
    if (L::thread(x, !h))
      L::set_thread(y, h, x);
    else
      L::set_child(y, h, L::target(x, !h));
    L::set_child(x, !h, y);
    if (xb == 0) {
      L::set_balance(y, sh);
      L::set_balance(x, -sh);
    } else {
      L::set_balance(y, 0);
      L::set_balance(x, 0);
    }
    return x;
  }

  // y is two higher on side h; its child x there leans away from h, toward the grandchild w.
  static Node* rotate_double(Node* y, int h) {
    int sh = h ? 1 : -1;
    Node* x = L::target(y, h);
    Node* w = L::target(x, !h);
    int wb = L::balance(w);
    if (L::thread(w, h))
      L::set_thread(x, !h, w);
    else
      L::set_child(x, !h, L::target(w, h));
    if (L::thread(w, !h))
      L::set_thread(y, h, w);
    else
      L::set_child(y, h, L::target(w, !h));
    L::set_child(w, h, x);
    L::set_child(w, !h, y);
    L::set_balance(y, wb == sh ? -sh : 0);
    L::set_balance(x, wb == -sh ? sh : 0);
    L::set_balance(w, 0);
    return w;
  }
};

}  // namespace zyl::avl
