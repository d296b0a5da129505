// Host events and the thread-services wait over them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl::host {

// An event that worker threads signal and the step's thread waits for.
void* create_event();
void signal_event(void* event);
void release_event(void* event);
// Waits for all (flag 1) or any (flag 0) of the events; timeout in milliseconds, -1 for ever.
// 0 on success, with the index of a signalled event in *result when waiting for any.
[[nodiscard]] int32_t wait_events(int32_t count, void** events, int32_t* result, uint8_t flag, int32_t timeout);
size_t live_event_count();

}  // namespace zyl::host
