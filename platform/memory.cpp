#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/host_state.h"

namespace zyl::host {

namespace {

std::atomic<int64_t> g_requests{0};
// Requests are counted from the start of a step (or a test's reset) only, so the knob names the
// same request whatever the host did before the step.
std::atomic<bool> g_counting{false};
std::mutex g_registry_mu;
std::set<PoolImpl*> g_pools;
std::set<HeapImpl*> g_heaps;
std::set<HeapImpl*> g_step_heaps;
constexpr uint32_t kPoolTag = 0x4C4F4F50;  // "POOL"

void pool_destroy(MemoryPool* pool);

void* pool_allocate(MemoryPool* pool, size_t size, uint32_t flags) {
  auto* p = reinterpret_cast<PoolImpl*>(pool);
  std::string_view owner = p->name.empty() ? std::string_view("a memory pool") : std::string_view(p->name);
  if (!memory_request_allowed("a block", owner, size)) return nullptr;
  void* block = (flags & kPoolZeroFill) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (!block) {
    note_memory_refused("a block", owner, size);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(p->mu);
  p->blocks.insert(block);
  return block;
}

void pool_free(MemoryPool* pool, void* block) {
  if (!block) return;
  auto* p = reinterpret_cast<PoolImpl*>(pool);
  std::lock_guard<std::mutex> lock(p->mu);
  // A block of another pool is left alone rather than corrupting the heap.
  if (p->blocks.erase(block)) std::free(block);
}

void pool_destroy(MemoryPool* pool) {
  auto* p = reinterpret_cast<PoolImpl*>(pool);
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    if (!g_pools.erase(p)) return;
  }
  for (void* b : p->blocks) std::free(b);
  delete p;
}

void* heap_allocate(HostHeap* heap, size_t size, uint32_t) {
  auto* h = reinterpret_cast<HeapImpl*>(heap);
  if (!memory_request_allowed("a block", "the task heap", size)) return nullptr;
  void* block = std::calloc(1, size ? size : 1);
  if (!block) {
    note_memory_refused("a block", "the task heap", size);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(h->mu);
  h->blocks[block] = size;
  return block;
}

void heap_free(HostHeap* heap, void* block, int32_t, int32_t) {
  if (!block) return;
  auto* h = reinterpret_cast<HeapImpl*>(heap);
  std::lock_guard<std::mutex> lock(h->mu);
  if (h->blocks.erase(block)) std::free(block);
}

}  // namespace

namespace {
std::mutex g_refusal_mu;
std::string g_refusal;

void record_refusal(std::string_view what, std::string_view owner, size_t bytes, int64_t request) {
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  if (!g_refusal.empty()) return;
  g_refusal = std::string(what);
  if (bytes) g_refusal += " of " + std::to_string(bytes) + " bytes";
  if (!owner.empty()) g_refusal += " from " + std::string(owner);
  if (request > 0) g_refusal += " (the step's memory request " + std::to_string(request) + ")";
}
}  // namespace

bool memory_request_allowed(std::string_view what, std::string_view owner, size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed)) return true;
  int64_t n = ++g_requests;
  int64_t fail = state().knobs.fail_alloc;
  if (fail <= 0 || n != fail) return true;
  record_refusal(what, owner, bytes, n);
  return false;
}

void note_memory_refused(std::string_view what, std::string_view owner, size_t bytes) {
  record_refusal(what, owner, bytes, 0);
}

void reset_memory_requests() {
  g_requests = 0;
  g_counting = true;
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  g_refusal.clear();
}

void stop_memory_requests() { g_counting = false; }

std::string first_memory_refusal() {
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  return g_refusal;
}

MemoryPool* create_pool(uint32_t flags, const char* name) {
  if (!memory_request_allowed(std::string("a new memory pool") + (name ? std::string(" (") + name + ")" : ""))) return nullptr;
  auto* p = new PoolImpl();
  p->abi.tag = kPoolTag;
  p->abi.flags = flags;
  p->abi.host_private = p;
  p->abi.destroy = &pool_destroy;
  p->abi.allocate = &pool_allocate;
  p->abi.free = &pool_free;
  if (name) p->name = name;
  std::lock_guard<std::mutex> lock(g_registry_mu);
  g_pools.insert(p);
  return &p->abi;
}

size_t live_pool_count() {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  return g_pools.size();
}

size_t destroy_all_pools() {
  std::set<PoolImpl*> pools;
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    pools.swap(g_pools);
  }
  for (PoolImpl* p : pools) {
    for (void* b : p->blocks) std::free(b);
    delete p;
  }
  return pools.size();
}

HostHeap* create_heap() {
  auto* h = new HeapImpl();
  h->abi.allocate = &heap_allocate;
  h->abi.free = &heap_free;
  h->abi.host_private = h;
  std::lock_guard<std::mutex> lock(g_registry_mu);
  g_heaps.insert(h);
  return &h->abi;
}

void destroy_heap(HostHeap* heap) {
  if (!heap) return;
  auto* h = reinterpret_cast<HeapImpl*>(heap);
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    if (!g_heaps.erase(h)) return;
    g_step_heaps.erase(h);
  }
  for (auto& [b, size] : h->blocks) std::free(b);
  delete h;
}

HostHeap* create_step_heap() {
  HostHeap* heap = create_heap();
  std::lock_guard<std::mutex> lock(g_registry_mu);
  g_step_heaps.insert(reinterpret_cast<HeapImpl*>(heap));
  return heap;
}

size_t destroy_step_heaps() {
  std::set<HeapImpl*> left;
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    left.swap(g_step_heaps);
  }
  for (HeapImpl* h : left) destroy_heap(&h->abi);
  return left.size();
}

void* heap_realloc(HostHeap* heap, void* block, size_t size) {
  auto* h = reinterpret_cast<HeapImpl*>(heap);
  if (!block) return heap_allocate(heap, size, 0);
  if (!memory_request_allowed("a larger block", "the task heap", size)) return nullptr;
  std::lock_guard<std::mutex> lock(h->mu);
  auto it = h->blocks.find(block);
  if (it == h->blocks.end()) return nullptr;
  size_t old = it->second;
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) {
    note_memory_refused("a larger block", "the task heap", size);
    return nullptr;
  }
  if (size > old) std::memset(static_cast<char*>(grown) + old, 0, size - old);
  h->blocks.erase(it);
  h->blocks[grown] = size;
  return grown;
}

size_t live_heap_count() {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  return g_heaps.size();
}

}  // namespace zyl::host
