// NameTree: key order, neighbours, removal, the locked forms, and long random runs checked
// against std::map with every structural invariant decoded from the raw link words.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ntree.h"

namespace zyl {
namespace {

// A caller's record: links first, the key record at byte 16 (as the parameter-name builder asks).
struct Rec {
  NameTreeNode links;
  NameKey key;
  int32_t id;
  char text[12];
};
static_assert(offsetof(Rec, key) == 16);

// The key record deeper in the node, to see that the tree goes by its key offset.
struct FarRec {
  NameTreeNode links;
  char other[24];
  NameKey key;
  char text[12];
};
// Two link words of 8 bytes, then 24 bytes of other data: 16 + 24 = 40.
static_assert(offsetof(FarRec, key) == 40);

// std::string orders by unsigned bytes with a prefix first: the reference key order.
std::string key_of(const NameTree& tree, const NameTreeNode* n) {
  // The key is found from the node's address through the tree's own offset, so one helper serves
  // both Rec and FarRec. Copying by length keeps zero bytes inside a key.
  const auto* k = reinterpret_cast<const NameKey*>(reinterpret_cast<const char*>(n) + tree.key_offset);
  return std::string(k->text, static_cast<size_t>(k->length));
}

// A link word is a node address with two flags in its low bits: bit 0 for balance, bit 1 for a
// thread. Both must be masked off before the address is used, which relies on nodes being aligned
// to at least 4 bytes.
const NameTreeNode* link_target(uintptr_t word) {
  return reinterpret_cast<const NameTreeNode*>(word & ~uintptr_t{3});
}
// With this bit set the word leads to the in-order neighbour instead of a child. Following it as a
// child would make a recursive walk run in circles.
bool link_thread(uintptr_t word) { return (word & 2) != 0; }

// Walks the child links; returns the height, or -1 after writing the first fault into `error`.
int walk_ntree(const NameTree& tree, const NameTreeNode* n, std::vector<const NameTreeNode*>& order, std::string& error) {
  // Heights of the two subtrees. A threaded side has no child and keeps height 0.
  int hl = 0;
  int hr = 0;
  if (!link_thread(n->left)) {
    // The comma expression stores the message first and then returns -1, which each caller up the
    // recursion passes on unchanged.
    if (!link_target(n->left)) return error = "NULL child link", -1;
    if ((hl = walk_ntree(tree, link_target(n->left), order, error)) < 0) return -1;
  }
  order.push_back(n);
  if (!link_thread(n->right)) {
    if (!link_target(n->right)) return error = "NULL child link", -1;
    if ((hr = walk_ntree(tree, link_target(n->right), order, error)) < 0) return -1;
  }
  // The bit in the right word means right-heavy, the bit in the left word left-heavy. With heights
  // 1 on the left and 2 on the right, only the right bit is set and 1 - 0 equals 2 - 1.
  int stored = static_cast<int>(n->right & 1) - static_cast<int>(n->left & 1);
  // Needs its own test: two set bits subtract to 0 and would pass as a level node in the
  // comparison below.
  if ((n->left & 1) && (n->right & 1)) return error = "both balance bits set at " + key_of(tree, n), -1;
  if (stored != hr - hl)
    return error = "balance " + std::to_string(stored) + " but heights " + std::to_string(hl) + "/" +
                   std::to_string(hr) + " at " + key_of(tree, n),
           -1;
  if (hr - hl > 1 || hl - hr > 1) return error = "not AVL at " + key_of(tree, n), -1;
  return 1 + (hl > hr ? hl : hr);
}

// Checks order, balance, heights and every thread, and that the threaded walk visits `expected`
// in order. Returns "" when the tree is sound; *height gets the tree's height.
std::string check_tree_ntree(const NameTree& tree, const std::vector<const NameTreeNode*>& expected, int* height = nullptr) {
  std::vector<const NameTreeNode*> order;
  std::string error;
  int h = 0;
  // An empty tree skips the walk, leaving height 0 and an empty order, which matches only an empty
  // `expected`.
  if (tree.root && (h = walk_ntree(tree, tree.root, order, error)) < 0) return error;
  if (height) *height = h;
  // Compares node addresses, so a different record with an equal key is also caught.
  if (order != expected) return "in-order nodes differ from the reference";
  for (size_t i = 0; i < order.size(); ++i) {
    const NameTreeNode* n = order[i];
    // The comparison is strict, so two nodes with equal keys fail as well.
    if (i > 0 && !(key_of(tree, order[i - 1]) < key_of(tree, n))) return "keys out of order at " + key_of(tree, n);
    const NameTreeNode* before = i > 0 ? order[i - 1] : nullptr;
    const NameTreeNode* after = i + 1 < order.size() ? order[i + 1] : nullptr;
    // A thread word must be exactly the neighbour's address plus the thread bit, with the balance
    // bit clear. The first node has no predecessor, so its left word must be the bare value 2; the
    // same holds for the last node's right word.
    if (link_thread(n->left) && n->left != (reinterpret_cast<uintptr_t>(before) | 2))
      return "bad left thread at " + key_of(tree, n);
    if (link_thread(n->right) && n->right != (reinterpret_cast<uintptr_t>(after) | 2))
      return "bad right thread at " + key_of(tree, n);
  }
  // The walk along threads alone, as a stack-free caller would do it.
  std::vector<const NameTreeNode*> threaded;
  const NameTreeNode* n = tree.root;
  // The walk starts at the smallest key, reached by going left until a thread is met.
  if (n)
    while (!link_thread(n->left)) n = link_target(n->left);
  while (n) {
    threaded.push_back(n);
    // Damaged threads could form a cycle; stopping once there are more nodes than expected turns
    // an endless loop into a message.
    if (threaded.size() > expected.size()) return "threaded walk does not end";
    uintptr_t r = n->right;
    n = link_target(r);
    // A right thread already leads to the successor. After a real right child, the successor is
    // the leftmost node of that subtree. The last node's thread has a null target, which ends the
    // loop.
    if (!link_thread(r))
      while (!link_thread(n->left)) n = link_target(n->left);
  }
  if (threaded != expected) return "threaded walk differs from the reference";
  return "";
}

template <class R>
NameTree tree_for() {
  // The tree starts empty and learns where R keeps its key; tests of the locked forms set `lock`
  // afterwards.
  return NameTree{nullptr, static_cast<int32_t>(offsetof(R, key)), 0, nullptr};
}

// Records with stable addresses, recycled through a free list.
class RecPool {
 public:
  Rec* make(const std::string& key) {
    Rec* r;
    if (free_.empty()) {
      // Growing a deque at its end does not move the elements it has, so link words that point at
      // earlier records stay valid.
      r = &store_.emplace_back();
    } else {
      r = free_.back();
      free_.pop_back();
    }
    std::memset(&r->links, 0xA5, sizeof r->links);  // insert must not trust stale links
    // Copies without a terminator and without a length check: a key may have at most the 12 bytes
    // of `text`. The key record points into the same record, so the key lives as long as its node.
    std::memcpy(r->text, key.data(), key.size());
    r->key = NameKey{r->text, static_cast<int32_t>(key.size())};
    r->id = next_id_++;
    return r;
  }
  // The record must be out of the tree by now, either removed or refused as a duplicate, because
  // the next make() overwrites its links and text.
  void give_back(Rec* r) { free_.push_back(r); }

 private:
  std::deque<Rec> store_;
  std::vector<Rec*> free_;
  int32_t next_id_ = 0;
};

// Search keys refer to their text: pass literals or strings that outlive the key.
NameKey key(const std::string& s) { return NameKey{s.data(), static_cast<int32_t>(s.size())}; }
// Literals pick this overload, so no temporary string is made whose text would be gone after the
// call. It stops at the first zero byte; keys that contain one need the std::string form.
NameKey key(const char* s) { return NameKey{s, static_cast<int32_t>(std::strlen(s))}; }

// The map iterates in key order, so the result is the in-order node list that check_tree_ntree
// expects.
std::vector<const NameTreeNode*> nodes_of_ntree(const std::map<std::string, Rec*>& ref) {
  std::vector<const NameTreeNode*> v;
  for (const auto& [k, r] : ref) v.push_back(&r->links);
  return v;
}

TEST(NameTree, KeyOrderIsUnsignedBytesWithPrefixesFirst) {
  NameTree tree = tree_for<Rec>();
  RecPool pool;
  // Inserted out of order; the walk must give them sorted.
  const std::vector<std::string> keys = {"ABC", std::string("\x80", 1), "AB", "", std::string("A\0", 2),
                                         "A",   std::string("\x7F", 1), "B",  std::string("AB\xFF", 3)};
  std::map<std::string, Rec*> ref;
  for (const std::string& k : keys) {
    Rec* r = pool.make(k);
    ASSERT_EQ(ntree_insert(&tree, &r->links), &r->links);
    ref[k] = r;
  }
  ASSERT_EQ(check_tree_ntree(tree, nodes_of_ntree(ref)), "");
  std::vector<std::string> walked;
  for (const NameTreeNode* n : nodes_of_ntree(ref)) walked.push_back(key_of(tree, n));
  // A prefix comes before its extensions, even when the extension is a zero byte: "A", then "A\0",
  // then "AB". Read as signed bytes, \x80 would be -128 and sort ahead of "A" instead of last.
  const std::vector<std::string> sorted = {"",   "A",  std::string("A\0", 2), "AB", "ABC", std::string("AB\xFF", 3),
                                           "B", "\x7F", std::string("\x80", 1)};
  EXPECT_EQ(walked, sorted);
  for (const std::string& k : keys) {
    NameKey sought = key(k);
    EXPECT_EQ(ntree_find(&tree, &sought), &ref[k]->links) << k;
  }
  // Has the present key "ABC" as a prefix, so a search that compared only the shorter length would
  // wrongly match.
  NameKey absent = key("ABCD");
  EXPECT_EQ(ntree_find(&tree, &absent), nullptr);
}

TEST(NameTree, EqualKeyReturnsPresentNodeAndChangesNothing) {
  NameTree tree = tree_for<Rec>();
  RecPool pool;
  std::vector<Rec*> recs;
  for (const char* k : {"M", "F", "T", "B", "H"}) {
    recs.push_back(pool.make(k));
    ntree_insert(&tree, &recs.back()->links);
  }
  // Copies the link words themselves, balance and thread bits included, so that even a rebalancing
  // without a new node would show.
  std::vector<NameTreeNode> before;
  for (Rec* r : recs) before.push_back(r->links);
  NameTreeNode* root_before = tree.root;

  Rec* again = pool.make("H");
  // These are the filler bytes from make(). A refused insert must leave them alone, so the
  // caller's record is not half linked.
  NameTreeNode stale = again->links;
  EXPECT_EQ(ntree_insert(&tree, &again->links), &recs[4]->links);
  EXPECT_EQ(tree.root, root_before);
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i]->links.left, before[i].left);
    EXPECT_EQ(recs[i]->links.right, before[i].right);
  }
  EXPECT_EQ(again->links.left, stale.left);
  EXPECT_EQ(again->links.right, stale.right);
}

TEST(NameTree, FindNearReportsNeighbours) {
  NameTree tree = tree_for<Rec>();
  RecPool pool;
  // Starting from a non-null value shows that the call itself clears both neighbours on an empty
  // tree.
  NameTreeNode* pred = reinterpret_cast<NameTreeNode*>(8);
  NameTreeNode* succ = reinterpret_cast<NameTreeNode*>(8);
  NameKey b = key("B");
  EXPECT_EQ(ntree_find_near(&tree, &b, &pred, &succ), nullptr);
  EXPECT_EQ(pred, nullptr);
  EXPECT_EQ(succ, nullptr);

  std::map<std::string, NameTreeNode*> at;
  for (const char* k : {"B", "D", "F", "H"}) {
    Rec* r = pool.make(k);
    ntree_insert(&tree, &r->links);
    at[k] = &r->links;
  }
  struct Case {
    const char* key;
    const char* found;
    const char* pred;
    const char* succ;
  };
  const Case cases[] = {
      {"A", nullptr, nullptr, "B"},  // smaller than every key
      {"", nullptr, nullptr, "B"},
      {"B", "B", nullptr, "D"},
      {"BA", nullptr, "B", "D"},     // a longer key after its prefix
      {"E", nullptr, "D", "F"},
      {"F", "F", "D", "H"},
      {"H", "H", "F", nullptr},
      {"Z", nullptr, "H", nullptr},  // greater than every key
  };
  // Turns a name from the table into its node, and a null name into "no node expected".
  auto node = [&](const char* k) { return k ? at.at(k) : nullptr; };
  for (const Case& c : cases) {
    NameKey sought = key(c.key);
    EXPECT_EQ(ntree_find_near(&tree, &sought, &pred, &succ), node(c.found)) << c.key;
    EXPECT_EQ(pred, node(c.pred)) << c.key;
    EXPECT_EQ(succ, node(c.succ)) << c.key;
    // Neighbours are optional outputs.
    EXPECT_EQ(ntree_find_near(&tree, &sought, nullptr, nullptr), node(c.found)) << c.key;
  }
}

TEST(NameTree, RemovalKeepsThreadsAndEmptiesTree) {
  NameTree tree = tree_for<Rec>();
  RecPool pool;
  Rec* only = pool.make("ONLY");
  ntree_insert(&tree, &only->links);
  // A proper prefix of the only key must not match, and the failed removal must leave the root in
  // place.
  NameKey absent = key("ONL");
  EXPECT_EQ(ntree_remove(&tree, &absent), nullptr);
  EXPECT_EQ(tree.root, &only->links);
  NameKey k = key("ONLY");
  // Removal hands back the caller's own node; the tree frees nothing. Taking out the last node
  // must reset the root to null, and a further removal then finds nothing.
  EXPECT_EQ(ntree_remove(&tree, &k), &only->links);
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(ntree_remove(&tree, &k), nullptr);

  // Every removal position of a full tree of 15: leaves, one-child and two-children nodes, root.
  for (int victim = 0; victim < 15; ++victim) {
    // Each victim gets a fresh tree. Fifteen keys inserted in ascending order give the perfect
    // tree of height 4 with 'h' at the root, so each removal starts from the same shape.
    NameTree t = tree_for<Rec>();
    RecPool p;
    std::map<std::string, Rec*> ref;
    for (int i = 0; i < 15; ++i) {
      std::string s = std::string(1, static_cast<char>('a' + i));
      Rec* r = p.make(s);
      ntree_insert(&t, &r->links);
      ref[s] = r;
    }
    std::string s(1, static_cast<char>('a' + victim));
    NameKey vk = key(s);
    EXPECT_EQ(ntree_remove(&t, &vk), &ref[s]->links);
    ref.erase(s);
    EXPECT_EQ(check_tree_ntree(t, nodes_of_ntree(ref)), "") << "removing " << s;
  }
}

TEST(NameTree, TwoChildRootGivesWayToNeighbourOnHeavierSide) {
  struct Case {
    std::vector<std::string> inserted;
    std::string new_root;
  };
  // In the second case a, b, c rotate to root b, and d then hangs below c. The right side has
  // height 2 against 1 on the left, so removing b brings up c. The third case mirrors this with a
  // below b.
  const Case cases[] = {
      {{"b", "a", "c"}, "a"},       // level: the predecessor
      {{"a", "b", "c", "d"}, "c"},  // right-heavy: the successor
      {{"c", "b", "d", "a"}, "b"},  // left-heavy: the predecessor
  };
  for (const Case& c : cases) {
    NameTree tree = tree_for<Rec>();
    RecPool pool;
    std::map<std::string, Rec*> ref;
    for (const std::string& k : c.inserted) ntree_insert(&tree, &(ref[k] = pool.make(k))->links);
    // key_of returns a copy, and it must outlive the removal because the search key refers to its
    // text.
    std::string old_root = key_of(tree, tree.root);
    NameKey k = key(old_root);
    EXPECT_EQ(ntree_remove(&tree, &k), &ref[old_root]->links);
    ref.erase(old_root);
    EXPECT_EQ(key_of(tree, tree.root), c.new_root);
    EXPECT_EQ(check_tree_ntree(tree, nodes_of_ntree(ref)), "");
  }
}

TEST(NameTree, OrderedInsertionGivesPerfectTree) {
  // Inserting 2^k - 1 keys in order into an AVL tree yields the perfect tree of height k.
  for (bool descending : {false, true}) {
    NameTree tree = tree_for<Rec>();
    RecPool pool;
    std::map<std::string, Rec*> ref;
    for (int i = 0; i < 1023; ++i) {
      // Ascending and descending runs make the rebalancing work on opposite sides of the tree.
      int v = descending ? 1022 - i : i;
      char buf[8];
      // Zero padding makes byte order agree with number order: "0009" sorts before "0010", whereas
      // "9" would sort after "10".
      std::snprintf(buf, sizeof buf, "%04d", v);
      Rec* r = pool.make(buf);
      ASSERT_EQ(ntree_insert(&tree, &r->links), &r->links);
      ref[buf] = r;
    }
    int height = 0;
    ASSERT_EQ(check_tree_ntree(tree, nodes_of_ntree(ref), &height), "");
    // 1023 is 2^10 - 1, hence height 10.
    EXPECT_EQ(height, 10) << (descending ? "descending" : "ascending");
  }
}

TEST(NameTree, KeyOffsetComesFromTheTree) {
  NameTree tree = tree_for<FarRec>();
  std::deque<FarRec> recs;
  std::map<std::string, const NameTreeNode*> ref;
  for (const char* k : {"delta", "alpha", "echo", "bravo", "charlie"}) {
    FarRec& r = recs.emplace_back();
    // Byte 16, where Rec keeps its key, falls into this zeroed area. A tree that ignored
    // key_offset would read the same bytes for each record and could not tell them apart.
    std::memset(r.other, 0, sizeof r.other);
    std::strcpy(r.text, k);
    r.key = NameKey{r.text, static_cast<int32_t>(std::strlen(k))};
    ntree_insert(&tree, &r.links);
    ref[k] = &r.links;
  }
  std::vector<const NameTreeNode*> expected;
  for (const auto& [k, n] : ref) expected.push_back(n);
  EXPECT_EQ(check_tree_ntree(tree, expected), "");
  NameKey sought = key("charlie");
  EXPECT_EQ(ntree_find(&tree, &sought), ref["charlie"]);
}

// Random operations against std::map. Keys come from a small alphabet with the byte values where
// signed and unsigned order part, and from short lengths, so prefixes and repeats are frequent.
void random_run(uint64_t seed, int ops, int max_length, int phase_length, int check_every,
                size_t min_largest) {
  static const char kAlphabet[] = {'\x00', 'A', 'B', '\x7F', '\x80', '\xFF'};
  // With a fixed seed and plain remainders the sequence of operations is the same on each run, so
  // the op number in a failure message can be replayed.
  std::mt19937_64 rng(seed);
  auto random_key = [&] {
    // Lengths run from 0 to max_length inclusive, so the empty key takes part. max_length must not
    // exceed the 12 bytes of Rec::text.
    std::string s(rng() % (max_length + 1), ' ');
    for (char& c : s) c = kAlphabet[rng() % sizeof kAlphabet];
    return s;
  };
  NameTree tree = tree_for<Rec>();
  RecPool pool;
  std::map<std::string, Rec*> ref;
  size_t largest = 0;
  for (int op = 0; op < ops; ++op) {
    // Alternate growing and shrinking phases so the tree both deepens and empties.
    bool growing = (op / phase_length) % 2 == 0;
    // Out of ten rolls, a growing phase gives 5 inserts, 2 removals, 1 find and 2 neighbour
    // searches; a shrinking phase gives 2 inserts, 5 removals and the same searches.
    int roll = static_cast<int>(rng() % 10);
    std::string k = random_key();
    // Removals and look-ups mostly aim at present keys, or the tree would never shrink.
    if (roll >= (growing ? 5 : 2) && !ref.empty() && rng() % 4 != 0) {
      // Replaces the random key with the next present one at or after it, going round to the first
      // key when there is none.
      auto near = ref.lower_bound(k);
      k = (near == ref.end() ? ref.begin() : near)->first;
    }
    // The key refers to k's text, so k must not change from here to the end of the operation.
    NameKey sought = key(k);
    // Looked up before the tree is touched: it decides which answer each branch below expects.
    auto it = ref.find(k);
    if (roll < (growing ? 5 : 2)) {
      Rec* r = pool.make(k);
      NameTreeNode* got = ntree_insert(&tree, &r->links);
      if (it != ref.end()) {
        ASSERT_EQ(got, &it->second->links) << "op " << op;
        // The tree kept the node it had, so the new record was not linked and can be used again at
        // once.
        pool.give_back(r);
      } else {
        ASSERT_EQ(got, &r->links) << "op " << op;
        ref.emplace(k, r);
      }
    } else if (roll < 7) {
      NameTreeNode* got = ntree_remove(&tree, &sought);
      if (it == ref.end()) {
        ASSERT_EQ(got, nullptr) << "op " << op;
      } else {
        ASSERT_EQ(got, &it->second->links) << "op " << op;
        // The iterator must be read before erase makes it invalid.
        pool.give_back(it->second);
        ref.erase(it);
      }
    } else if (roll < 8) {
      ASSERT_EQ(ntree_find(&tree, &sought), it == ref.end() ? nullptr : &it->second->links) << "op " << op;
    } else {
      NameTreeNode* pred = nullptr;
      NameTreeNode* succ = nullptr;
      NameTreeNode* got = ntree_find_near(&tree, &sought, &pred, &succ);
      // Everything before lower_bound is smaller than k and everything from upper_bound on is
      // greater, so the same two lines give the neighbours whether k is present or not.
      auto lo = ref.lower_bound(k);
      auto hi = ref.upper_bound(k);
      ASSERT_EQ(got, it == ref.end() ? nullptr : &it->second->links) << "op " << op;
      ASSERT_EQ(pred, lo == ref.begin() ? nullptr : &std::prev(lo)->second->links) << "op " << op;
      ASSERT_EQ(succ, hi == ref.end() ? nullptr : &hi->second->links) << "op " << op;
    }
    largest = std::max(largest, ref.size());
    // A full check visits each node, so long runs do it only now and then: with 997, about a
    // hundred times in 100000 operations. The second condition makes sure that the final state is
    // checked too.
    if (op % check_every == 0 || op + 1 == ops) {
      ASSERT_EQ(check_tree_ntree(tree, nodes_of_ntree(ref)), "") << "after op " << op;
    }
  }
  // Guards the test itself: a run whose tree stayed small would pass without having tried deep
  // rebalancing.
  EXPECT_GT(largest, min_largest);
}

TEST(NameTree, RandomOperationsCheckedAfterEveryStep) { random_run(1, 6000, 3, 1000, 1, 60); }

TEST(NameTree, RandomOperationsAgainstStdMap) { random_run(2, 100000, 6, 20000, 997, 2000); }

// A host lock over std::shared_mutex that counts what the tree asks of it.
struct FakeLock {
  // Must stay first, because the routines below cast the HostLock pointer they receive back to the
  // FakeLock around it.
  HostLock slots{};
  std::shared_mutex mutex;
  std::atomic<int> exclusive{0};
  std::atomic<int> shared{0};
  std::atomic<int> releases{0};
  std::atomic<int> bad_wait{0};
  std::atomic<int> held{0};

  FakeLock() {
    slots.acquire = [](HostLock* l, int32_t excl, int32_t wait) -> int32_t {
      auto* self = reinterpret_cast<FakeLock*>(l);
      // A wrong wait argument is only counted here; the lock mode test checks the count at the
      // end.
      if (wait != 1) ++self->bad_wait;
      if (excl) {
        self->mutex.lock();
        ++self->exclusive;
        // Release is not told the mode, yet a shared_mutex must be unlocked the way it was locked,
        // so the mode is remembered per thread. This holds one mode only: a thread must not take a
        // second lock before releasing the first.
        mode() = 1;
      } else {
        self->mutex.lock_shared();
        ++self->shared;
        mode() = 0;
      }
      ++self->held;
      return 0;
    };
    slots.release = [](HostLock* l) -> int32_t {
      auto* self = reinterpret_cast<FakeLock*>(l);
      // Lowered while the mutex is still held, so after all calls have returned a nonzero value
      // means a missing release.
      --self->held;
      ++self->releases;
      if (mode() == 1) {
        self->mutex.unlock();
      } else {
        self->mutex.unlock_shared();
      }
      return 0;
    };
  }
  static int& mode() {
    thread_local int m = -1;
    return m;
  }
};
static_assert(offsetof(FakeLock, slots) == 0);

TEST(NameTree, OperationTableOrder) {
  const void* expected[] = {
      reinterpret_cast<const void*>(&ntree_insert),        reinterpret_cast<const void*>(&ntree_find),
      reinterpret_cast<const void*>(&ntree_find_near),     reinterpret_cast<const void*>(&ntree_remove),
      reinterpret_cast<const void*>(&ntree_insert_locked), reinterpret_cast<const void*>(&ntree_find_locked),
      reinterpret_cast<const void*>(&ntree_find_near_locked), reinterpret_cast<const void*>(&ntree_remove_locked),
  };
  const void* table[8];
  // Reads the operations as a plain array of eight pointers, so the test pins each routine's
  // position, not its member name.
  std::memcpy(table, &kNameTreeOps, sizeof table);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], expected[i]) << "entry " << i;
}

TEST(NameTree, LockedFormsTakeTheRightLockMode) {
  FakeLock lock;
  NameTree tree = tree_for<Rec>();
  tree.lock = &lock.slots;
  RecPool pool;
  Rec* a = pool.make("A");
  Rec* c = pool.make("C");
  NameKey ka = key("A");
  NameKey kb = key("B");
  NameTreeNode* pred = nullptr;
  NameTreeNode* succ = nullptr;

  struct Step {
    const char* name;
    std::function<NameTreeNode*()> run;
    NameTreeNode* result;
    bool exclusive;
  };
  // The steps build on each other: "near B" needs both A and C in the tree, and the last find
  // expects nothing because A has just been removed.
  const Step steps[] = {
      {"insert A", [&] { return kNameTreeOps.insert_locked(&tree, &a->links); }, &a->links, true},
      {"insert C", [&] { return kNameTreeOps.insert_locked(&tree, &c->links); }, &c->links, true},
      {"find A", [&] { return kNameTreeOps.find_locked(&tree, &ka); }, &a->links, false},
      {"near B", [&] { return kNameTreeOps.find_near_locked(&tree, &kb, &pred, &succ); }, nullptr, false},
      {"remove A", [&] { return kNameTreeOps.remove_locked(&tree, &ka); }, &a->links, true},
      {"find A again", [&] { return kNameTreeOps.find_locked(&tree, &ka); }, nullptr, false},
  };
  for (const Step& s : steps) {
    // The counters run on through all steps, so each step is judged by the difference: one acquire
    // in the right mode, none in the other, and one release.
    int ex = lock.exclusive;
    int sh = lock.shared;
    int rel = lock.releases;
    EXPECT_EQ(s.run(), s.result) << s.name;
    EXPECT_EQ(lock.exclusive - ex, s.exclusive ? 1 : 0) << s.name;
    EXPECT_EQ(lock.shared - sh, s.exclusive ? 0 : 1) << s.name;
    EXPECT_EQ(lock.releases - rel, 1) << s.name;
    EXPECT_EQ(lock.held, 0) << s.name;
  }
  // Still the values from the "near B" step. Removing A afterwards unlinked the node, but the
  // record and its address remain.
  EXPECT_EQ(pred, &a->links);
  EXPECT_EQ(succ, &c->links);
  EXPECT_EQ(lock.bad_wait, 0);

  // A tree without a lock is served unlocked rather than crashing.
  tree.lock = nullptr;
  // A can go in again because the steps above removed it; C is still in the tree.
  EXPECT_EQ(ntree_insert_locked(&tree, &a->links), &a->links);
  EXPECT_EQ(ntree_find_locked(&tree, &ka), &a->links);
  EXPECT_EQ(ntree_remove_locked(&tree, &ka), &a->links);
}

TEST(NameTree, LockedFormsShareOneTreeBetweenThreads) {
  FakeLock lock;
  NameTree tree = tree_for<Rec>();
  tree.lock = &lock.slots;
  constexpr int kThreads = 4;
  constexpr int kKeys = 400;
  // Each thread owns its keys (its number then an index) and churns them while looking up others'.
  std::vector<std::deque<Rec>> recs(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; ++i) {
      // All records are made before the threads start. From then on neither the deques nor the
      // keys change, so the threads can read each other's keys without a lock.
      Rec& r = recs[t].emplace_back();
      int len = std::snprintf(r.text, sizeof r.text, "%d:%d", t, i);
      r.key = NameKey{r.text, len};
    }
  // Workers only count mismatches; the total is checked once they have been joined.
  std::atomic<int> faults{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t));
      // What this thread believes is in the tree. No other thread inserts or removes its keys, so
      // the record is exact without any locking.
      std::vector<bool> in(kKeys, false);
      for (int op = 0; op < 6000; ++op) {
        int i = static_cast<int>(rng() % kKeys);
        Rec& r = recs[t][i];
        switch (rng() % 3) {
          case 0:
            // The answer is the same node whether or not it was in the tree: a repeated insert
            // finds the record itself under that key.
            if (ntree_insert_locked(&tree, &r.links) != &r.links) ++faults;
            in[i] = true;
            break;
          case 1:
            if (ntree_remove_locked(&tree, &r.key) != (in[i] ? &r.links : nullptr)) ++faults;
            in[i] = false;
            break;
          default: {
            if (ntree_find_locked(&tree, &r.key) != (in[i] ? &r.links : nullptr)) ++faults;
            Rec& other = recs[(t + 1) % kThreads][i];
            // The neighbour found depends on what the other threads are doing at that moment, so
            // it is not checked; the call adds readers that cross other threads' keys.
            NameTreeNode* pred = nullptr;
            ntree_find_near_locked(&tree, &other.key, &pred, nullptr);
          }
        }
      }
      // Leave the even keys in the tree.
      for (int i = 0; i < kKeys; ++i) {
        Rec& r = recs[t][i];
        // The `in` flags avoid needless calls here. Each thread leaves 200 keys, so 800 nodes
        // should remain whatever the interleaving was.
        if (i % 2 == 0 && !in[i]) ntree_insert_locked(&tree, &r.links);
        if (i % 2 == 1 && in[i]) ntree_remove_locked(&tree, &r.key);
      }
    });
  // The checks below read the tree without its lock, so all writers must have finished first.
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(lock.held, 0);
  std::map<std::string, Rec*> ref;
  // Rebuilds the expected content from the rule for even keys alone, then holds the tree's order,
  // balance and threads against it.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; i += 2) ref[std::string(recs[t][i].text)] = &recs[t][i];
  EXPECT_EQ(check_tree_ntree(tree, nodes_of_ntree(ref)), "");
}

}  // namespace
}  // namespace zyl
