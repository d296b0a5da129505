// The worker team of the host extension vxepdl, and host events.
//
// A team runs a callback once for every item submitted to it, on its own threads. Items are
// gathered in a batch: the team signals an event once every item submitted so far has finished,
// and closing the batch waits for the same and then starts a new one. Closing is therefore
// always enough to be sure no worker still touches the items.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct ExtensionInstance;

// A host event: made by the environment's create-event slot, released through its +0x10 slot.
struct HostEvent;
using EventReleaseFn = void (*)(HostEvent*);
struct HostEvent {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  EventReleaseFn release;            // 0x10
};
static_assert(offsetof(HostEvent, release) == 0x10);

// Parameter record of the environment's create-event slot: 32 bytes, all zero.
struct EventParams {
  uint64_t words[4];
};
static_assert(sizeof(EventParams) == 32);

// The callback a team runs for every item; its result is not used by the team.
using TeamWorkerFn = int32_t (*)(void* ignored, void* item);

// Parameter record of the team creation slot, in 64-bit words: worker count, largest worker
// count, items per call (1), callback, two zero words, then a 32-bit flag word.
struct WorkerTeamParams {
  int64_t workers;                   // 0x00
  int64_t max_workers;               // 0x08
  int64_t items_per_call;            // 0x10
  TeamWorkerFn callback;             // 0x18
  uint64_t reserved20[2];            // 0x20
  uint32_t flags;                    // 0x30
  uint32_t pad34;
  uint64_t reserved38[5];            // 0x38
};
static_assert(offsetof(WorkerTeamParams, callback) == 0x18);
static_assert(offsetof(WorkerTeamParams, flags) == 0x30);
static_assert(sizeof(WorkerTeamParams) == 0x60);

inline constexpr uint32_t kTeamFlagsDefault = 0x80000000u;

struct WorkerTeam;
using TeamReleaseFn = void (*)(WorkerTeam*);
using TeamSubmitFn = int32_t (*)(WorkerTeam*, void* item, int64_t, int64_t, int64_t);
using TeamCloseFn = int32_t (*)(WorkerTeam*);
using TeamSignalFn = int32_t (*)(WorkerTeam*, HostEvent* event);

struct WorkerTeam {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  TeamReleaseFn release;             // 0x10 waits for running items, stops the threads, frees
  TeamSubmitFn submit;               // 0x18 0, or a non-zero status when the item is refused
  void* reserved20;                  // 0x20
  TeamCloseFn close_batch;           // 0x28 returns once every submitted item has finished
  void* reserved30;                  // 0x30
  TeamSignalFn signal_when_done;     // 0x38 the event is signalled when the batch's items are done
};
static_assert(offsetof(WorkerTeam, release) == 0x10);
static_assert(offsetof(WorkerTeam, submit) == 0x18);
static_assert(offsetof(WorkerTeam, close_batch) == 0x28);
static_assert(offsetof(WorkerTeam, signal_when_done) == 0x38);

// The vxepdl instance: slot +0x48 makes a team (instance, params, 0, 0); NULL on failure.
using TeamCreateFn = WorkerTeam* (*)(ExtensionInstance*, const WorkerTeamParams*, int64_t, int64_t);
inline constexpr size_t kTeamCreateSlot = 0x48;

// The vxepdl instance's typed view.
struct TeamInstance {
  ExtensionInstance base;                       // 0x00
  void* slot18[(kTeamCreateSlot - 0x18) / 8];            // 0x18
  TeamCreateFn create;  // kTeamCreateSlot
};
static_assert(offsetof(TeamInstance, create) == kTeamCreateSlot);

// Status of a refused submission.
inline constexpr uint32_t kStatusTeamRefused = 0x803FC0A1u;

}  // namespace zyl
