/*
 * Hands out memory pools and heaps through tables of function pointers, records each block so that
 * its owner can be released as a whole, and counts requests so that one chosen request can be
 * refused. Creating a pool and allocating from a pool or heap first ask memory_request_allowed; a
 * failed system allocation goes to note_memory_refused, and the first refusal of either kind stays
 * as text until the next reset. Pools hang on per-thread arenas, heaps in one global set. Where
 * locks nest, an arena's lock is taken before a pool's, and the arena registry's lock is released
 * before an arena is locked.
 */
#include "platform/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host_state.h"

namespace zyl::host {

namespace {

std::atomic<int64_t> g_requests{0};
// Requests are counted from the start of a step (or a test's reset) only, so the knob names the
// same request whatever the host did before the step.
std::atomic<bool> g_counting{false};
// How far this step's refused request lies past ZYL_FAIL_ALLOC's (-1: beyond every request), and
// how many steps have started.
std::atomic<int64_t> g_fail_offset{0};
// Not atomic and touched by reset_memory_requests alone, so resets must not overlap.
int64_t g_steps_started = 0;
std::mutex g_registry_mu;
std::set<HeapImpl*> g_heaps;
// A subset of g_heaps, under the same lock; destroy_heap removes a heap from both.
std::set<HeapImpl*> g_step_heaps;
constexpr uint32_t kPoolTag = 0x4C4F4F50;  // "POOL"
// Past this many blocks a pool keeps an index of them, so that a free stays cheap.
constexpr size_t kIndexedBlocks = 32;
// Destroyed pool records an arena keeps for reuse.
constexpr size_t kSpareRecords = 256;

struct Arena;

}  // namespace

struct PoolImpl {
  MemoryPool abi;  // first: the module sees only this
  Arena* arena = nullptr;
  PoolImpl* prev = nullptr;  // in the arena's list of live pools
  PoolImpl* next = nullptr;
  bool live = false;
  std::mutex mu;
  std::vector<void*> blocks;
  // Either empty or covering every entry of blocks, so emptiness alone tells pool_free which
  // lookup to use.
  std::unordered_map<void*, size_t> index;  // block -> place in blocks, once there are many
  std::string name;
};

namespace {

struct Arena {
  std::mutex mu;
  PoolImpl* live = nullptr;
  size_t live_count = 0;
  // Retired records keep their arena pointer, so create_pool can take one from the back without
  // setting it again.
  std::vector<PoolImpl*> spare;
};

// Arenas are never freed: a pool may outlive the thread that made it. A thread that ends hands its
// arena to the next new thread. The registry itself is never destroyed either, so threads that end
// after the static objects still find it, and the arenas stay reachable to the end.
struct ArenaRegistry {
  std::mutex mu;
  std::vector<Arena*> all;
  std::vector<Arena*> unused;
};

ArenaRegistry& arena_registry() {
  static auto* registry = new ArenaRegistry();
  return *registry;
}

struct ArenaHandle {
  Arena* arena = nullptr;
  ~ArenaHandle() {
    if (!arena) return;
    ArenaRegistry& r = arena_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.unused.push_back(arena);
  }
};

// The thread_local handle gives its arena back when the thread exits. A new thread prefers such an
// arena, and with it inherits pools that are still live and the spare records.
Arena* this_thread_arena() {
  thread_local ArenaHandle handle;
  if (!handle.arena) {
    ArenaRegistry& r = arena_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.unused.empty()) {
      handle.arena = r.unused.back();
      r.unused.pop_back();
    } else {
      handle.arena = new Arena();
      r.all.push_back(handle.arena);
    }
  }
  return handle.arena;
}

// Returns a copy, so callers lock arenas one after another without holding up threads that start
// or end.
std::vector<Arena*> all_arenas() {
  ArenaRegistry& r = arena_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.all;
}

// The caller holds the pool's lock. Clearing the vector keeps its capacity, so a reused record
// starts with room for blocks.
void free_blocks(PoolImpl* p) {
  for (void* b : p->blocks) std::free(b);
  p->blocks.clear();
  p->index.clear();
}

// Unlinks a live pool from its arena and keeps its record; the arena's lock is held.
void retire(Arena* a, PoolImpl* p) {
  if (p->prev) {
    p->prev->next = p->next;
  } else {
    a->live = p->next;
  }
  if (p->next) p->next->prev = p->prev;
  p->prev = p->next = nullptr;
  p->live = false;
  --a->live_count;
  if (a->spare.size() < kSpareRecords) {
    a->spare.push_back(p);
  } else {
    delete p;
  }
}

// The record names its arena, so a pool destroyed on another thread still returns to the arena
// that made it.
void pool_destroy(MemoryPool* pool) {
  if (!pool) return;
  auto* p = reinterpret_cast<PoolImpl*>(pool->host_private);
  Arena* a = p->arena;
  std::lock_guard<std::mutex> lock(a->mu);
  if (!p->live) return;  // destroyed already
  {
    std::lock_guard<std::mutex> blocks(p->mu);
    free_blocks(p);
  }
  retire(a, p);
}

void* pool_allocate(MemoryPool* pool, size_t size, uint32_t flags) {
  auto* p = reinterpret_cast<PoolImpl*>(pool->host_private);
  std::string_view owner = p->name.empty() ? std::string_view("a memory pool") : std::string_view(p->name);
  if (!memory_request_allowed("a block", owner, size)) return nullptr;
  // A request for zero bytes gets one byte, so a null result can only mean failure.
  void* block = (flags & kPoolZeroFill) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (!block) {
    note_memory_refused("a block", owner, size);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(p->mu);
  // The 33rd block finds 32 in the list: all 32 are indexed first, then the new one at place 32.
  // The index then stays in use until the pool is empty, even if the count drops below the limit.
  if (!p->index.empty() || p->blocks.size() >= kIndexedBlocks) {
    if (p->index.empty()) {
      for (size_t i = 0; i < p->blocks.size(); ++i) p->index.emplace(p->blocks[i], i);
    }
    p->index.emplace(block, p->blocks.size());
  }
  p->blocks.push_back(block);
  return block;
}

void pool_free(MemoryPool* pool, void* block) {
  if (!block) return;
  auto* p = reinterpret_cast<PoolImpl*>(pool->host_private);
  std::lock_guard<std::mutex> lock(p->mu);
  // One past the last place stands for "not found" in both lookups below.
  size_t at = p->blocks.size();
  if (!p->index.empty()) {
    auto it = p->index.find(block);
    if (it != p->index.end()) {
      at = it->second;
      p->index.erase(it);
    }
  } else {
    // Searches from the newest block back, so a block freed soon after its allocation is found
    // quickly.
    for (size_t i = p->blocks.size(); i-- > 0;) {
      if (p->blocks[i] == block) {
        at = i;
        break;
      }
    }
  }
  // A block of another pool is left alone rather than corrupting the heap.
  if (at == p->blocks.size()) return;
  std::free(block);
  const size_t last = p->blocks.size() - 1;
  // The last block fills the gap, which avoids shifting the list: freeing A from A, B, C leaves C,
  // B, and the index entry of C must change from 2 to 0.
  if (at != last) {
    p->blocks[at] = p->blocks[last];
    if (!p->index.empty()) p->index[p->blocks[at]] = at;
  }
  p->blocks.pop_back();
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
  // Keeps the size asked for, zero included, because heap_realloc clears new bytes from there.
  h->blocks[block] = size;
  return block;
}

void heap_free(HostHeap* heap, void* block, int32_t, int32_t) {
  if (!block) return;
  auto* h = reinterpret_cast<HeapImpl*>(heap);
  std::lock_guard<std::mutex> lock(h->mu);
  // Only a block this heap recorded is freed; an unknown or already freed pointer is ignored.
  if (h->blocks.erase(block)) std::free(block);
}

}  // namespace

namespace {
std::mutex g_refusal_mu;
std::string g_refusal;

// Later refusals are dropped, as they often follow from the first. A counted one reads like "a
// block of 64 bytes from the task heap (the step's memory request 7)"; request 0 marks a system
// failure and leaves out the number.
void record_refusal(std::string_view what, std::string_view owner, size_t bytes, int64_t request) {
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  if (!g_refusal.empty()) return;
  g_refusal = std::string(what);
  if (bytes) g_refusal += " of " + std::to_string(bytes) + " bytes";
  if (!owner.empty()) g_refusal += " from " + std::string(owner);
  if (request > 0) g_refusal += " (the step's memory request " + std::to_string(request) + ")";
}
}  // namespace

// With fail_alloc 3 and an offset of 0, 2 and 4 in successive steps, requests 3, 5 and 7 are
// refused. Each step refuses at most one request, since the count must match exactly. The test
// against the maximum keeps fail + offset from overflowing.
bool memory_request_allowed(std::string_view what, std::string_view owner, size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed)) return true;
  int64_t n = ++g_requests;
  const int64_t offset = g_fail_offset.load(std::memory_order_relaxed);
  const int64_t fail = state().knobs.fail_alloc;
  if (fail <= 0 || offset < 0 || offset > std::numeric_limits<int64_t>::max() - fail || n != fail + offset) return true;
  record_refusal(what, owner, bytes, n);
  return false;
}

void note_memory_refused(std::string_view what, std::string_view owner, size_t bytes) {
  record_refusal(what, owner, bytes, 0);
}

// Each call moves the refused request on by one stride, so repeated steps fail at different
// places; a stride of zero or less keeps the offset at 0.
void reset_memory_requests() {
  const int64_t stride = state().knobs.fail_alloc_stride;
  int64_t offset = 0;
  if (stride > 0) {
    // Dividing first detects a product that would overflow; -1 then means this step refuses
    // nothing.
    offset = g_steps_started > std::numeric_limits<int64_t>::max() / stride ? -1 : g_steps_started * stride;
  }
  ++g_steps_started;
  g_fail_offset = offset;
  g_requests = 0;
  g_counting = true;
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  g_refusal.clear();
}

// The refusal text is kept, so it can still be read after the step.
void stop_memory_requests() { g_counting = false; }

std::string first_memory_refusal() {
  std::lock_guard<std::mutex> lock(g_refusal_mu);
  return g_refusal;
}

MemoryPool* create_pool(uint32_t flags, const char* name) {
  if (!memory_request_allowed("a new memory pool", name ? std::string_view(name) : std::string_view())) return nullptr;
  Arena* a = this_thread_arena();
  std::lock_guard<std::mutex> lock(a->mu);
  PoolImpl* p;
  if (!a->spare.empty()) {
    p = a->spare.back();
    a->spare.pop_back();
  } else {
    p = new PoolImpl();
    p->arena = a;
  }
  // A reused record still holds its last owner's values, so the whole interface is written afresh.
  // host_private leads the callbacks back to the record.
  p->abi = MemoryPool{};
  p->abi.tag = kPoolTag;
  p->abi.flags = flags;
  p->abi.host_private = p;
  p->abi.destroy = &pool_destroy;
  p->abi.allocate = &pool_allocate;
  p->abi.free = &pool_free;
  if (name) {
    p->name.assign(name);
  } else {
    p->name.clear();
  }
  p->live = true;
  // Goes in at the head; prev is already null, from construction or from retire.
  p->next = a->live;
  if (a->live) a->live->prev = p;
  a->live = p;
  ++a->live_count;
  return &p->abi;
}

size_t pool_block_count(MemoryPool* pool) {
  auto* p = reinterpret_cast<PoolImpl*>(pool->host_private);
  std::lock_guard<std::mutex> lock(p->mu);
  return p->blocks.size();
}

// Arenas are locked one by one, so the sum is exact only while no other thread makes or destroys
// pools.
size_t live_pool_count() {
  size_t n = 0;
  for (Arena* a : all_arenas()) {
    std::lock_guard<std::mutex> lock(a->mu);
    n += a->live_count;
  }
  return n;
}

size_t destroy_all_pools() {
  size_t n = 0;
  for (Arena* a : all_arenas()) {
    std::lock_guard<std::mutex> lock(a->mu);
    // retire moves the list head on, which ends the loop; a saved next pointer is not needed.
    while (PoolImpl* p = a->live) {
      {
        std::lock_guard<std::mutex> blocks(p->mu);
        free_blocks(p);
      }
      retire(a, p);
      ++n;
    }
  }
  return n;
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
    // Leaving the registry decides who frees the heap: a pointer not found there is never
    // dereferenced.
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

// The set is swapped out first because destroy_heap takes the same non-recursive lock. Afterwards
// only the number of pointers is used.
size_t destroy_step_heaps() {
  std::set<HeapImpl*> left;
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    left.swap(g_step_heaps);
  }
  for (HeapImpl* h : left) destroy_heap(&h->abi);
  return left.size();
}

// On failure the old block stays valid and recorded. A null block is passed on before the lock is
// taken, since heap_allocate takes it too.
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
  // realloc leaves added bytes undefined: growing from 100 to 160 clears bytes 100 to 159.
  if (size > old) std::memset(static_cast<char*>(grown) + old, 0, size - old);
  h->blocks.erase(it);
  h->blocks[grown] = size;
  return grown;
}

size_t live_heap_count() {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  return g_heaps.size();
}

int64_t memory_headroom() {
  int64_t headroom = -1;
  // Keeps the smallest limit seen; a negative headroom means none has been seen yet.
  auto at_most = [&](int64_t bytes) { headroom = headroom < 0 ? bytes : std::min(headroom, bytes); };
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // The first field of statm is the address space in use, in pages. If it cannot be read, usage
    // counts as 0 and the whole limit is reported.
    long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const int64_t used = pages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
    const auto cap = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
    // Usage can exceed a limit that was lowered later, hence the floor of 0.
    at_most(std::max<int64_t>(cap - used, 0));
  }
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    long long available = -1, swap_free = 0, kb = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) available = kb;
      if (std::sscanf(line, "SwapFree: %lld kB", &kb) == 1) swap_free = kb;
    }
    std::fclose(f);
    // The figures are in kB. Without a MemAvailable line this source is skipped; without SwapFree,
    // swap counts as 0.
    if (available >= 0) at_most((available + swap_free) * 1024);
  }
  return headroom;
}

}  // namespace zyl::host
