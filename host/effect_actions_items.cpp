// The end of a list item (action 6): its terms crossed by bars, or the effects of a variable list
// (a range, a name prefix, all numeric or all character variables), and the check that no
// character variable entered the continuous list.
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

constexpr int32_t kPrefixCounter = 5;
constexpr int32_t kNameBytes = 33;

// An end term of a range: its variable's name, copied while the host's descriptor is at hand.
struct Endpoint {
  char name[kNameBytes] = {};
  int32_t length = 0;
};

void empty_term_chain(EffectListState* s) {
  for (EffectNode* t = s->term_head; t;) {
    EffectNode* next = t->next;
    efp_free_effect(0, t);
    t = next;
  }
  s->term_head = nullptr;
  s->term_tail = &s->term_head;
}

// Effects of each variable of the list. Prefix items are crossed like a bar item of one term, so
// their names are built; the other forms commit single-variable effects named after the variable.
int32_t commit_list(EffectListState* s, int32_t counter, const ParserList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    int32_t number = list->ints()[i];
    int32_t position = 0;
    if (counter == kPrefixCounter) {
      EffectNode* node = efp_new_named_node(s);
      int32_t role = efp_variable_role(number, s->new_variable_slot, &position, 0);
      efp_add_variable(position, node, role, nullptr);
      empty_term_chain(s);
      s->term_head = node;
      s->term_tail = &node->next;
      for (int32_t& c : s->operator_counts) c = 0;
      s->interaction_limit = 0;
      if (AddBarEffects() < 0) return -1;
    } else {
      EffectNode* node = efp_alloc_node(efp_task_heap());
      s->current_effect = node;
      int32_t role = efp_variable_role(number, s->new_variable_slot, &position, 0);
      efp_add_variable(position, node, role, nullptr);
      s->current_effect = nullptr;
      int32_t result = efp_commit_effect(node, number, 0);
      if (result == 0) efp_free_effect(0, node);
      if (result < 0) return -1;
    }
  }
  return 0;
}

// Ranges, name prefixes and all variables of a type.
int32_t expand_item(EffectListState* s, int32_t counter) {
  ParseContext* ctx = efp_context();
  Endpoint ends[2];
  int32_t names = 0;
  if (counter <= 4) {
    // Both ends are read before either is taken back: taking back the first cuts the list that
    // holds the second.
    EffectNode* terms[2] = {};
    int32_t roles[2] = {}, numbers[2] = {}, positions[2] = {};
    for (EffectNode* t = s->term_head; t && names < 2; t = t->next, ++names) {
      const char* name = nullptr;
      int32_t length = 0;
      terms[names] = t;
      roles[names] = efp_single_variable(t, &name, &length, &numbers[names], &positions[names]);
      if (roles[names] == 0) return -1;
      ends[names].length = length < kNameBytes ? length : kNameBytes - 1;
      std::memcpy(ends[names].name, name, static_cast<size_t>(ends[names].length));
    }
    for (int32_t i = 0; i < names; ++i)
      if (roles[i] == s->new_variable_slot) efp_release_endpoint(terms[i], positions[i], numbers[i]);
    empty_term_chain(s);
  } else if (counter == kPrefixCounter) {
    if (!s->prefix_token) {
      host_issue_message(kEffectMessages, 93);
      efp_fail(kEffectErrorInvalid);
      return -1;
    }
    const char* text = s->prefix_token->text;
    int32_t length = s->prefix_token->length;
    efp_unquote_name(&text, &length);
    ends[0].length = length < kNameBytes ? length : kNameBytes - 1;
    std::memcpy(ends[0].name, text, static_cast<size_t>(ends[0].length));
    names = 1;
    s->prefix_token = nullptr;
  }

  ParserList* list = efp_alloc_list(efp_task_heap());
  int32_t result = 0;
  if (efp_expand_variables(counter + 1, names > 0 ? ends[0].name : nullptr, ends[0].length,
                           names > 1 ? ends[1].name : nullptr, ends[1].length, list, kEffectErrorNoData)) {
    result = commit_list(s, counter, list);
  } else {
    result = -1;
  }
  if (ctx->error_word != 0) result = -1;
  empty_term_chain(s);
  efp_free_list(list);
  return result;
}

// A character variable that the item added to the continuous list cannot be an effect of its own.
int32_t check_new_continuous(EffectListState* s) {
  if (s->new_variable_slot != kEffectSlotContinuous) return 0;
  OptionSlot* list = efp_proc_slot(kEffectSlotContinuous);
  if (!list) return 0;
  for (int32_t p = s->slot1_count_at_start; p < list->count; ++p) {
    const HostVariableDescriptor* d = efp_variable_info(list->ints()[p]);
    if (!d || d->type != kVarCharacter) continue;
    host_issue_message(kEffectMessages, 8, static_cast<int32_t>(d->name_length), d->name);
    list->count = s->slot1_count_at_start;
    efp_fail(kEffectErrorInvalid);
    return -1;
  }
  return 0;
}

}  // namespace

void efp_unquote_name(const char** text, int32_t* length) {
  const char* t = *text;
  int32_t n = *length;
  if (!t || n <= 3) return;
  char quote = t[0];
  if ((quote != '"' && quote != '\'') || (t[n - 1] != 'n' && t[n - 1] != 'N') || t[n - 2] != quote) return;
  *text = t + 1;
  *length = n - 3;
}

bool efp_expand_variables(int32_t form, const char* name1, int32_t length1, const char* name2, int32_t length2,
                          ParserList* list, int16_t no_data_error) {
  ParseContext* ctx = efp_context();
  if (!ctx->data_set) {
    host_issue_message(kEffectMessages, 94);
    efp_fail(no_data_error);
    return false;
  }
  int64_t prepared = host_prepare_list(ctx->data_set, list, 3, 0, name1, length1, name2, length2, form);
  int32_t filled = host_expand_list(ctx, ctx->data_set, 0, name1, length1, name2, length2, list, 0, form, prepared);
  // The host has said why it refused the list (a name not in the data set, an empty range).
  if (prepared < 0 || filled < 0) {
    efp_fail(kEffectErrorInvalid);
    return false;
  }
  return true;
}

void efp_free_list(ParserList* list) {
  if (!list) return;
  HostHeap* heap = efp_task_heap();
  if (list->capacity > 0) hheap_free(heap, list->elements);
  hheap_free(heap, list);
}

int32_t efp_end_item(EffectListState* s) {
  ParseContext* ctx = efp_context();
  int32_t total = 0;
  for (int32_t c : s->operator_counts) total += c;
  // Without a data set the item's names were not looked up; the parse pass reports the missing
  // data set.
  if (!ctx->data_set) {
    empty_term_chain(s);
    s->prefix_token = nullptr;
    for (int32_t& c : s->operator_counts) c = 0;
    s->interaction_limit = 0;
    return 0;
  }
  if (total == s->operator_counts[0]) {
    if (AddBarEffects() < 0) return -1;
  } else if (total != 1) {
    host_issue_message(kEffectMessages, 4);
    efp_fail(kEffectErrorInvalid);
    return -1;
  } else {
    int32_t counter = 1;
    while (counter < 8 && s->operator_counts[counter] == 0) ++counter;
    if (expand_item(s, counter) < 0) return -1;
  }
  if (check_new_continuous(s) < 0) return -1;
  for (int32_t& c : s->operator_counts) c = 0;
  s->interaction_limit = 0;
  return 0;
}

}  // namespace zyl
