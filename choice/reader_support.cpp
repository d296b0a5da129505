/*
 * Finds parsed statements, converts option values, takes memory from the run's pool and builds
 * levelization models for the statement readers. A model is built in a fixed sequence: option
 * bytes, chr_create_model, the intercept and effects one by one, then chr_end_model. Only
 * chr_create_model and chr_find_model test the level instance for null, so the add and end calls
 * need a successful create before them. Effects come in as positions in the pass's variable lists
 * and are turned into variable numbers, then into handles. Failures while building are reported
 * here, so callers just stop.
 */
#include "choice/reader_support.h"

#include <cstring>

#include "host/abi/bridge.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/text.h"
#include "proc/level_reading.h"
#include "proc/session.h"

namespace zyl {

void chr_check_bridge() { session_check_bridge_tag(current_step_record()); }

// Returns the nth statement of that name, counted from 0, or null when there are not so many,
// which is how callers end their loops. Statements without a block are not counted.
StatementRecord* chr_statement(const char* name, int nth) {
  ParseContext* ctx = efp_context();
  for (StatementRecord* s = ctx ? ctx->first : nullptr; s; s = s->next) {
    // The decrement comes last in the condition, so nth goes down only for a statement that
    // matches.
    if (s->block && s->is(name) && nth-- == 0) return s;
  }
  return nullptr;
}

// Saturates where a plain cast would be undefined: 3e9 gives 2147483647 and a NaN gives 0. Values
// in range are truncated toward zero, so -2.7 gives -2.
int32_t chr_int(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Replaces a block from the run's pool. The earlier block is freed first, so the caller must store
// the result in the same field even when it is null. Readers depend on the zero fill for options
// they leave unset.
void* chr_take(ChoiceRunContext* run, void* earlier, size_t bytes) {
  MemoryPool* pool = run->run_pool;
  if (earlier) pool->free(pool, earlier);
  // At least one byte is requested, so null means a failed allocation and not an empty list.
  void* block = pool->allocate(pool, bytes > 0 ? bytes : 1, kPoolZeroFill);
  if (!block) raise_code(run, STEP_NO_MEMORY);
  return block;
}

void chr_lev_failed(ChoiceRunContext* run, int32_t code) { proc_lev_failed(chr_lev(run), step_codes(run), code); }

void chr_model_options(const ChoiceParsePass* pass, uint8_t options[kLevOptionBytes], uint8_t set, uint8_t clear) {
  std::memset(options, 0, kLevOptionBytes);
  // The set bits are applied after the clear bits, so a bit named in both ends up set. Only the
  // first option byte is used; the others stay 0.
  options[0] = static_cast<uint8_t>(((pass->effect_flags | kLevOptStatement) & ~clear) | set);
}

LevModelRecord* chr_create_model(ChoiceRunContext* run, ChoiceParsePass* pass, const char16_t* name, int32_t length,
                                 const uint8_t options[kLevOptionBytes]) {
  LevInstance* lev = chr_lev(run);
  if (!lev || !lev->ops || !lev->ops->create_model) {
    chr_lev_failed(run, STEP_SETUP_FAILED);
    return nullptr;
  }
  LevModelRequest request;
  // Fields not assigned below must reach the level instance as zero or null.
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.name = name;
  request.name_length = length;
  std::memcpy(request.options, options, kLevOptionBytes);
  request.response_cell = pass->response_cell;
  request.one = pass->response_cell ? 1 : 0;
  LevModelRecord* model = lev->ops->create_model(lev, &request);
  if (!model) chr_lev_failed(run, STEP_SETUP_FAILED);
  return model;
}

bool chr_add_intercept(ChoiceRunContext* run, LevModelRecord* model) {
  LevInstance* lev = chr_lev(run);
  LevEffectRequest request;
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.wide_name = u"Intercept";
  // The length counts the characters of the wide name without its terminator. The handle count
  // stays 0, since an intercept has no variables.
  request.name_length = 9;
  if (!lev->ops->add_effect || lev->ops->add_effect(lev, model, &request) != 0) {
    chr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

// Translates list positions into variable numbers, in the order crossed, nested, continuous. With
// class variables 4 and 7, crossed positions 1 and 0 give 7, 4. On false, out and n may hold a
// partial result, and no message has been issued.
bool chr_effect_numbers(const ChoiceParsePass* pass, const EffectNode* e, int32_t* out, int32_t* n, int32_t room) {
  *n = 0;
  auto take = [&](const int32_t* positions, int32_t count, const int32_t* list, int32_t list_count) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t p = positions[i];
      if (p < 0 || p >= list_count || !list || *n >= room) return false;
      out[(*n)++] = list[p];
    }
    return true;
  };
  return take(e->crossed, e->crossed_count, pass->class_variables, pass->class_count) &&
         take(e->nested, e->nested_count, pass->class_variables, pass->class_count) &&
         take(e->continuous, e->continuous_count, pass->continuous_variables, pass->continuous_count);
}

namespace {

// Looks up a handle for each number and passes the effect on. The first crossed handles are the
// class variables, the rest continuous. Callers must keep count within kLevEffectHandles, as it is
// not checked here.
bool add_effect(ChoiceRunContext* run, LevModelRecord* model, const char* name, int32_t length, const int32_t* numbers,
                int32_t count, int32_t crossed) {
  LevInstance* lev = chr_lev(run);
  LevEffectRequest request;
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.name = name;
  request.name_length = name ? length : 0;
  request.handle_count = count;
  request.crossed_count = crossed;
  for (int32_t i = 0; i < count; ++i) {
    request.handles[i] =
        lev->ops->variable_by_number ? lev->ops->variable_by_number(lev, nullptr, 0, numbers[i]) : nullptr;
    if (!request.handles[i]) {
      chr_lev_failed(run, STEP_SETUP_FAILED);
      return false;
    }
  }
  if (!lev->ops->add_effect || lev->ops->add_effect(lev, model, &request) != 0) {
    chr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

}  // namespace

bool chr_add_effect(ChoiceRunContext* run, ChoiceParsePass* pass, LevModelRecord* model, const EffectNode* effect) {
  int32_t numbers[kLevEffectHandles];
  int32_t n = 0;
  int32_t total = effect->crossed_count + effect->nested_count + effect->continuous_count;
  // The request holds a fixed number of variables; more would be written past
  // it.
  if (total > kLevEffectHandles) {
    host_issue_message(kGroupKestran, kMsgEffectTooLarge, effect->name_length, effect->name ? effect->name : "", total,
                       kLevEffectHandles);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  // The size was tested above, so a failure here means a position outside the pass's lists, and
  // the message can say so.
  if (!chr_effect_numbers(pass, effect, numbers, &n, kLevEffectHandles)) {
    host_issue_message(kGroupKestran, kMsgEffectUnknown, effect->name_length, effect->name ? effect->name : "");
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  return add_effect(run, model, effect->name, effect->name_length, numbers, n,
                    effect->crossed_count + effect->nested_count);
}

bool chr_add_named_effect(ChoiceRunContext* run, LevModelRecord* model, const char* name, int32_t length,
                          const int32_t* numbers, int32_t count) {
  if (count > kLevEffectHandles) {
    host_issue_message(kGroupKestran, kMsgEffectTooLarge, length, name, count, kLevEffectHandles);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  // The count is passed twice, so every variable of a named effect is treated as a class variable.
  return add_effect(run, model, name, length, numbers, count, count);
}

bool chr_end_model(ChoiceRunContext* run, LevModelRecord* model) {
  LevInstance* lev = chr_lev(run);
  if (!lev->ops->end_model || lev->ops->end_model(lev, model) != 0) {
    chr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

// Null covers both a missing level instance and an unknown name. No code is raised, so a caller
// that needs the model raises its own, as the PREDDIST reader does.
LevModelRecord* chr_find_model(ChoiceRunContext* run, const char16_t* name) {
  LevInstance* lev = chr_lev(run);
  if (!lev || !lev->ops || !lev->ops->find_model) return nullptr;
  return lev->ops->find_model(lev, name, static_cast<int32_t>(txt_wcslen(name)));
}

}  // namespace zyl
