// Memory pools and heaps the host hands out. Pools are thread-safe and released as a whole.
// Modules make short-lived work pools per call on worker threads, so pools live in per-thread
// arenas: creating and destroying one takes only its arena's uncontended lock, and a destroyed
// pool's record (with its block list) is kept for the next pool of that thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/abi/objects.h"

namespace zyl::host {

// Counts the step's memory requests and fails the one the fault knob names.
// Counts a memory request of the step; false for the one that ZYL_FAIL_ALLOC refuses. `what` and
// `bytes` say what was asked for, for the step's out-of-memory message. Requests outside a step are
// not counted.
[[nodiscard]] bool memory_request_allowed(std::string_view what = "a memory request", std::string_view owner = {}, size_t bytes = 0);
// Records a request the system could not serve.
void note_memory_refused(std::string_view what, std::string_view owner, size_t bytes);
// Starts counting from zero (a step starts).
void reset_memory_requests();
void stop_memory_requests();
// The step's first refused request ("a block of 64 bytes from pool X, the step's memory request 7"),
// or empty when none was refused.
std::string first_memory_refusal();

// Bytes the process can still get for new blocks, or -1 when neither limit can be read: the
// smaller of what its address-space limit leaves (the limit less the address space in use) and the
// physical memory the system has available (MemAvailable plus free swap). Memory past the latter
// would be taken from other processes or end this one by the kernel's hand, so it is not counted.
int64_t memory_headroom();

struct PoolImpl;

// Creates a pool (NULL when the fault knob refuses it). A NULL name makes an unnamed pool.
MemoryPool* create_pool(uint32_t flags, const char* name);
// Blocks a pool holds now (tests).
size_t pool_block_count(MemoryPool* pool);
// Pools that exist now; tests and the end-of-step check use them.
size_t live_pool_count();
// Destroys every pool still alive, returning how many there were.
size_t destroy_all_pools();

struct HeapImpl {
  HostHeap abi;  // first
  std::mutex mu;
  std::unordered_map<void*, size_t> blocks;
};

HostHeap* create_heap();
void destroy_heap(HostHeap* heap);
// Resizes a heap block (NULL block: a new one); new bytes are zero.
void* heap_realloc(HostHeap* heap, void* block, size_t size);
size_t live_heap_count();
// Heaps a module makes through the heap routines belong to the running step: the end of the step
// destroys those the module left (returning how many).
HostHeap* create_step_heap();
size_t destroy_step_heaps();

}  // namespace zyl::host
