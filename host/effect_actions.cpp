// The effect action callback: the host parser calls it for every semantic action of an effect list,
// and it builds one EffectNode per term and, at the end of each list item, the item's effects.
#include "host/effect_actions.h"

#include <cmath>

#include "host/abi/types.h"
#include "host/host_api.h"

namespace zyl {

// Defined with the list items.
int32_t efp_end_item(EffectListState* s);

namespace {

constexpr int16_t kLastAction = 17;
constexpr int32_t kFormPrefix = 6;
constexpr int32_t kBarOperators = 5;  // counters 0 to 4: bars and ranges

bool is_char(const ParserToken* t, char c) { return t && t->length == 1 && t->text && t->text[0] == c; }

// The token after `token`; at a ";" the parser takes its step first.
ParserToken* following(GrammarDescriptor* grammar, ParserToken* token) {
  void* work = grammar ? grammar->parser_work : nullptr;
  auto* next = static_cast<ParserToken*>(host_next_token(work, token, grammar));
  if (is_char(next, ';')) host_parser_step(work);
  return next;
}

void drop_current(EffectListState* s) {
  efp_free_effect(0, s->current_effect);
  s->current_effect = nullptr;
}

void clear_item_counts(EffectListState* s) {
  for (int32_t& c : s->operator_counts) c = 0;
  s->interaction_limit = 0;
}

void destroy_tree_heaps(EffectListState* s) { efp_destroy_tree_heaps(s); }

// Action 0: a new term, or the INTERCEPT effect.
void start_term(EffectListState* s) {
  if (s->tree_mode) {
    if (s->effect_heap) host_heap_destroy(s->effect_heap);
    s->effect_heap = efp_make_tree_heap();
    s->term_var_tree = nullptr;
  }
  drop_current(s);
  s->current_effect = efp_new_named_node(s);
}

// Action 1: a crossed name of the term (or a name prefix before ":").
int32_t crossed_name(GrammarDescriptor* grammar, ParserToken* token, EffectListState* s, ParseContext* ctx) {
  if (!s->current_effect) return 0;
  // Without a data set no name can be judged; the parse pass reports the missing data set.
  if (!ctx->data_set) {
    drop_current(s);
    return 0;
  }
  ParserToken* next = following(grammar, token);
  int32_t number = 0;
  int32_t flag = 0;
  if (is_char(next, ':')) {
    s->prefix_token = token;
    bool other_operators = false;
    for (int32_t k = 0; k < kBarOperators; ++k) other_operators = other_operators || s->operator_counts[k] > 0;
    if (other_operators || (s->star_token && token == s->star_token)) {
      host_issue_message(kEffectMessages, 93);
      efp_fail(kEffectErrorInvalid);
      drop_current(s);
      return -1;
    }
    const char* name = token->text;
    int32_t length = token->length;
    efp_unquote_name(&name, &length);
    ParserList* list = efp_alloc_list(efp_task_heap());
    if (efp_expand_variables(kFormPrefix, name, length, nullptr, 0, list, kEffectErrorInvalid) && list->count > 0)
      number = list->ints()[0];
    efp_free_list(list);
    if (number <= 0) {
      efp_fail(kEffectErrorInvalid);
      drop_current(s);
      return -1;
    }
  } else {
    // An effect that an EFFECT statement defined is used like a CLASS variable of the term.
    int32_t k = efp_find_constructed(token->text, token->length);
    if (k >= 0) {
      next = following(grammar, token);
      s->star_token = is_char(next, '*') ? following(grammar, next) : nullptr;
      efp_add_variable(kConstructedEntryBase - k, s->current_effect, kRoleCrossed, nullptr);
      return 0;
    }
    number = efp_lookup_token(token, 0, 0, &flag);
  }
  if (ctx->error_word != 0) {
    drop_current(s);
    return -1;
  }
  int32_t position = 0;
  int32_t role = efp_variable_role(number, s->new_variable_slot, &position, flag);
  next = following(grammar, token);
  s->star_token = is_char(next, '*') ? following(grammar, next) : nullptr;
  efp_add_variable(position, s->current_effect, role, nullptr);
  return 0;
}

// Action 2: a name inside the parentheses of the term.
int32_t nested_name(ParserToken* token, EffectListState* s, ParseContext* ctx) {
  if (!s->current_effect) return 0;
  if (!ctx->data_set) {
    drop_current(s);
    return 0;
  }
  int32_t flag = 0;
  int32_t number = efp_lookup_token(token, 0, 0, &flag);
  if (ctx->error_word != 0) {
    drop_current(s);
    return -1;
  }
  int32_t position = 0;
  int32_t role = efp_variable_role(number, s->new_variable_slot, &position, flag);
  s->current_effect->work = position;
  if (role == kRoleContinuous) {
    host_issue_message(kEffectMessages, 1);
    efp_fail(kEffectErrorInvalid);
    return -1;
  }
  efp_add_variable(position, s->current_effect, kRoleNested, nullptr);
  return 0;
}

// Action 4: commits a single effect that is not expanded.
int32_t commit_single(EffectListState* s, ParseContext* ctx) {
  EffectNode* node = s->current_effect;
  if (!node) return 0;
  s->current_effect = nullptr;
  EffectNode* reported = nullptr;
  int32_t result =
      ADDEFF(&node, &s->effect_head, &s->effect_tail, &reported, &s->chain_tree, &s->effect_count, s->list_mode);
  if (result < 0) return -1;
  if (result == 0) {
    efp_free_effect(0, node);
  } else {
    efp_build_effect_name(node);
  }
  if (reported) efp_route_effect(ctx->current, ctx->effect_slot, reported);
  return ctx->error_word != 0 ? -1 : 0;
}

// Action 5: the term ends and joins the item's term chain.
void end_term(EffectListState* s, ParseContext* ctx) {
  if (!s->term_head) clear_item_counts(s);
  EffectNode* node = s->current_effect;
  if (!node) return;
  node->next = nullptr;
  *s->term_tail = node;
  s->term_tail = &node->next;
  if (ctx->sem) efp_dump_effect(node);
  s->current_effect = nullptr;
  if (!s->tree_mode || node->continuous_count + node->crossed_count != 1) return;
  bool continuous = node->continuous_count == 1;
  int32_t position = continuous ? node->continuous[0] : node->crossed[0];
  OptionSlot* list = efp_proc_slot(continuous ? kEffectSlotContinuous : kEffectSlotClass);
  if (!list || position < 0 || position >= list->count) return;
  IndexTreeNode* t = efp_alloc_tree_node(s->effect_heap);
  t->payload[0] = list->ints()[position];
  t->payload[1] = position;
  if (eftree_insert_int(&s->term_var_tree, t, kEftreeKeySecond, 0) != t) hheap_free(s->effect_heap, t);
}

// Action 12: the interaction limit after '@'.
void set_limit(ParserToken* token, EffectListState* s) {
  double value = 0;
  host_token_number(token, &value);
  // A limit below 1 (or no number) would drop every effect; it means no limit.
  s->interaction_limit =
      std::isfinite(value) && value >= 1 ? (value >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(value)) : 0;
  int32_t operators = 0;
  for (int32_t c : s->operator_counts) operators += c;
  if (operators == 0) {
    host_issue_message(kEffectMessages, 16);
    s->interaction_limit = 0;
  }
}

}  // namespace

void efp_destroy_tree_heaps(EffectListState* s) {
  if (s->list_heap) host_heap_destroy(s->list_heap);
  if (s->effect_heap) host_heap_destroy(s->effect_heap);
  s->list_heap = s->effect_heap = nullptr;
  s->routed_tree = s->chain_tree = s->slot1_tree = s->slot2_tree = s->term_var_tree = nullptr;
}

int32_t efp_action(GrammarDescriptor* grammar, ParserToken* token, const ActionRecord* action) {
  ParseContext* ctx = efp_context();
  if (!ctx || !ctx->effect_state || !action) return 0;
  auto* s = static_cast<EffectListState*>(ctx->effect_state);
  // The tree heaps go with their list even when an error ended its parsing.
  if (ctx->error_word != 0) {
    if (action->number == kLastAction && s->tree_mode) {
      destroy_tree_heaps(s);
      s->tree_mode = 0;
    }
    return 0;
  }
  s->current_action = action->number;
  int16_t argument = action->argument;
  switch (action->number) {
    case 0:
      start_term(s);
      return 0;
    case 1:
      return crossed_name(grammar, token, s, ctx);
    case 2:
      return nested_name(token, s, ctx);
    case 4:
      return commit_single(s, ctx);
    case 5:
      end_term(s, ctx);
      return 0;
    case 6:
      return efp_end_item(s);
    case 7: {
      s->list_mode = argument;
      OptionSlot* list = efp_proc_slot(s->new_variable_slot);
      s->slot1_count_at_start = list ? list->count : 0;
      return 0;
    }
    case 8:
      s->action8_argument = argument;
      return 0;
    case 10:
      if (!s->term_head) clear_item_counts(s);
      if (argument >= 0 && argument < 8) s->operator_counts[argument] += 1;
      return 0;
    case 12:
      set_limit(token, s);
      return 0;
    case 16:
      s->tree_mode = 1;
      destroy_tree_heaps(s);
      s->list_heap = efp_make_tree_heap();
      s->effect_heap = efp_make_tree_heap();
      return 0;
    case 17:
      destroy_tree_heaps(s);
      s->tree_mode = 0;
      return 0;
    default:
      // Actions 3, 9, 11, 13 to 15 and numbers above 17 are not fired by the grammars.
      return 0;
  }
}

}  // namespace zyl
