// Blocks of the effect-list parser: nodes, lists and tree nodes from host heaps, and the state the
// actions work on.
#include <algorithm>
#include <cstring>

#include "host/abi/text_service.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

// Supplies zero-filled nodes, lists and tree nodes from host heaps, and gives the parser access to
// its state, PROC slots and error word. The typed allocators go through efp_alloc_bytes, which
// ends the step when no block can be had, so their callers do not test for NULL. Element blocks
// are released by capacity: a capacity of 0 marks a block the node does not own. The state and
// slots are looked up from the current parse context on each call.
constexpr int32_t kTreeHeapSize = 1024;
constexpr uint32_t kTreeHeapFlags = 6;
constexpr int32_t kMinNameChars = 25;


}  // namespace

EffectListState* efp_state() {
  ParseContext* ctx = efp_context();
  return ctx ? static_cast<EffectListState*>(ctx->effect_state) : nullptr;
}

OptionSlot* efp_proc_slot(int32_t slot) {
  ParseContext* ctx = efp_context();
  StatementRecord* proc = ctx ? ctx->first : nullptr;
  // A slot_count of 0 sets no upper limit here; only a negative slot number is then refused.
  if (!proc || !proc->block || slot < 0 || (proc->slot_count > 0 && slot >= proc->slot_count)) return nullptr;
  return &proc->slot(slot);
}

void efp_fail(int16_t code) {
  if (ParseContext* ctx = efp_context()) ctx->error_word = code;
}

HostHeap* efp_task_heap() { return current_task()->task_heap; }

void* efp_alloc_bytes(HostHeap* heap, size_t bytes) {
  // A missing heap is treated like a refused allocation. The zero fill below matters: new nodes
  // start with counts and capacities of 0, which efp_free_effect and the list growth rely on.
  void* block = heap ? heap->allocate(heap, bytes, kEffectAllocFlags) : nullptr;
  if (!block) host_end_step(STEP_NO_MEMORY, 0);
  std::memset(block, 0, bytes);
  return block;
}

EffectNode* efp_alloc_node(HostHeap* heap) {
  return static_cast<EffectNode*>(efp_alloc_bytes(heap, sizeof(EffectNode)));
}

ParserList* efp_alloc_list(HostHeap* heap) {
  return static_cast<ParserList*>(efp_alloc_bytes(heap, sizeof(ParserList)));
}

IndexTreeNode* efp_alloc_tree_node(HostHeap* heap) {
  return static_cast<IndexTreeNode*>(efp_alloc_bytes(heap, sizeof(IndexTreeNode)));
}

int32_t hheap_free(HostHeap* heap, void* block) {
  if (heap && block) heap->free(heap, block, -1, 4);
  return 0;
}

void efp_free_effect(int32_t, EffectNode* node) {
  if (!node) return;
  HostHeap* heap = efp_task_heap();
  if (node->continuous_capacity > 0) hheap_free(heap, node->continuous);
  if (node->crossed_capacity > 0) hheap_free(heap, node->crossed);
  if (node->nested_capacity > 0) hheap_free(heap, node->nested);
  if (node->by_value_capacity > 0) hheap_free(heap, node->by_value);
  if (node->value_capacity > 0) hheap_free(heap, node->values);
  hheap_free(heap, node);
}

int32_t efp_char_width() {
  HostEnvironment* env = current_environment();
  void* nls = env ? env->nls : nullptr;
  if (!nls) return 1;
  const NlsObject* service = nls_view(nls);
  if (!service->encoding_info) return 1;
  const uint8_t* info = service->encoding_info(nls, service->default_encoding);
  return info && info[kEncodingInfoBytesPerChar] > 0 ? info[kEncodingInfoBytesPerChar] : 1;
}

EffectNode* efp_new_named_node(const EffectListState* state) {
  HostHeap* heap = efp_task_heap();
  EffectNode* node = efp_alloc_node(heap);
  // With name_width 32 and 4 bytes per character the block is 33 x 4 = 132 bytes; with name_width
  // 10 the minimum of 25 characters applies and gives 100.
  size_t chars = static_cast<size_t>(std::max(state->name_width + 1, kMinNameChars));
  node->name = static_cast<char*>(efp_alloc_bytes(heap, static_cast<size_t>(efp_char_width()) * chars));
  return node;
}

HostHeap* efp_make_tree_heap() {
  void* heap = nullptr;
  if (host_heap_create_at(&heap, 0, kTreeHeapSize, kTreeHeapFlags, efp_session_handle()) != 0 || !heap)
    host_end_step(STEP_NO_MEMORY, 0);
  return static_cast<HostHeap*>(heap);
}

}  // namespace zyl
