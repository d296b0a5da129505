/*
 * Keeps a registry of live events and lets threads wait until one or all of a list are signalled.
 * Handles are looked up in the registry before use, so signalling or releasing an unknown one does
 * nothing and waiting on one returns an error. One mutex guards the registry and the signalled
 * flags.
 */
#include "platform/events.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "host/abi/types.h"
#include "host/abi/worker_team.h"

namespace zyl::host {

namespace {

constexpr uint32_t kEventTag = 0x45564E54;  // "EVNT"
constexpr int32_t kStatusTimeout = static_cast<int32_t>(0x803FC102u);

void release_slot(HostEvent* event);

// The module sees the HostEvent record and releases the event through its slot.
struct Event {
  HostEvent abi{kEventTag, 0, nullptr, &release_slot};
  // Nothing sets this back to false, so later waits on a signalled event succeed at once.
  bool signalled = false;
};
static_assert(offsetof(Event, abi) == 0);

// One condition variable serves every event: waits are rare and short.
std::mutex g_mu;
std::condition_variable g_cv;
std::set<Event*> g_events;

void release_slot(HostEvent* event) { release_event(event); }

}  // namespace

void* create_event() {
  auto* e = new Event();
  std::lock_guard<std::mutex> lock(g_mu);
  g_events.insert(e);
  return e;
}

void signal_event(void* event) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_events.count(static_cast<Event*>(event))) return;
    static_cast<Event*>(event)->signalled = true;
  }
  // Wakes all waiters, since they share one condition and a single wake-up could reach a thread
  // waiting for other events.
  g_cv.notify_all();
}

void release_event(void* event) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_events.erase(static_cast<Event*>(event))) delete static_cast<Event*>(event);
}

int32_t wait_events(int32_t count, void** events, int32_t* result, uint8_t flag, int32_t timeout) {
  if (count <= 0 || !events) return static_cast<int32_t>(kStatusNullPointer);
  std::unique_lock<std::mutex> lock(g_mu);
  for (int32_t i = 0; i < count; ++i) {
    if (!g_events.count(static_cast<Event*>(events[i]))) return static_cast<int32_t>(kStatusNoInstance);
  }
  // With flag 0 the lowest signalled index wins. With flag 1 and three events, two signalled give
  // done 2, and the wait goes on.
  auto ready = [&] {
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (static_cast<Event*>(events[i])->signalled) {
        if (!flag) {
          if (result) *result = i;
          return true;
        }
        ++done;
      }
    }
    return done == count;
  };
  if (timeout < 0) {
    g_cv.wait(lock, ready);
  } else if (!g_cv.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    return kStatusTimeout;
  }
  if (flag && result) *result = 0;
  return 0;
}

size_t live_event_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_events.size();
}

}  // namespace zyl::host
