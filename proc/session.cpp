/*
 * Opens and closes what a step runs on. session_begin binds the bridge record kept in the step,
 * then makes the pool through that record's operations, so the bridge has to come first. Failures
 * in binding, pool and journal creation end the step through host_end_step, whereas
 * session_load_extensions returns false and leaves the decision to its caller. The release
 * functions accept null, so they also serve a step whose set-up stopped halfway.
 */
#include "proc/session.h"

#include <cstring>

#include "host/abi/levelization.h"
#include "host/abi/posterior_stats.h"
#include "host/abi/rdv.h"
#include "host/abi/table_factory.h"
#include "host/abi/text_service.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"

namespace zyl {

namespace {

constexpr char16_t kCeiName[] = u"VXNLS.KJT_SESSION_CEI";

// Callers rely on this not returning: they use the record right after their test without another
// branch.
[[noreturn]] void bridge_failed() {
  host_log_line("ERROR: Failed to load supervisor bridge for Quillon tasks.");
  host_end_step(STEP_SETUP_FAILED, 0);
}

}  // namespace

SupervisorBridgeRecord* session_bridge(StepRecord* step) {
  return static_cast<SupervisorBridgeRecord*>(step->bridge_record);
}

void session_check_bridge_tag(StepRecord* step) {
  if (!step) return;
  SupervisorBridgeRecord* bridge = session_bridge(step);
  // A step without a record passes; only a record carrying another tag is refused.
  if (bridge && bridge->tag != kBridgeTag) bridge_failed();
}

// A record left by an earlier step keeps serving; a new one is bound by the image's entry.
void session_open_bridge(StepRecord* step, const char* name, int32_t name_length, void* ctx) {
  SupervisorBridgeRecord* bridge = session_bridge(step);
  bool fresh = false;
  if (!bridge || bridge->tag != kBridgeTag) {
    HostHeap* heap = current_task()->task_heap;
    bridge = static_cast<SupervisorBridgeRecord*>(heap->allocate(heap, sizeof(SupervisorBridgeRecord), 0x3006));
    if (!bridge) host_end_step(STEP_NO_MEMORY, 0);
    // The zeroed record has null operations until the entry fills them, which is what the last
    // test of this function looks for.
    std::memset(static_cast<void*>(bridge), 0, sizeof *bridge);
    step->bridge_record = bridge;
    fresh = true;
    if (host_load_image(&bridge->image, "quilbrdg", 3, 1, 0, 1) != 0 || !bridge->image) bridge_failed();
  }
  void* entry = nullptr;
  // A null entry is tolerated for a reused record, since it already carries the tag from an
  // earlier binding.
  if (host_image_entry(bridge->image, &entry) != 0) bridge_failed();
  if (entry) {
    BridgeRequest request{name, name_length, 0, 0, ctx, entry};
    if (reinterpret_cast<BridgeEntryFn>(entry)(bridge, &request) != 0) bridge_failed();
  } else if (fresh) {
    // Such a record could never be bound: it would carry neither the tag nor the operations.
    bridge_failed();
  }
  session_check_bridge_tag(step);
  // Without create and release the pool would be made through nothing.
  if (!bridge->ops || !bridge->ops->create || !bridge->ops->release) bridge_failed();
}

MemoryPool* session_create_pool(StepRecord* step, uint32_t flags) {
  BridgeCreateParams pool_params{};
  pool_params.flags = flags;
  pool_params.what = kBridgeCreatePool;
  // Starts null because the result is judged by this pointer alone, not by what create returns.
  void* pool = nullptr;
  session_bridge(step)->ops->create(&pool_params, nullptr, 0, &pool);
  if (!pool) host_end_step(STEP_NO_MEMORY, 0);
  return static_cast<MemoryPool*>(pool);
}

StepRecord* session_begin(const SessionStart& start, void* ctx, int32_t& code, double& start_stamp,
                          MemoryPool*& pool) {
  code = 0;
  start_stamp = host_start_stamp();
  StepRecord* step = current_step_record();
  session_open_bridge(step, start.name, start.name_length, ctx);
  pool = session_create_pool(step, start.pool_flags);
  // The context is stored before the callback is registered, because the callback is handed only
  // the step and has to reach the run through it.
  step->run_context = ctx;
  host_on_step_end(start.on_end, step);
  return step;
}

void* session_take_block(MemoryPool* pool, void* earlier, size_t size) {
  // The earlier block must come from this same pool, and its contents are not carried over to the
  // new one.
  if (earlier) pool->free(pool, earlier);
  void* block = pool->allocate(pool, size, kPoolZeroFill);
  if (!block) host_end_step(STEP_NO_MEMORY, 0);
  return block;
}

void session_give_back_pool(StepRecord* step, MemoryPool*& pool) {
  SupervisorBridgeRecord* bridge = session_bridge(step);
  if (bridge && bridge->ops && bridge->ops->release && pool) {
    // Release gets the address of a local copy, so the caller's pointer is cleared separately; a
    // second call then finds null and does nothing.
    void* record = pool;
    bridge->ops->release(&record);
    pool = nullptr;
  }
}

void session_fail(StepRecord* step, MemoryPool*& pool, int32_t code) {
  session_give_back_pool(step, pool);
  host_end_step(code, 0);
}

void session_open_rdv(RdvConnection* conn, int32_t message_group, StepRecord* step,
                      MemoryPool*& pool, const int32_t& highest_code, StepCodes codes) {
  int32_t status = host_rdv_connect(conn, 0);
  if (status < 0 || !conn->root) {
    host_log_line("ERROR: The output delivery system could not be reached (status 0x%08X).", static_cast<uint32_t>(status));
    // The raise has to precede session_fail: highest_code is a reference, so it is read only after
    // the raise has had its effect.
    codes.raise(STEP_SETUP_FAILED);
    session_fail(step, pool, highest_code);
  }
  // The third attribute is an output slot: it goes in as null and the manager is read back from
  // open[2], so its position in the array matters.
  RdvAttribute open[4] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr),
                          rdv_int(383, message_group)};
  status = rdv_invoke(conn->root, nullptr, RDV_OPEN, 4, open);
  if (status < 0 || !open[2].value.ptr) {
    // A negative status would read as success if it became the step's code; without a handle
    // there is no manager whatever the status says.
    host_log_line("ERROR: The output manager could not be opened (status 0x%08X).", static_cast<uint32_t>(status));
    codes.raise(STEP_SETUP_FAILED);
    session_fail(step, pool, highest_code);
  }
  conn->manager = static_cast<RdvObject*>(open[2].value.ptr);
  RdvAttribute info[3] = {rdv_int_at_0c(2558, 1), rdv_int(148, -1), rdv_string(577, host_message_string(0, 1))};
  status = rdv_invoke(conn->manager, nullptr, RDV_PROC_INFO, 3, info);
  // Unlike the two failures above, this one goes to rdv_on_failure and does not give the pool back
  // here.
  if (status < 0) rdv_on_failure(status);
}

ExtensionInstance* session_load_extension(const char16_t* name, int32_t length, HostLog* journal) {
  HostEnvironment* env = current_environment();
  return env->load_extension(env, name, length, journal);
}

bool session_load_extensions(const SessionExtensions& x, void* anchor, HostLog* tab_journal, void* ctx) {
  // The chain stops at the first extension that fails, leaving the later fields as they were. If
  // vxeavl fails, for example, pdata stays loaded and vxtab is never tried, so
  // session_release_extensions still has pdata to release.
  bool loaded = (x.pdata = session_load_extension(u"vxpdata", 7, nullptr)) &&
                (x.eavl = session_load_extension(u"vxeavl", 6, nullptr)) &&
                (x.tab = session_load_extension(u"vxtab", 5, tab_journal));
  if (!loaded) return false;
  TableFactoryParams params{1, 0, anchor, 1, 0, ctx};
  // Needs vxtab loaded, hence the split of the chain into two parts around this call.
  x.table_factory = tab_make_factory(x.tab, &params, tab_journal);
  return x.table_factory && (x.bstat = session_load_extension(u"vxbstat", 7, tab_journal)) &&
         (x.perf = session_load_extension(u"vxperf", 6, tab_journal));
}

void session_make_encodings(void*& encoding, void*& transcoder) {
  HostEnvironment* env = current_environment();
  int64_t cei = 0;
  int64_t size = sizeof cei;
  // The length 21 counts the characters of kCeiName without its terminator and must change with
  // the name. If the value is not found or there is no NLS object, both outputs keep what the
  // caller put in them.
  if (env->name_value_get(env, kCeiName, 21, kNvInt64, &cei, &size) == 0 && env->nls) {
    const NlsObject* nls = nls_view(env->nls);
    encoding = nls->make_encoding(env->nls, cei, 0, 0);
    transcoder = nls->make_transcoder(env->nls, cei, 0, 0);
  }
}

HostLog* session_create_journal(void* owner, const char* name) {
  HostEnvironment* env = current_environment();
  JournalParams params{};
  params.size = 1024000;
  params.one = 1;
  params.owner = owner;
  HostLog* journal = env->create_journal(env, &params, 0, name);
  if (!journal) host_end_step(STEP_NO_MEMORY, 0);
  return journal;
}

void session_release_instance(ExtensionInstance*& e) {
  if (!e) return;
  ExtensionInstance* instance = e;
  // Clearing the field before the release means a repeated call finds null and cannot release the
  // instance twice.
  e = nullptr;
  instance->release(instance);
}

void session_release_table_factory(TableFactory*& field) {
  if (!field) return;
  TableFactory* factory = field;
  field = nullptr;
  // The address passed is that of the local copy, so whatever release writes there does not touch
  // the field.
  if (factory->ops && factory->ops->release) factory->ops->release(&factory);
}

void session_release_stats(PosteriorStatsObject*& field) {
  if (!field) return;
  PosteriorStatsObject* stats = field;
  field = nullptr;
  if (stats->ops && stats->ops->release) stats->ops->release(&stats);
}

void session_release_level_feed(LevInstance* levelization) {
  if (!levelization) return;
  // Two levels are tested because the feed object hangs in a cell the levelization points to; the
  // cell itself stays and is only emptied.
  void** cell = levelization->feed_cell;
  if (cell && *cell) {
    host_free_object(*cell);
    *cell = nullptr;
  }
}

void session_release_extensions(const SessionExtensions& x, PosteriorStatsObject*& stats, LevInstance* levelization) {
  session_release_instance(x.pdata);
  session_release_instance(x.eavl);
  // The factory was made from vxtab, so it goes back before that extension does.
  session_release_table_factory(x.table_factory);
  session_release_instance(x.tab);
  session_release_stats(stats);
  session_release_instance(x.bstat);
  session_release_instance(x.perf);
  session_release_level_feed(levelization);
}

void session_release_bridge(StepRecord* step, MemoryPool** pool) {
  SupervisorBridgeRecord* bridge = session_bridge(step);
  if (bridge && bridge->ops && bridge->ops->release) {
    void* record = bridge;
    bridge->ops->release(&record);
    // The pool is only forgotten, not released, as it goes with the bridge; callers that hold no
    // pool pass null.
    if (pool) *pool = nullptr;
  }
}

}  // namespace zyl
