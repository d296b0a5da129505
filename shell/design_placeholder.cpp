// The least of the model design set-up that the MODEL and RANDOM readers need until it lands: the
// design records of the statements, without levels and level-dependent column counts.
#include "shell/design_placeholder.h"

#include <cstring>

#include "host/abi/levelization.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {

constexpr uint32_t kHeapFlags = 0x3006;
constexpr int32_t kDefaultNameWidth = 20;

// Zero-filled block of the current task's heap. An empty request still asks for one byte, so a
// null return means that the allocation failed and not that a list was empty.
void* heap_block(size_t bytes) {
  HostHeap* heap = current_task()->task_heap;
  void* block = heap->allocate(heap, bytes > 0 ? bytes : 1, kHeapFlags);
  if (block) std::memset(block, 0, bytes > 0 ? bytes : 1);
  return block;
}

// Joins two lists into one new block, the second right behind the first: crossed 2, 5 and nested 1
// give 2, 5, 1. A null list with a positive count leaves zeros in its places.
int32_t* copy_ints(const int32_t* first, int32_t n, const int32_t* second = nullptr, int32_t m = 0) {
  auto* out = static_cast<int32_t*>(heap_block(sizeof(int32_t) * static_cast<size_t>(n + m)));
  if (!out) return nullptr;
  if (n > 0 && first) std::memcpy(out, first, sizeof(int32_t) * static_cast<size_t>(n));
  if (m > 0 && second) std::memcpy(out + n, second, sizeof(int32_t) * static_cast<size_t>(m));
  return out;
}

// Compares without regard to case and by length, so the name needs no terminator.
bool is_intercept(const char* name, int32_t length) {
  static const char kWord[] = "INTERCEPT";
  if (!name || length != 9) return false;
  for (int32_t i = 0; i < 9; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kWord[i]) return false;
  }
  return true;
}

// One DesignVariable per variable of a PROC list, with its display width and running offset.
DesignVariable* list_variables(void* input_data, const OptionSlot& list, int32_t which, int32_t* count,
                               int64_t* total) {
  // A slot that was not given, or is empty, counts as zero variables and still yields a non-null
  // block.
  int32_t n = list.given && list.type != 0 && list.count > 0 ? list.count : 0;
  *count = n;
  *total = 0;
  auto* out = static_cast<DesignVariable*>(heap_block(sizeof(DesignVariable) * static_cast<size_t>(n)));
  if (!out) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    DesignVariable& v = out[i];
    v.number = list.ints()[i];
    v.list = which;
    void* info = nullptr;
    // 12 stands when the host has no description of the variable, and also for a numeric variable
    // without a positive formatted width.
    int32_t width = 12;
    if (host_var_info(input_data, v.number, &info) == 0 && info) {
      auto* d = static_cast<HostVariableDescriptor*>(info);
      width = d->type == kVarNumeric ? (d->formatted_width > 0 ? d->formatted_width : 12) : d->display_length;
    }
    v.print_width = width;
    // The offset is taken before this width is added: widths 8, 12 and 5 give offsets 0, 8 and 20
    // and a total of 25.
    v.column_offset = static_cast<int32_t>(*total);
    *total += width;
  }
  return out;
}

}  // namespace

// Expects a record that owns nothing yet, since its old contents are zeroed without being freed. A
// null node leaves the record all zero, which the caller uses as the blank start of the implied
// intercept. The lists and the name are copied, so they do not point into the node.
void dsg_effect_from_node(DesignEffect* effect, EffectNode* node) {
  std::memset(static_cast<void*>(effect), 0, sizeof *effect);
  effect->node = node;
  if (!node) return;
  effect->cont_count = node->continuous_count;
  effect->cont_list = copy_ints(node->continuous, node->continuous_count);
  effect->cross_count = node->crossed_count;
  effect->class_count = node->crossed_count + node->nested_count;
  effect->class_list = copy_ints(node->crossed, node->crossed_count, node->nested, node->nested_count);
  int32_t length = node->name && node->name_length > 0 ? node->name_length : 0;
  effect->name = static_cast<char*>(heap_block(static_cast<size_t>(length) + 1));
  if (effect->name) {
    // Any spelling of the intercept is stored in one form. The match guarantees a length of 9, so
    // the fixed copy fits and the terminator below lands right behind it.
    if (is_intercept(node->name, length)) {
      std::memcpy(effect->name, "Intercept", 9);
    } else if (length > 0) {
      std::memcpy(effect->name, node->name, static_cast<size_t>(length));
    }
    effect->name[length] = '\0';
  }
  effect->name_length = length;
  // Continuous variables alone, or none, make one column; with CLASS variables the count stays 0
  // until the levels are known.
  effect->column_count = effect->class_count == 0 ? 1 : 0;
}

int32_t dsg_build_model_design(DesignState* state, void* input_data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t) {
  // Checked before anything is written, so this return leaves the state as it was.
  if (!state || !model || !model->block) return -1;
  ParseContext* ctx = efp_context();
  StatementRecord* proc = ctx ? ctx->first : nullptr;
  auto* effects_state = ctx ? static_cast<EffectListState*>(ctx->effect_state) : nullptr;
  state->name_width = effects_state && effects_state->name_width > 0 ? effects_state->name_width : kDefaultNameWidth;
  // The variable lists come from the first statement of the parse, the effects from the MODEL
  // statement. Each list keeps its own running total, so CLASS offsets start again at 0.
  if (proc && proc->block) {
    state->cont_vars = list_variables(input_data, proc->slot(continuous_slot), 1, &state->cont_count, &state->total);
    state->class_vars = list_variables(input_data, proc->slot(class_slot), 2, &state->class_count, &state->total2);
  }
  const OptionSlot& list = model->slot(effect_slot);
  int32_t n = list.given && list.type != 0 && list.count > 0 ? list.count : 0;
  // The levelization's model leads with the intercept unless NOINT; the design mirrors it.
  const int32_t lead = no_intercept ? 0 : 1;
  const auto slots = static_cast<size_t>(n + lead);
  state->effects = static_cast<DesignEffect*>(heap_block(sizeof(DesignEffect) * slots));
  state->effect_work = static_cast<DesignEffectWork*>(heap_block(sizeof(DesignEffectWork) * slots));
  // Having no effects under NOINT is not a failure here, because empty arrays still get a block.
  if (!state->effects || !state->effect_work) return -1;
  if (lead) {
    DesignEffect& e = state->effects[0];
    dsg_effect_from_node(&e, nullptr);
    e.name = static_cast<char*>(heap_block(10));
    if (!e.name) return -1;
    std::memcpy(e.name, "Intercept", 10);
    e.name_length = 9;
    // Set by hand, because the null-node call above returns before it reaches the column count.
    e.column_count = 1;
  }
  // Three effects with an intercept take entries 1 to 3 behind entry 0; under NOINT they take 0 to
  // 2.
  for (int32_t i = 0; i < n; ++i)
    dsg_effect_from_node(&state->effects[lead + i], static_cast<EffectNode**>(list.elements)[i]);
  // The counts are set only once the records are filled, so an earlier failure return leaves them
  // unchanged.
  state->effect_count = n + lead;
  state->effect_slots = n + lead;
  state->no_intercept = no_intercept ? 1 : 0;
  return 0;
}

}  // namespace zyl
