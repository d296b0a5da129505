// Bar expansion and the effect chain: the crossings that the bars of a list item call for, within
// the interaction limit after '@', and the chain that holds each distinct effect of the step once.
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

constexpr int32_t kTraceIndent = 5;
constexpr int32_t kNameTraceIndent = 50;
// Each entry of values takes 24 bytes: 8 that neither the comparison nor the hash reads, then 16
// of text. Entry 1 starts at byte 24, so its text fills bytes 32 to 47.
constexpr size_t kValueEntry = 24;
constexpr size_t kValueText = 16;
constexpr size_t kValueTextAt = 8;

// The shorter list comes first whatever it holds, so {9} sorts before {1, 2}; lists of equal
// length are compared number by number. Position counts too: {1, 2} and {2, 1} differ.
int compare_lists(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (int32_t i = 0; i < na; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int effect_order(const EffectNode* a, const EffectNode* b) {
  int32_t order = 0;
  return efp_compare_effects(a, b, 0, &order);
}

// The chain tree's order: the sought effect against the effect a tree node stands for.
int compare_with_node(const void* effect, const IndexTreeNode* node) {
  return effect_order(static_cast<const EffectNode*>(effect), static_cast<const EffectNode*>(eftree_address(node)));
}

// The chain's index tree holds every effect of the chain; effects linked before tree mode began are
// indexed when the tree is first needed.
void index_chain(EffectListState* s, EffectNode* head, IndexTreeNode** tree) {
  // A tree that is not null is taken to be complete, so add_effect must also insert the effects it
  // links in tree mode.
  if (*tree || !head) return;
  for (EffectNode* e = head; e; e = e->next) {
    IndexTreeNode* node = efp_alloc_tree_node(s->list_heap);
    eftree_set_address(node, e);
    // Getting another node back means an equal effect is indexed already; the spare tree node is
    // freed, while the effect itself stays in the chain.
    if (eftree_insert_by(tree, node, &compare_with_node, e) != node) hheap_free(s->list_heap, node);
  }
}

// A hash index over a chain's effects for one AddBarEffects call, so that finding a repeat costs the
// same whatever the chain's length. Equal effects (efp_compare_effects 0) hash alike.
class ChainIndex {
 public:
  ChainIndex() = default;
  explicit ChainIndex(EffectNode* head) {
    for (EffectNode* e = head; e; e = e->next) add(e);
  }
  EffectNode* find(const EffectNode* e) const {
    // Unequal effects can share a hash, so the hash only narrows the search and effect_order
    // decides.
    auto range = by_hash_.equal_range(hash(e));
    for (auto it = range.first; it != range.second; ++it)
      if (effect_order(e, it->second) == 0) return it->second;
    return nullptr;
  }
  void add(EffectNode* e) {
    by_hash_.emplace(hash(e), e);
    ++length_;
  }
  size_t length() const { return length_; }

 private:
  static uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
  }
  // Reads the fields that efp_compare_effects compares and no others. A field hashed here but not
  // compared there could give equal effects different hashes, and find would miss the repeat.
  static uint64_t hash(const EffectNode* e) {
    uint64_t h = 0;
    auto list = [&](const int32_t* a, int32_t n) {
      // The count goes in before the numbers so that the boundary between lists matters: {1}, {2}
      // and {1, 2}, {} feed different sequences.
      h = mix(h, static_cast<uint64_t>(n));
      for (int32_t i = 0; i < n; ++i) h = mix(h, static_cast<uint32_t>(a[i]));
    };
    list(e->continuous, e->continuous_count);
    list(e->crossed, e->crossed_count);
    list(e->nested, e->nested_count);
    list(e->by_value, e->by_value_count);
    h = mix(h, static_cast<uint64_t>(e->value_count));
    for (int32_t i = 0; i < e->value_count; ++i) {
      const uint8_t* text = e->values + kValueEntry * static_cast<size_t>(i) + kValueTextAt;
      for (size_t k = 0; k < kValueText; ++k) h = mix(h, text[k]);
    }
    return mix(h, static_cast<uint32_t>(e->kind));
  }

  std::unordered_multimap<uint64_t, EffectNode*> by_hash_;
  size_t length_ = 0;
};

void trace_pointer(const char* format, const void* p) {
  host_log_debug(0, format, p);
  host_log_end_line(0);
}

// With an index (and no SEM trace, which dumps every effect the walk passes) the search is a lookup
// that leaves the counter where the walk would have.
int32_t add_effect(EffectNode** effect, EffectNode** head, EffectNode*** tail, EffectNode** reported,
                   IndexTreeNode** tree, double* counter, int32_t list_mode, ChainIndex* index = nullptr) {
  ParseContext* ctx = efp_context();
  EffectListState* s = efp_state();
  EffectNode* e = *effect;
  bool sem = ctx->sem != 0;
  if (sem) {
    trace_pointer("%nADDEFF: Current effect ptr = *efa    = %12p", e);
    trace_pointer("ADDEFF: Head ptr           = *efhead = %12p", *head);
    trace_pointer("ADDEFF: Tail ptr           = *eftail = %12p", *tail);
    host_log_debug(0, "ADDEFF: Search the effect chain:");
    host_log_end_line(0);
  }

  EffectNode* equal = nullptr;
  if (s->tree_mode) {
    index_chain(s, *head, tree);
    IndexTreeNode* node = eftree_find_by(*tree, &compare_with_node, e);
    if (node) equal = static_cast<EffectNode*>(eftree_address(node));
  } else if (index && !sem) {
    equal = index->find(e);
    *counter = static_cast<double>(index->length()) + 1;
  } else {
    *counter = 1;
    // The counter ends one past the effects walked: with three held and no match it is 4 here, and
    // linking the new effect makes it 5.
    for (EffectNode* c = *head; c; c = c->next) {
      if (sem) efp_dump_effect(c);
      if (effect_order(e, c) == 0) {
        equal = c;
        break;
      }
      *counter += 1;
    }
  }
  if (equal) {
    if (sem) {
      host_log_text(0, "Duplicate", -1, kTraceIndent);
      host_log_end_line(0);
      efp_dump_effect(equal);
    }
    *reported = equal;
    return 0;
  }

  if (*counter >= kEffectCountLimit) {
    host_issue_message(kEffectMessages, 21, kEffectCountLimit);
    host_end_step(STEP_SETUP_FAILED, 0);
  }
  if (sem) {
    host_log_text(0, "    New effect -- add it to the effect chain", -1, kTraceIndent);
    host_log_end_line(0);
    efp_dump_effect(e);
  }
  // List mode 1 admits only effects without continuous, crossed or nested variables. On refusal
  // the new-variable slot, if there is one, gets back the count saved by action 7, and the effect
  // is freed here, so the caller must not free it after -1.
  if (list_mode == 1 && e->continuous_count + e->crossed_count + e->nested_count > 0) {
    const char* name = ctx->current ? ctx->current->name : "";
    host_issue_message(kEffectMessages, 2, static_cast<int32_t>(std::strlen(name)), name);
    if (OptionSlot* slot = efp_proc_slot(s->new_variable_slot)) slot->count = s->slot1_count_at_start;
    efp_free_effect(0, e);
    *effect = nullptr;
    efp_fail(kEffectErrorInvalid);
    return -1;
  }
  // The three variable lists count toward the limit, by_value does not. With a limit of 2, A*B(C)
  // counts 3 and is left out: the result is 0 with no reported effect.
  if (s->interaction_limit != 0 && e->continuous_count + e->crossed_count + e->nested_count > s->interaction_limit) {
    *reported = nullptr;
    return 0;
  }
  if (s->tree_mode) {
    IndexTreeNode* node = efp_alloc_tree_node(s->list_heap);
    eftree_set_address(node, e);
    if (eftree_insert_by(tree, node, &compare_with_node, e) == node) {
      *counter += 1;
    } else {
      hheap_free(s->list_heap, node);
    }
  }
  **tail = e;
  *tail = &e->next;
  if (!*head) *head = e;
  // During the commit e still points at the next effect of the result chain; without this the
  // step's chain would run on into effects not yet checked.
  e->next = nullptr;
  *counter += 1;
  *reported = e;
  if (index) index->add(e);
  return 1;
}

// A new node with copies of the effect's lists (each with the effect's capacity) and its kind.
EffectNode* copy_effect(const EffectListState* s, const EffectNode* e) {
  HostHeap* heap = efp_task_heap();
  EffectNode* n = efp_new_named_node(s);
  // An empty list leaves a null pointer with zero count and capacity. Otherwise the block has room
  // for the full capacity but receives only count entries: 2 of 8 int32_t values means 32 bytes
  // allocated and 8 copied. The blocks must be separate because AddBarEffects adds variables to
  // the copy while the original stays in the chain.
  auto copy = [&](const void* from, int32_t count, int32_t capacity, size_t size, int32_t* to_count,
                  int32_t* to_capacity) -> void* {
    *to_count = 0;
    *to_capacity = 0;
    if (capacity <= 0 || count <= 0 || !from) return nullptr;
    void* block = efp_alloc_bytes(heap, static_cast<size_t>(capacity) * size);
    std::memcpy(block, from, static_cast<size_t>(count) * size);
    *to_count = count;
    *to_capacity = capacity;
    return block;
  };
  n->continuous = static_cast<int32_t*>(copy(e->continuous, e->continuous_count, e->continuous_capacity,
                                             sizeof(int32_t), &n->continuous_count, &n->continuous_capacity));
  n->crossed = static_cast<int32_t*>(copy(e->crossed, e->crossed_count, e->crossed_capacity, sizeof(int32_t),
                                          &n->crossed_count, &n->crossed_capacity));
  n->nested = static_cast<int32_t*>(
      copy(e->nested, e->nested_count, e->nested_capacity, sizeof(int32_t), &n->nested_count, &n->nested_capacity));
  n->by_value = static_cast<int32_t*>(copy(e->by_value, e->by_value_count, e->by_value_capacity, sizeof(int32_t),
                                           &n->by_value_count, &n->by_value_capacity));
  n->values = static_cast<uint8_t*>(
      copy(e->values, e->value_count, e->value_capacity, kValueEntry, &n->value_count, &n->value_capacity));
  n->kind = e->kind;
  return n;
}

bool crossed_and_nested(const EffectNode* n) {
  for (int32_t i = 0; i < n->crossed_count; ++i)
    for (int32_t j = 0; j < n->nested_count; ++j)
      if (n->crossed[i] == n->nested[j]) return true;
  return false;
}

}  // namespace

// The first difference decides, in the order of the tests below, and kind comes last. The result
// is -1, 0 or 1, both returned and stored in *order; the unnamed parameter is ignored.
int32_t efp_compare_effects(const EffectNode* a, const EffectNode* b, int32_t, int32_t* order) {
  int c = compare_lists(a->continuous, a->continuous_count, b->continuous, b->continuous_count);
  if (!c) c = compare_lists(a->crossed, a->crossed_count, b->crossed, b->crossed_count);
  if (!c) c = compare_lists(a->nested, a->nested_count, b->nested, b->nested_count);
  if (!c) c = compare_lists(a->by_value, a->by_value_count, b->by_value, b->by_value_count);
  if (!c && a->value_count != b->value_count) c = a->value_count < b->value_count ? -1 : 1;
  for (int32_t i = 0; !c && i < a->value_count; ++i) {
    int m = std::memcmp(a->values + kValueEntry * static_cast<size_t>(i) + kValueTextAt,
                        b->values + kValueEntry * static_cast<size_t>(i) + kValueTextAt, kValueText);
    c = m < 0 ? -1 : (m > 0 ? 1 : 0);
  }
  if (!c && a->kind != b->kind) c = a->kind < b->kind ? -1 : 1;
  *order = c;
  return c;
}

// Returns 1 when the chain has taken the effect, 0 when it was not linked and the caller must free
// it, and -1 after an error. Without an index the search uses the tree or walks the chain.
int32_t ADDEFF(EffectNode** effect, EffectNode** head, EffectNode*** tail, EffectNode** reported, IndexTreeNode** tree,
               double* counter, int32_t list_mode) {
  return add_effect(effect, head, tail, reported, tree, counter, list_mode);
}

// The last argument is ignored: passing 0 switches off the list mode test, while the interaction
// limit still applies.
int32_t efp_addeff_bar(EffectNode** effect, EffectNode** head, EffectNode*** tail, EffectNode** reported,
                       IndexTreeNode** tree, double* counter, int32_t) {
  return add_effect(effect, head, tail, reported, tree, counter, 0);
}

// Each term is linked to a private result chain and then crossed with what that chain held before
// it. A|B|C yields A, B, A*B, C, A*C, B*C, A*B*C in that order; with @2 the last is left out. The
// result then moves into the step's chain effect by effect.
int32_t AddBarEffects() {
  EffectListState* s = efp_state();
  ParseContext* ctx = efp_context();
  struct {
    EffectNode* head = nullptr;
    EffectNode** tail = nullptr;
    IndexTreeNode* tree = nullptr;
    double counter = 0;
    ChainIndex index;
  } result;
  result.tail = &result.head;
  // efp_addeff_bar, with the result chain's index.
  auto add_to_result = [&](EffectNode** e, EffectNode** reported) {
    return add_effect(e, &result.head, &result.tail, reported, &result.tree, &result.counter, 0, &result.index);
  };
  auto take_term = [&]() {
    EffectNode* t = s->term_head;
    s->term_head = t->next;
    // Once the last term is taken the tail would still point into it, so it goes back to the head.
    if (!s->term_head) s->term_tail = &s->term_head;
    t->next = nullptr;
    return t;
  };

  if (!s->term_head) host_internal_error("AddBarEffects: barhead is null");
  EffectNode* first = take_term();
  EffectNode* reported = nullptr;
  int32_t r = add_to_result(&first, &reported);
  if (r < 0) return -1;
  // A first term over the limit leaves the result empty, so the following term is added without
  // crossings.
  if (r == 0) efp_free_effect(0, first);

  // The result chain's last effect: the tail designates its next field.
  auto last_of_result = [&]() -> EffectNode* {
    // With an empty result the tail points at the head rather than at a next field, so stepping
    // back by the offset would not give an effect.
    if (!result.head) return nullptr;
    return reinterpret_cast<EffectNode*>(reinterpret_cast<char*>(result.tail) - offsetof(EffectNode, next));
  };
  while (s->term_head) {
    EffectNode* t = take_term();
    // Taken before the term is linked: the walk below stops here, so it neither crosses the term
    // with itself nor reaches the crossings it appends.
    EffectNode* last = last_of_result();
    int32_t added = add_to_result(&t, &reported);
    if (added < 0) return -1;
    for (EffectNode* e = last ? result.head : nullptr; e; e = e == last ? nullptr : e->next) {
      EffectNode* n = copy_effect(s, e);
      for (int32_t i = 0; i < t->continuous_count; ++i) efp_add_variable(t->continuous[i], n, kRoleContinuous, nullptr);
      for (int32_t i = 0; i < t->crossed_count; ++i) efp_add_variable(t->crossed[i], n, kRoleCrossed, nullptr);
      for (int32_t i = 0; i < t->nested_count; ++i) efp_add_variable(t->nested[i], n, kRoleNested, nullptr);
      if (crossed_and_nested(n)) {
        if (ctx->sem) {
          host_log_text(0, "CrossEffects: discarded effect", -1, kTraceIndent);
          host_log_end_line(0);
          host_log_end_line(0);
          efp_dump_effect(n);
        }
        efp_free_effect(0, n);
        continue;
      }
      int32_t c = add_to_result(&n, &reported);
      if (c < 0) return -1;
      if (c == 0) efp_free_effect(0, n);
    }
    // The term is freed this late because the crossings read its lists; a term refused as a repeat
    // or for the limit is still crossed.
    if (added == 0) efp_free_effect(0, t);
  }
  s->term_head = nullptr;
  s->term_tail = &s->term_head;

  // The result's effects are distinct, so each can repeat only an effect the step's chain held before;
  // one index of that chain serves the whole commit.
  ChainIndex step_index;
  bool indexed = !s->tree_mode && !ctx->sem;
  if (indexed) step_index = ChainIndex(s->effect_head);
  for (EffectNode* e = result.head; e;) {
    // Read first because linking e clears its next field.
    EffectNode* next = e->next;
    EffectNode* held = e;
    reported = nullptr;
    int32_t c = add_effect(&held, &s->effect_head, &s->effect_tail, &reported, &s->chain_tree, &s->effect_count,
                           s->list_mode, indexed ? &step_index : nullptr);
    if (c < 0) return -1;
    if (c == 1) efp_build_effect_name(e);
    // A new effect cannot be in the statement's slot yet.
    if (reported) efp_route_effect(ctx->current, ctx->effect_slot, reported, c == 1);
    if (ctx->error_word != 0) return -1;
    if (ctx->sem && reported) {
      host_log_text(0, reported->name ? reported->name : "", reported->name_length, kNameTraceIndent);
      host_log_end_line(0);
    }
    // A repeat can go now because routing and trace used reported, the chain's own effect, not e.
    if (c == 0) efp_free_effect(0, e);
    e = next;
  }
  return 0;
}

}  // namespace zyl
