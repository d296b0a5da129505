// Committing single-variable effects to the effect chain and routing effects into the option slot
// of the statement that named them.
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

// Puts a single-variable effect into the effect chain through ADDEFF, names it when it is new, and
// appends the effect that ADDEFF reports to the current statement's option slot. The slot holds
// pointers to effect nodes, not copies. Outside tree mode repeats are found by scanning the slot;
// in tree mode routed_tree, keyed by node address, is asked first and is kept up to date after
// each append.
constexpr int32_t kSlotGrowFlags = 0x1006;
constexpr int32_t kFirstCapacity = 10;
constexpr int32_t kTraceIndent = 50;

// Statements that may name one effect more than once.
bool repeats_allowed(const StatementRecord* statement) {
  static const struct {
    const char* word;
    size_t bytes;
  } kWords[] = {{"CONTRAST", 8}, {"ESTIMATE", 8}, {"SLICE", 5}, {"RESTRICT", 8}, {"TEST", 4}};
  // Only the leading bytes are compared, so whatever follows the word in the statement name does
  // not affect the match.
  for (const auto& w : kWords)
    if (std::memcmp(statement->name, w.word, w.bytes) == 0) return true;
  return false;
}

}  // namespace

void efp_route_effect(StatementRecord* statement, int32_t slot, EffectNode* effect, bool fresh) {
  EffectListState* s = efp_state();
  if (!statement || !statement->block || !effect || slot < 0 ||
      (statement->slot_count > 0 && slot >= statement->slot_count))
    return;
  if (s->tree_mode && eftree_find_text(s->routed_tree, &effect, kEftreeKeyBytes, kEftreeAddressLength)) return;
  OptionSlot& list = statement->slot(slot);
  auto* held = static_cast<EffectNode**>(list.elements);
  if (!fresh && !repeats_allowed(statement)) {
    // Sameness here is the pointer, not the content: equal effects must already have been reduced
    // to one node by the chain.
    for (int32_t i = 0; i < list.count; ++i)
      if (held[i] == effect) return;
  }
  if (list.count >= kEffectCountLimit) {
    host_issue_message(kEffectMessages, 21, kEffectCountLimit);
    host_end_step(STEP_SETUP_FAILED, 0);
  }
  if (list.count >= list.capacity) {
    // Capacities run 10, 20, 40 and so on, and stop at INT32_MAX instead of overflowing.
    int32_t cap = list.capacity > 0 ? (list.capacity > INT32_MAX / 2 ? INT32_MAX : list.capacity * 2) : kFirstCapacity;
    void* grown =
        host_heap_realloc(efp_task_heap(), list.capacity > 0 ? list.elements : nullptr, -1,
                          static_cast<int64_t>(cap) * static_cast<int64_t>(sizeof(EffectNode*)), kSlotGrowFlags);
    if (!grown) host_end_step(STEP_NO_MEMORY, 0);
    // With capacity 0 the old block was not handed to the reallocation, so its entries have to be
    // copied here.
    if (list.capacity <= 0 && list.elements && list.count > 0)
      std::memcpy(grown, list.elements, static_cast<size_t>(list.count) * sizeof(EffectNode*));
    list.elements = grown;
    list.capacity = cap;
  }
  if (!list.given) {
    list.given = 1;
    list.type = kListEffects;
  }
  // Elements is read again because growth may have moved the block, which leaves held stale.
  static_cast<EffectNode**>(list.elements)[list.count++] = effect;
  if (s->tree_mode) {
    IndexTreeNode* node = efp_alloc_tree_node(s->list_heap);
    eftree_set_address(node, effect);
    if (eftree_insert_text(&s->routed_tree, node, kEftreeKeyBytes, kEftreeAddressLength) != node)
      hheap_free(s->list_heap, node);
  }
}

int32_t efp_commit_effect(EffectNode* node, int32_t number, int32_t) {
  EffectListState* s = efp_state();
  ParseContext* ctx = efp_context();
  EffectNode* reported = nullptr;
  int32_t result =
      ADDEFF(&node, &s->effect_head, &s->effect_tail, &reported, &s->chain_tree, &s->effect_count, s->list_mode);
  if (result < 0) return -1;
  // Naming waits until the effect is in the chain: a duplicate gets no name block, and
  // efp_free_effect, which the caller runs on it, would not free one. A three-character name takes
  // 4 bytes with its NUL.
  if (result == 1) {
    const HostVariableDescriptor* d = efp_variable_info(number);
    int32_t length = d ? d->name_length : 0;
    node->name = static_cast<char*>(efp_alloc_bytes(efp_task_heap(), static_cast<size_t>(length) + 1));
    if (length > 0) std::memcpy(node->name, d->name, static_cast<size_t>(length));
    node->name[length] = '\0';
    node->name_length = length;
  }
  if (reported) efp_route_effect(ctx->current, ctx->effect_slot, reported);
  // An error word set earlier in the parse also gives -1 here, although the effect is already
  // chained and routed.
  if (ctx->error_word != 0) return -1;
  if (ctx->sem && reported) {
    host_log_text(0, reported->name ? reported->name : "", reported->name_length, kTraceIndent);
    host_log_end_line(0);
  }
  return result;
}

}  // namespace zyl
