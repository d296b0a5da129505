// Effect index trees: both int32 key places, byte-string keys, caller-ordered trees, the stack-free
// walk, and long random runs checked against std::map/std::set with the invariants decoded from
// the raw nodes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/effect_index.h"

namespace zyl {
namespace {

// A link word carries a tag in its lowest bit: clear means a child, set means a thread to the
// in-order neighbour. With a node at 0x1000, the word 0x1000 is a child link and 0x1001 a thread
// to the same node, so the tag must be masked off before the word is used as a pointer.
const IndexTreeNode* target(uintptr_t word) { return reinterpret_cast<const IndexTreeNode*>(word & ~uintptr_t{1}); }
bool is_thread(uintptr_t word) { return (word & 1) != 0; }

// `place` is a byte offset from the start of the node, not an index into the payload. The copy
// through memcpy reads the key without any aliasing assumption about what type lies there.
int32_t int_at(const IndexTreeNode* n, int32_t place) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(n) + place, sizeof v);
  return v;
}

// Recurses through child links alone and treats a thread as an empty subtree of height 0, so the
// in-order list it appends to does not depend on the threads. Returns the subtree's height, or -1
// with `error` set; callers must stop at -1, since `order` is then incomplete.
int walk(const IndexTreeNode* n, std::vector<const IndexTreeNode*>& order, std::string& error) {
  int hl = 0;
  int hr = 0;
  if (!is_thread(n->left)) {
    // A missing child has to be stored as a thread, so an untagged zero word is an error. The
    // comma expression sets the message and then yields -1.
    if (!target(n->left)) return error = "NULL child link", -1;
    if ((hl = walk(target(n->left), order, error)) < 0) return -1;
  }
  order.push_back(n);
  if (!is_thread(n->right)) {
    if (!target(n->right)) return error = "NULL child link", -1;
    if ((hr = walk(target(n->right), order, error)) < 0) return -1;
  }
  // Balance is right height minus left height: a node whose one child is a right leaf has heights
  // 0/1 and must hold 1.
  if (n->balance != hr - hl)
    return error = "balance " + std::to_string(n->balance) + " but heights " + std::to_string(hl) + "/" +
                   std::to_string(hr),
           -1;
  // The test above shows that the stored balance is truthful; this one limits its size. A node
  // that correctly records a difference of 2 passes there and fails here.
  if (hr - hl > 1 || hl - hr > 1) return error = "not AVL", -1;
  return 1 + (hl > hr ? hl : hr);
}

// Checks balance, heights, threads (a missing neighbour is the value 1), the order given by
// `before`, and that eftree_first/eftree_next visit `expected`. Returns "" when sound.
std::string check_tree(const IndexTreeNode* root, const std::vector<const IndexTreeNode*>& expected,
                       const std::function<bool(const IndexTreeNode*, const IndexTreeNode*)>& before,
                       int* height = nullptr) {
  std::vector<const IndexTreeNode*> order;
  std::string error;
  int h = 0;
  // A null root skips the walk, leaving height 0 and an empty order, which then matches only an
  // empty `expected`.
  if (root && (h = walk(root, order, error)) < 0) return error;
  if (height) *height = h;
  // Compares node addresses, not keys, so a tree holding a different node with the same key is
  // also reported.
  if (order != expected) return "in-order nodes differ from the reference";
  for (size_t i = 0; i < order.size(); ++i) {
    const IndexTreeNode* n = order[i];
    if (i > 0 && !before(order[i - 1], n)) return "keys out of order at " + std::to_string(i);
    uintptr_t pred = reinterpret_cast<uintptr_t>(i > 0 ? order[i - 1] : nullptr);
    uintptr_t succ = reinterpret_cast<uintptr_t>(i + 1 < order.size() ? order[i + 1] : nullptr);
    // For the first node `pred` is null and the expected word is 0 | 1 = 1. The same rule gives
    // the last node's right thread.
    if (is_thread(n->left) && n->left != (pred | 1)) return "bad left thread at " + std::to_string(i);
    if (is_thread(n->right) && n->right != (succ | 1)) return "bad right thread at " + std::to_string(i);
  }
  std::vector<const IndexTreeNode*> walked;
  for (IndexTreeNode* n = eftree_first(const_cast<IndexTreeNode*>(root)); n; n = eftree_next(n)) {
    walked.push_back(n);
    // Threads that form a cycle would make this loop run forever; one node more than expected is
    // enough to give up.
    if (walked.size() > expected.size()) return "eftree_next does not end";
  }
  if (walked != expected) return "eftree_first/eftree_next differ from the reference";
  return "";
}

// Captures `place` by value, so the returned comparison stays valid after this function ends. It
// is strict, which makes check_tree reject two neighbours with equal keys.
auto int_order(int32_t place) {
  return [place](const IndexTreeNode* a, const IndexTreeNode* b) { return int_at(a, place) < int_at(b, place); };
}

// Owns the nodes while the trees merely link them, so a pool has to live as long as its trees are
// used. The deque matters: emplace_back leaves existing elements where they are, whereas a growing
// vector would move them and break the links.
class NodePool {
 public:
  IndexTreeNode* make(int32_t first, int32_t second) {
    IndexTreeNode* n;
    if (free_.empty()) {
      n = &store_.emplace_back();
    } else {
      n = free_.back();
      free_.pop_back();
    }
    // The low bit of this pattern is clear, so a link that insertion failed to set would read as a
    // child pointer rather than as a thread. The balance of 7 likewise lies outside the -1 to 1
    // that walk accepts.
    n->left = n->right = 0xA5A5A5A5A5A5A5A4u;  // insert must not trust stale fields
    n->balance = 7;
    n->payload[0] = first;
    n->payload[1] = second;
    return n;
  }
  // Takes a node that is no longer in a tree, or never got in; the next make overwrites its links
  // and payload.
  void give_back(IndexTreeNode* n) { free_.push_back(n); }

 private:
  std::deque<IndexTreeNode> store_;
  std::vector<IndexTreeNode*> free_;
};

template <class Map>
std::vector<const IndexTreeNode*> nodes_of(const Map& ref) {
  // The reference map iterates in ascending key order, so this list is the in-order sequence
  // check_tree expects.
  std::vector<const IndexTreeNode*> v;
  for (const auto& [k, n] : ref) v.push_back(n);
  return v;
}

TEST(EffectIndex, EmptyTreeAndEnds) {
  IndexTreeNode* root = nullptr;
  int32_t k = 5;
  EXPECT_EQ(eftree_first(root), nullptr);
  EXPECT_EQ(eftree_find_int(root, &k, kEftreeKeyFirst, 0), nullptr);
  EXPECT_EQ(eftree_remove_int(&root, &k, kEftreeKeyFirst, 0), nullptr);

  NodePool pool;
  IndexTreeNode* a = pool.make(5, 50);
  EXPECT_EQ(eftree_insert_int(&root, a, kEftreeKeyFirst, 0), a);
  EXPECT_EQ(root, a);
  EXPECT_EQ(a->left, 1u);  // no neighbours: threads to nothing
  EXPECT_EQ(a->right, 1u);
  EXPECT_EQ(a->balance, 0);
  EXPECT_EQ(eftree_first(root), a);
  EXPECT_EQ(eftree_next(a), nullptr);
  IndexTreeNode* b = pool.make(9, 90);
  eftree_insert_int(&root, b, kEftreeKeyFirst, 0);
  EXPECT_EQ(eftree_next(a), b);
  EXPECT_EQ(eftree_next(b), nullptr);

  // Removing clears the node's links; removing the last node empties the tree.
  EXPECT_EQ(eftree_remove_int(&root, &k, kEftreeKeyFirst, 0), a);
  // Zero differs from the 1 of a linked node without neighbours, so a removed node can be told
  // from one that is alone in its tree.
  EXPECT_EQ(a->left, 0u);
  EXPECT_EQ(a->right, 0u);
  int32_t nine = 9;
  EXPECT_EQ(eftree_remove_int(&root, &nine, kEftreeKeyFirst, 0), b);
  EXPECT_EQ(root, nullptr);
}

TEST(EffectIndex, EqualKeyReturnsExistingNodeUnchanged) {
  IndexTreeNode* root = nullptr;
  NodePool pool;
  std::vector<IndexTreeNode*> nodes;
  for (int32_t k : {40, 20, 60, 10, 30}) {
    nodes.push_back(pool.make(k, k * 10));
    eftree_insert_int(&root, nodes.back(), kEftreeKeyFirst, 0);
  }
  std::vector<IndexTreeNode> before;
  // Whole-node copies let the later memcmp catch a change to links or balance as well as to the
  // payload.
  for (IndexTreeNode* n : nodes) before.push_back(*n);
  IndexTreeNode* root_before = root;
  IndexTreeNode* dup = pool.make(30, -1);
  // Key 30 was inserted fifth, hence nodes[4]. The caller learns that its own node was not linked
  // by getting back a different pointer.
  EXPECT_EQ(eftree_insert_int(&root, dup, kEftreeKeyFirst, 0), nodes[4]);
  EXPECT_EQ(root, root_before);
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(std::memcmp(nodes[i], &before[i], sizeof before[i]), 0) << i;
  EXPECT_EQ(nodes[4]->payload[1], 300);  // the older datum is kept
}

TEST(EffectIndex, KeyPlaceSelectsTheWord) {
  // The same nodes ordered by their first word in one tree and by their second in another.
  const std::pair<int32_t, int32_t> items[] = {{3, 30}, {1, 50}, {2, 10}, {5, 20}, {4, 40}};
  NodePool pool;
  IndexTreeNode* by_first = nullptr;
  IndexTreeNode* by_second = nullptr;
  for (auto [a, b] : items) {
    // Each pair gets two nodes, because a node has one set of links and can sit in one tree at a
    // time.
    eftree_insert_int(&by_first, pool.make(a, b), kEftreeKeyFirst, 0);
    eftree_insert_int(&by_second, pool.make(a, b), kEftreeKeySecond, 0);
  }
  std::vector<int32_t> firsts;
  std::vector<int32_t> seconds;
  for (IndexTreeNode* n = eftree_first(by_first); n; n = eftree_next(n)) firsts.push_back(n->payload[0]);
  for (IndexTreeNode* n = eftree_first(by_second); n; n = eftree_next(n)) seconds.push_back(n->payload[1]);
  EXPECT_EQ(firsts, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(seconds, (std::vector<int32_t>{10, 20, 30, 40, 50}));
  int32_t k = 40;
  IndexTreeNode* found = eftree_find_int(by_second, &k, kEftreeKeySecond, 0);
  ASSERT_NE(found, nullptr);
  // Second word 40 belongs to the pair {4, 40}. The first-word tree holds 1 to 5, so the same key
  // finds nothing there.
  EXPECT_EQ(found->payload[0], 4);
  EXPECT_EQ(eftree_find_int(by_first, &k, kEftreeKeyFirst, 0), nullptr);
  // Keys are signed.
  IndexTreeNode* neg = pool.make(-7, 0);
  // Compared as unsigned, -7 would be 0xFFFFFFF9 and come last instead of first.
  eftree_insert_int(&by_first, neg, kEftreeKeyFirst, 0);
  EXPECT_EQ(eftree_first(by_first), neg);
}

TEST(EffectIndex, ByteKeysCompareUnsigned) {
  IndexTreeNode* root = nullptr;
  NodePool pool;
  auto bytes_node = [&](std::array<unsigned char, 8> key) {
    IndexTreeNode* n = pool.make(0, 0);
    std::memcpy(n->payload, key.data(), 8);
    return n;
  };
  // As a signed char 0x80 is -128 and would sort before 0x7F; as an unsigned byte it is 128 and
  // sorts after.
  IndexTreeNode* high = bytes_node({0x80, 0, 0, 0, 0, 0, 0, 0});
  IndexTreeNode* low = bytes_node({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Equal to `low` in the first seven bytes, so the two are told apart only if the eighth is
  // compared too.
  IndexTreeNode* last_byte = bytes_node({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  for (IndexTreeNode* n : {high, low, last_byte})
    EXPECT_EQ(eftree_insert_text(&root, n, kEftreeKeyBytes, kEftreeAddressLength), n);
  EXPECT_EQ(eftree_first(root), last_byte);
  EXPECT_EQ(eftree_next(last_byte), low);
  EXPECT_EQ(eftree_next(low), high);
  EXPECT_EQ(eftree_find_text(root, high->payload, kEftreeKeyBytes, 8), high);

  // Only key_length bytes count: a 4-byte key at the first word sees these two as equal.
  IndexTreeNode* short_root = nullptr;
  IndexTreeNode* x = pool.make(0x01020304, 1);
  IndexTreeNode* y = pool.make(0x01020304, 2);
  EXPECT_EQ(eftree_insert_text(&short_root, x, kEftreeKeyFirst, 4), x);
  EXPECT_EQ(eftree_insert_text(&short_root, y, kEftreeKeyFirst, 4), x);

  // Addresses as keys, as the routed-effects tree keeps them.
  IndexTreeNode* routed = nullptr;
  int effects[3];
  for (int& e : effects) {
    IndexTreeNode* n = pool.make(0, 0);
    eftree_set_address(n, &e);
    EXPECT_EQ(eftree_insert_text(&routed, n, kEftreeKeyBytes, kEftreeAddressLength), n);
  }
  // The key is the bytes of the pointer itself, so the search is given the address of the variable
  // that holds it.
  const void* sought = &effects[1];
  IndexTreeNode* hit = eftree_find_text(routed, &sought, kEftreeKeyBytes, kEftreeAddressLength);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(eftree_address(hit), &effects[1]);
}

TEST(EffectIndex, CallerOrder) {
  // A descending order of the first word, standing in for an order only the caller knows.
  auto descending = [](const void* context, const IndexTreeNode* n) -> int {
    // `context` points to the sought key, and a negative result means that it comes before node
    // `n`. Seeking 9 at a node holding 5 gives -1, which puts larger values first.
    int32_t sought = *static_cast<const int32_t*>(context);
    return sought > n->payload[0] ? -1 : (sought < n->payload[0] ? 1 : 0);
  };
  IndexTreeNode* root = nullptr;
  NodePool pool;
  for (int32_t k = 0; k < 100; ++k) {
    // 37 and 100 share no factor, so the values 0, 37, 74, 11 and so on hit each of 0 to 99 once,
    // in scattered order.
    int32_t v = (k * 37) % 100;
    IndexTreeNode* n = pool.make(v, 0);
    ASSERT_EQ(eftree_insert_by(&root, n, descending, &n->payload[0]), n);
  }
  int32_t seven = 7;
  IndexTreeNode* dup = pool.make(7, 1);
  EXPECT_EQ(eftree_insert_by(&root, dup, descending, &seven)->payload[1], 0);
  std::vector<const IndexTreeNode*> expected;
  for (IndexTreeNode* n = eftree_first(root); n; n = eftree_next(n)) expected.push_back(n);
  ASSERT_EQ(expected.size(), 100u);
  EXPECT_EQ(check_tree(root, expected,
                       [](const IndexTreeNode* a, const IndexTreeNode* b) { return a->payload[0] > b->payload[0]; }),
            "");
  EXPECT_EQ(expected.front()->payload[0], 99);
  EXPECT_EQ(eftree_find_by(root, descending, &seven)->payload[0], 7);
  // In descending order 100 would come before the first node, 99, so this look-up runs off the
  // front end of the tree.
  int32_t absent = 100;
  EXPECT_EQ(eftree_find_by(root, descending, &absent), nullptr);
}

TEST(EffectIndex, AscendingInsertionGivesPerfectTree) {
  IndexTreeNode* root = nullptr;
  NodePool pool;
  std::map<int32_t, IndexTreeNode*> ref;
  for (int32_t k = 0; k < 1023; ++k) {
    IndexTreeNode* n = pool.make(k, 0);
    eftree_insert_int(&root, n, kEftreeKeyFirst, 0);
    ref[k] = n;
  }
  int height = 0;
  ASSERT_EQ(check_tree(root, nodes_of(ref), int_order(kEftreeKeyFirst), &height), "");
  // 1023 = 2^10 - 1 nodes just fill ten levels. The AVL rule alone would allow a taller tree, so
  // this asks for more than check_tree does.
  EXPECT_EQ(height, 10);
}

TEST(EffectIndex, RemovingEveryPositionOfAFullTree) {
  // 31 = 2^5 - 1 ascending keys fill five levels, so the victims include leaves, inner nodes and
  // the root. The tree is rebuilt each time so that every removal starts from the same shape.
  for (int32_t victim = 0; victim < 31; ++victim) {
    IndexTreeNode* root = nullptr;
    NodePool pool;
    std::map<int32_t, IndexTreeNode*> ref;
    for (int32_t k = 0; k < 31; ++k) {
      ref[k] = pool.make(k, 0);
      eftree_insert_int(&root, ref[k], kEftreeKeyFirst, 0);
    }
    EXPECT_EQ(eftree_remove_int(&root, &victim, kEftreeKeyFirst, 0), ref[victim]);
    ref.erase(victim);
    EXPECT_EQ(check_tree(root, nodes_of(ref), int_order(kEftreeKeyFirst)), "") << "removing " << victim;
  }
}

TEST(EffectIndex, TwoChildRootGivesWayToNeighbourOnHeavierSide) {
  struct Case {
    std::vector<int32_t> inserted;
    int32_t new_root;
  };
  // In the second case 1, 2, 3 rotate to root 2 and 4 hangs below 3, making the right side higher.
  // Removing 2 must therefore bring up 3, not 1.
  const Case cases[] = {
      {{2, 1, 3}, 1},     // level: the predecessor
      {{1, 2, 3, 4}, 3},  // right-heavy: the successor
      {{3, 2, 4, 1}, 2},  // left-heavy: the predecessor
  };
  for (const Case& c : cases) {
    IndexTreeNode* root = nullptr;
    NodePool pool;
    std::map<int32_t, IndexTreeNode*> ref;
    for (int32_t k : c.inserted) eftree_insert_int(&root, ref[k] = pool.make(k, 0), kEftreeKeyFirst, 0);
    int32_t old_root = root->payload[0];
    EXPECT_EQ(eftree_remove_int(&root, &old_root, kEftreeKeyFirst, 0), ref[old_root]);
    ref.erase(old_root);
    EXPECT_EQ(root->payload[0], c.new_root);
    EXPECT_EQ(check_tree(root, nodes_of(ref), int_order(kEftreeKeyFirst)), "");
  }
}

// Random insert, find and remove on two int trees at once (keyed by the first and by the second
// word) against std::map, in growing and shrinking phases.
void random_int_run(uint64_t seed, int ops, int32_t key_range, int phase_length, int check_every,
                    size_t min_largest) {
  // The fixed seed makes a run repeatable, so the "op" number in a failure message leads back to
  // the same state.
  std::mt19937_64 rng(seed);
  struct Tree {
    int32_t place = 0;
    IndexTreeNode* root = nullptr;
    std::map<int32_t, IndexTreeNode*> ref;
  };
  Tree trees[2];
  trees[0].place = kEftreeKeyFirst;
  trees[1].place = kEftreeKeySecond;
  NodePool pool;
  size_t largest = 0;
  for (int op = 0; op < ops; ++op) {
    // Out of ten rolls, a growing phase spends 6 on inserts, 2 on removals and 2 on look-ups; a
    // shrinking phase spends 3, 5 and 2.
    bool growing = (op / phase_length) % 2 == 0;
    int roll = static_cast<int>(rng() % 10);
    int32_t drawn = static_cast<int32_t>(rng() % (2 * key_range + 1)) - key_range;
    int32_t datum = static_cast<int32_t>(rng());
    bool aim = rng() % 4 != 0;
    // The random values are drawn before this loop, so both trees receive the same operations and
    // differ just in which word holds the key.
    for (Tree& t : trees) {
      int32_t k = drawn;
      // Removals and look-ups mostly aim at present keys, or the trees would never shrink.
      if (roll >= (growing ? 6 : 3) && aim && !t.ref.empty()) {
        // Takes the nearest present key at or above the drawn one, wrapping to the smallest: with
        // keys 5 and 9, a draw of 7 gives 9 and a draw of 10 gives 5.
        auto near = t.ref.lower_bound(k);
        k = (near == t.ref.end() ? t.ref.begin() : near)->first;
      }
      auto it = t.ref.find(k);
      if (roll < (growing ? 6 : 3)) {
        // The other word gets the random datum, so an index that compared the wrong word would
        // soon disagree with the map.
        IndexTreeNode* n = t.place == kEftreeKeyFirst ? pool.make(k, datum) : pool.make(datum, k);
        IndexTreeNode* got = eftree_insert_int(&t.root, n, t.place, 0);
        if (it != t.ref.end()) {
          ASSERT_EQ(got, it->second) << "op " << op;
          // The tree kept its older node and never linked this one, so it can be reused at once.
          pool.give_back(n);
        } else {
          ASSERT_EQ(got, n) << "op " << op;
          t.ref.emplace(k, n);
        }
      } else if (roll < 8) {
        IndexTreeNode* got = eftree_remove_int(&t.root, &k, t.place, 0);
        if (it == t.ref.end()) {
          ASSERT_EQ(got, nullptr) << "op " << op;
        } else {
          ASSERT_EQ(got, it->second) << "op " << op;
          ASSERT_EQ(got->left, 0u);
          ASSERT_EQ(got->right, 0u);
          pool.give_back(got);
          t.ref.erase(it);
        }
      } else {
        ASSERT_EQ(eftree_find_int(t.root, &k, t.place, 0), it == t.ref.end() ? nullptr : it->second) << "op " << op;
      }
      largest = std::max(largest, t.ref.size());
      if (op % check_every == 0 || op + 1 == ops) {
        ASSERT_EQ(check_tree(t.root, nodes_of(t.ref), int_order(t.place)), "") << "after op " << op;
      }
    }
  }
  // Guards the test itself: a run whose trees stayed small would pass the checks above while
  // proving little.
  EXPECT_GT(largest, min_largest);
}

TEST(EffectIndex, RandomIntOperationsCheckedAfterEveryStep) { random_int_run(11, 4000, 300, 800, 1, 150); }

TEST(EffectIndex, RandomIntOperationsAgainstStdMap) { random_int_run(12, 100000, 20000, 20000, 997, 2500); }

TEST(EffectIndex, RandomByteKeysAgainstStdSet) {
  // Bytes drawn from values where signed and unsigned order part; std::array compares unsigned
  // bytes lexicographically, as memcmp does.
  static const unsigned char kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  using Key = std::array<unsigned char, 8>;
  std::mt19937_64 rng(13);
  IndexTreeNode* root = nullptr;
  NodePool pool;
  std::map<Key, IndexTreeNode*> ref;
  for (int op = 0; op < 30000; ++op) {
    Key k;
    // Odd steps draw from two byte values, giving 2^8 = 256 possible keys and many duplicates;
    // even steps have 5^8 = 390625 and mostly add new ones.
    for (unsigned char& b : k) b = kBytes[rng() % (op % 2 ? 2 : 5)];  // half the keys from a tiny set
    auto it = ref.find(k);
    if (rng() % 2) {
      IndexTreeNode* n = pool.make(0, 0);
      std::memcpy(n->payload, k.data(), 8);
      IndexTreeNode* got = eftree_insert_text(&root, n, kEftreeKeyBytes, 8);
      // The map is updated after this comparison, so `it` still tells whether the key was present
      // before the insert.
      ASSERT_EQ(got, it == ref.end() ? n : it->second) << "op " << op;
      if (it == ref.end()) ref.emplace(k, n);
    } else {
      ASSERT_EQ(eftree_find_text(root, k.data(), kEftreeKeyBytes, 8), it == ref.end() ? nullptr : it->second)
          << "op " << op;
    }
    if (op % 1999 == 0) {
      ASSERT_EQ(check_tree(root, nodes_of(ref),
                           [](const IndexTreeNode* a, const IndexTreeNode* b) {
                             return std::memcmp(a->payload, b->payload, 8) < 0;
                           }),
                "")
          << "after op " << op;
    }
  }
  EXPECT_GT(ref.size(), 5000u);
}

}  // namespace
}  // namespace zyl
