// The step's session as both procedures open and close it: the supervisor bridge, the run's pool,
// the output delivery system, the host extensions with the table factory, the session encodings
// and the journal; and what the end-of-step callback gives back. Each procedure keeps its own
// order of these calls and its context's fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/bridge.h"
#include "host/abi/objects.h"
#include "proc/step_codes.h"

namespace zyl {

struct StepRecord;
struct RdvConnection;
struct TableFactory;
struct PosteriorStatsObject;
struct LevInstance;

SupervisorBridgeRecord* session_bridge(StepRecord* step);
// A bridge record whose tag is not the bridge's ends the step as a failed set-up (without a step
// there is nothing to check).
void session_check_bridge_tag(StepRecord* step);

// Loads or reuses the step's bridge record and binds it through the image's entry with the
// procedure's name. A new record whose image has no entry, or a record without create and release
// operations, is a failed load too.
void session_open_bridge(StepRecord* step, const char* name, int32_t name_length, void* ctx);

// The run's pool, made through the bridge; the step ends with 1016 when none can be had.
MemoryPool* session_create_pool(StepRecord* step, uint32_t flags);

// The start of every session: the step's code and start time, the bridge bound under the
// procedure's name, the run's pool with `pool_flags`, and the
// context hung at the step with `on_end` as its end-of-step callback. The step record.
struct SessionStart {
  const char* name;
  int32_t name_length;
  uint32_t pool_flags;
  void (*on_end)(void*);
};
StepRecord* session_begin(const SessionStart& start, void* ctx, int32_t& code, double& start_stamp,
                          MemoryPool*& pool);

// A zero-filled block of the pool for a context field, freeing an earlier one first; the step ends
// with 1016 when none can be had.
void* session_take_block(MemoryPool* pool, void* earlier, size_t size);
template <typename T>
T* session_take(MemoryPool* pool, T*& field, size_t size) {
  field = static_cast<T*>(session_take_block(pool, field, size));
  return field;
}

// The run's pool goes back through the bridge (when there is one to give back).
void session_give_back_pool(StepRecord* step, MemoryPool*& pool);
// The failure exit of set-up: the pool goes back, then the step ends with `code`.
[[noreturn]] void session_fail(StepRecord* step, MemoryPool*& pool, int32_t code);

// Connects, opens the manager under the procedure's message group and sends the procedure's
// information; a failure (an open without a manager too) is logged, raises 1012, gives the pool
// back and ends the step with the step's code as it then stands.
void session_open_rdv(RdvConnection* conn, int32_t message_group, StepRecord* step,
                      MemoryPool*& pool, const int32_t& highest_code, StepCodes codes);

ExtensionInstance* session_load_extension(const char16_t* name, int32_t length, HostLog* journal);

// The extensions every step loads, in their order, and the table factory made between them.
struct SessionExtensions {
  ExtensionInstance*& pdata;
  ExtensionInstance*& eavl;
  ExtensionInstance*& tab;
  ExtensionInstance*& bstat;
  ExtensionInstance*& perf;
  TableFactory*& table_factory;
};
// False when one of them or the factory cannot be had. `tab_journal` goes to vxtab and the later
// extensions and the factory, `anchor` into the factory's request.
bool session_load_extensions(const SessionExtensions& x, void* anchor, HostLog* tab_journal, void* ctx);

// The session's encodings for VXNLS.KJT_SESSION_CEI, when it is set and the host has an NLS object.
void session_make_encodings(void*& encoding, void*& transcoder);

// The step's journal; the step ends with 1016 when none can be had.
HostLog* session_create_journal(void* anchor, const char* name);

// End of step: an extension instance, the table factory and the statistics object are released
// (each field cleared first), and the levelization's feed callback object is freed.
void session_release_instance(ExtensionInstance*& e);
void session_release_table_factory(TableFactory*& factory);
void session_release_stats(PosteriorStatsObject*& stats);
void session_release_level_feed(LevInstance* levelization);
// What session_load_extensions made, the statistics object and the levelization's feed object, in
// the order the end of the step gives them back.
void session_release_extensions(const SessionExtensions& x, PosteriorStatsObject*& stats, LevInstance* levelization);
// Gives the bridge record back; the pool went with it.
void session_release_bridge(StepRecord* step, MemoryPool** pool);

}  // namespace zyl
