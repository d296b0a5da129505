// Variables of effects: looking names up, classifying them as continuous or CLASS variables, and the
// sorted variable lists of an EffectNode.
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

// Turns names into variable numbers, numbers into positions in PROC slot 1 or 2, and positions
// into sorted lists on an effect node. A name goes through efp_lookup_token, its number through
// efp_variable_role, which appends unknown variables to a slot, and the position through
// efp_add_variable. For ranges, efp_single_variable reads an end term back and
// efp_release_endpoint undoes its append. In tree mode each slot also has an index tree from
// number to position; the slot remains the authority, and tree entries are checked against it.
constexpr int32_t kNameBuffer = 33;
constexpr int32_t kNameMode = 102;
constexpr int32_t kListGrowFlags = 0x1006;
constexpr int32_t kFirstCapacity = 10;
constexpr uint8_t kSlotGivenByModule = 3;

int32_t* slot_ints(OptionSlot* slot) { return static_cast<int32_t*>(slot->elements); }

IndexTreeNode** slot_tree(EffectListState* s, int32_t slot) {
  return slot == kEffectSlotContinuous ? &s->slot1_tree : &s->slot2_tree;
}

// Fills a slot's tree from the whole slot the first time tree mode needs it.
void index_slot(EffectListState* s, int32_t slot) {
  IndexTreeNode** tree = slot_tree(s, slot);
  OptionSlot* list = efp_proc_slot(slot);
  // A tree that exists is not rebuilt, so whoever appends to the slot afterwards must insert the
  // new entry too, as efp_variable_role does.
  if (*tree || !list || list->count <= 0 || !list->elements) return;
  for (int32_t i = 0; i < list->count; ++i) {
    IndexTreeNode* node = efp_alloc_tree_node(s->list_heap);
    node->payload[0] = slot_ints(list)[i];
    node->payload[1] = i;
    // When a number occurs twice in the slot the first position stays in the tree, which matches
    // what the linear scan in find_in_slot returns.
    if (eftree_insert_int(tree, node, kEftreeKeyFirst, 0) != node) hheap_free(s->list_heap, node);
  }
}

// The position of the number in a PROC slot, or -1.
int32_t find_in_slot(EffectListState* s, int32_t slot, int32_t number) {
  OptionSlot* list = efp_proc_slot(slot);
  if (!list || list->count <= 0 || !list->elements) return -1;
  const int32_t* v = slot_ints(list);
  if (s->tree_mode) {
    IndexTreeNode* node = eftree_find_int(*slot_tree(s, slot), &number, kEftreeKeyFirst, 0);
    // An entry left behind by a slot that was cut back must not name another variable's place.
    bool held = node && node->payload[1] >= 0 && node->payload[1] < list->count && v[node->payload[1]] == number;
    // If the slot was cut from 5 entries to 3, an entry pointing at place 4 fails the count test
    // and the variable counts as absent.
    return held ? node->payload[1] : -1;
  }
  for (int32_t i = 0; i < list->count; ++i)
    if (v[i] == number) return i;
  return -1;
}

// Grows one of a node's lists to hold `count` elements of `size` bytes.
void grow_list(void** block, int32_t* capacity, int32_t count, size_t size) {
  if (count <= *capacity) return;
  // Doubling from 10, a request for 11 elements gives 20. Clamping at INT32_MAX avoids overflow
  // and still ends the loop, since count cannot be larger.
  int32_t cap = *capacity > 0 ? *capacity : kFirstCapacity;
  while (cap < count) cap = cap > INT32_MAX / 2 ? INT32_MAX : cap * 2;
  void* grown = host_heap_realloc(efp_task_heap(), *capacity > 0 ? *block : nullptr, -1,
                                  static_cast<int64_t>(cap) * static_cast<int64_t>(size), kListGrowFlags);
  if (!grown) host_end_step(STEP_NO_MEMORY, 0);
  // A block the node did not own (capacity 0) is copied, never handed back to the heap.
  if (*capacity <= 0 && *block && count > 1) std::memcpy(grown, *block, static_cast<size_t>(count - 1) * size);
  *block = grown;
  *capacity = cap;
}

}  // namespace

const HostVariableDescriptor* efp_variable_info(int32_t number) {
  ParseContext* ctx = efp_context();
  if (!ctx || !ctx->data_set) return nullptr;
  HostVariableDescriptor* d = nullptr;
  if (host_var_info(ctx->data_set, number, &d) != 0) return nullptr;
  return d;
}

int32_t efp_lookup_token(ParserToken* token, int32_t, int32_t, int32_t* flag) {
  if (flag) *flag = 0;
  ParseContext* ctx = efp_context();
  char name[kNameBuffer] = {};
  int32_t length = host_token_name(token, name, kNameBuffer, kNameMode);
  // A length of -1 is taken as a full buffer of 32 characters; other lengths out of range become
  // 0. The buffer starts zeroed.
  if (length == -1) length = kNameBuffer - 1;
  if (length < 0 || length > kNameBuffer - 1) length = 0;
  int32_t number = 0;
  host_ds_find_variable(ctx->data_set, name, length, &number, 0);
  // The status of the lookup is not used: number was preset to 0, so a search that stores nothing
  // ends here as not found.
  if (number <= 0) {
    host_issue_message(kEffectMessages, 6, length, name);
    efp_fail(kEffectErrorInvalid);
    return 0;
  }
  return number;
}

int32_t efp_variable_role(int32_t number, int32_t new_slot, int32_t* position, int32_t) {
  EffectListState* s = efp_state();
  if (s->tree_mode) {
    // Both trees must be filled before the searches below, because in tree mode find_in_slot looks
    // only in the tree.
    index_slot(s, kEffectSlotContinuous);
    index_slot(s, kEffectSlotClass);
  }
  // Slot 1 is searched first, so a variable present in both slots is continuous.
  int32_t at = find_in_slot(s, kEffectSlotContinuous, number);
  if (at >= 0) {
    *position = at;
    return kRoleContinuous;
  }
  at = find_in_slot(s, kEffectSlotClass, number);
  if (at >= 0) {
    *position = at;
    return kRoleCrossed;
  }

  OptionSlot* list = efp_proc_slot(new_slot);
  if (!list) host_end_step(STEP_SYNTAX_ERROR, 0);
  list->given = kSlotGivenByModule;
  list->type = kListModuleVariables;
  int32_t index = host_list_append(list, 4);
  if (index < 0) host_end_step(index == -1 ? STEP_SYNTAX_ERROR : STEP_NO_MEMORY, 0);
  slot_ints(list)[index] = number;
  *position = index;
  if (s->tree_mode) {
    IndexTreeNode* node = efp_alloc_tree_node(s->list_heap);
    node->payload[0] = number;
    node->payload[1] = index;
    IndexTreeNode* held = eftree_insert_int(slot_tree(s, new_slot), node, kEftreeKeyFirst, 0);
    // An older entry of the number (its place was cut away) takes the new place.
    if (held != node) {
      held->payload[1] = index;
      hheap_free(s->list_heap, node);
    }
  }
  // The slot number serves as the role because the two sets of constants agree: 1 is continuous
  // and 2 is CLASS.
  return new_slot;
}

void efp_add_variable(int32_t position, EffectNode* node, int32_t role, const void*) {
  int32_t* count;
  int32_t* capacity;
  int32_t** list;
  switch (role) {
    case kRoleContinuous:
      count = &node->continuous_count, capacity = &node->continuous_capacity, list = &node->continuous;
      break;
    case kRoleCrossed:
      count = &node->crossed_count, capacity = &node->crossed_capacity, list = &node->crossed;
      break;
    case kRoleNested:
      count = &node->nested_count, capacity = &node->nested_capacity, list = &node->nested;
      break;
    default:
      return;
  }
  int32_t n = *count;
  // The new value goes after the elements not greater than it.
  int32_t at = 0;
  while (at < n && (*list)[at] <= position) ++at;
  // Adding 5 to 2, 5, 8 gives at = 2. A crossed or nested list stops here unchanged, while the
  // continuous list becomes 2, 5, 5, 8, so a repeated variable stays visible as a power.
  if (role != kRoleContinuous && at > 0 && (*list)[at - 1] == position) return;
  void* block = *list;
  grow_list(&block, capacity, n + 1, sizeof(int32_t));
  *list = static_cast<int32_t*>(block);
  // Source and target overlap, so this has to be memmove; it runs after grow_list, which made room
  // for n + 1 elements.
  std::memmove(*list + at + 1, *list + at, static_cast<size_t>(n - at) * sizeof(int32_t));
  (*list)[at] = position;
  *count = n + 1;
}

int32_t efp_single_variable(EffectNode* term, const char** name, int32_t* length, int32_t* number, int32_t* position) {
  // A term such as a crossing of two variables has a sum of 2 and is refused, as is a single
  // nested variable.
  if (term->continuous_count + term->crossed_count + term->nested_count != 1 || term->nested_count != 0) {
    host_issue_message(kEffectMessages, 7);
    efp_fail(kEffectErrorInvalid);
    return 0;
  }
  int32_t role = term->continuous_count ? kRoleContinuous : kRoleCrossed;
  *position = role == kRoleContinuous ? term->continuous[0] : term->crossed[0];
  OptionSlot* list = efp_proc_slot(role == kRoleContinuous ? kEffectSlotContinuous : kEffectSlotClass);
  // The position must lie inside the slot as it stands now, so ends have to be read before the
  // slot is cut back.
  if (!list || *position < 0 || *position >= list->count) {
    efp_fail(kEffectErrorInvalid);
    return 0;
  }
  *number = slot_ints(list)[*position];
  // Without a descriptor the name is empty, but the role is still returned. Otherwise the name
  // points into the host's descriptor, so a caller that keeps it must copy it.
  const HostVariableDescriptor* d = efp_variable_info(*number);
  *name = d ? d->name : "";
  *length = d ? d->name_length : 0;
  return role;
}

void efp_release_endpoint(EffectNode* term, int32_t position, int32_t number) {
  EffectListState* s = efp_state();
  int32_t k = s->new_variable_slot;
  // Slots are cut back only while model_index is 0; later the appended variable stays.
  if (s->model_index != 0) return;
  // If another effect in the chain uses this position, the variable must stay, since effects refer
  // to variables by position alone.
  for (const EffectNode* e = s->effect_head; e; e = e->next) {
    if (e == term) continue;
    const int32_t* v = k == kEffectSlotContinuous ? e->continuous : e->crossed;
    int32_t n = k == kEffectSlotContinuous ? e->continuous_count : e->crossed_count;
    for (int32_t i = 0; i < n; ++i)
      if (v[i] == position) return;
  }
  OptionSlot* list = efp_proc_slot(k);
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (slot_ints(list)[i] == number) {
      // Everything from the variable onward is dropped: with 4, 7, 9 and number 7 the count
      // becomes 1. If an earlier call already cut the number away, nothing changes.
      list->count = i;
      break;
    }
  }
  if (!s->tree_mode) return;
  // Tree entries of the term variables at or after the cut position are removed as well. The walk
  // is over term_var_tree and the removal is from the slot's tree, so the walk is not disturbed.
  for (IndexTreeNode* t = eftree_first(s->term_var_tree); t; t = eftree_next(t)) {
    if (t->payload[1] < position) continue;
    int32_t variable = t->payload[0];
    eftree_remove_int(slot_tree(s, k), &variable, kEftreeKeyFirst, 0);
  }
}

}  // namespace zyl
