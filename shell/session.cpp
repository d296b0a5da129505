#include "shell/run_driver.h"
#include "shell/session.h"

#include <cstring>

#include "host/abi/bridge.h"
#include "host/abi/posterior_stats.h"
#include "host/abi/rdv.h"
#include "host/abi/table_factory.h"
#include "host/abi/text_service.h"
#include "host/abi/types.h"
#include "host/effect_actions.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "rng/seeds.h"
#include "records/run_options.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

SessionHook g_session_hook = nullptr;

constexpr char16_t kCeiName[] = u"VXNLS.KJT_SESSION_CEI";

SupervisorBridgeRecord* bridge_of(StepRecord* step) { return static_cast<SupervisorBridgeRecord*>(step->bridge_record); }

void check_bridge_tag(StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->tag != kBridgeTag) host_end_step(STEP_SETUP_FAILED, 0);
}

[[noreturn]] void bridge_failed() {
  host_log_line("Failed to load supervisor bridge for Quillon tasks.");
  host_end_step(STEP_SETUP_FAILED, 0);
}

void open_bridge(RunContext* ctx, StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (!bridge || bridge->tag != kBridgeTag) {
    HostHeap* heap = current_task()->task_heap;
    bridge = static_cast<SupervisorBridgeRecord*>(heap->allocate(heap, sizeof(SupervisorBridgeRecord), 0x3006));
    if (!bridge) host_end_step(STEP_NO_MEMORY, 0);
    std::memset(static_cast<void*>(bridge), 0, sizeof *bridge);
    step->bridge_record = bridge;
    if (host_load_image(&bridge->image, "quilbrdg", 3, 1, 0, 1) != 0 || !bridge->image) bridge_failed();
  }
  void* entry = nullptr;
  if (host_image_entry(bridge->image, &entry) != 0) bridge_failed();
  if (entry) {
    BridgeRequest request{"ZORVM", 5, 0, 0, ctx, entry};
    if (reinterpret_cast<BridgeEntryFn>(entry)(bridge, &request) != 0) bridge_failed();
  }
  check_bridge_tag(step);
}

// Takes a record from the main pool for a RunContext field, freeing an earlier one first.
template <typename T>
T* take_record(RunContext* ctx, T*& field, size_t size) {
  MemoryPool* pool = ctx->main_pool;
  if (field) pool->free(pool, field);
  field = static_cast<T*>(pool->allocate(pool, size, kPoolZeroFill));
  if (!field) host_end_step(STEP_NO_MEMORY, 0);
  return field;
}

// The failure exit of set-up: the main pool goes back through the bridge, then the step ends.
[[noreturn]] void fail_session(RunContext* ctx, StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->ops && bridge->ops->release) {
    void* pool = ctx->main_pool;
    bridge->ops->release(&pool);
    ctx->main_pool = nullptr;
  }
  host_end_step(ctx->highest_code, 0);
}

ExtensionInstance* load_extension(const char16_t* name, int32_t length) {
  HostEnvironment* env = current_environment();
  return env->load_extension(env, name, length, nullptr);
}

void release_instance(ExtensionInstance*& e) {
  if (!e) return;
  ExtensionInstance* instance = e;
  e = nullptr;
  instance->release(instance);
}

}  // namespace

void drv_set_session_hook(SessionHook hook) { g_session_hook = hook; }

void drv_open_session(RunContext* ctx) {
  ctx->highest_code = 0;
  ctx->start_stamp = host_v164_r4();
  StepRecord* step = current_step_record();
  open_bridge(ctx, step);
  SupervisorBridgeRecord* bridge = bridge_of(step);

  BridgeCreateParams pool_params{};
  pool_params.flags = kPoolFlagsGroup;
  pool_params.what = kBridgeCreatePool;
  void* pool = nullptr;
  bridge->ops->create(&pool_params, nullptr, 0, &pool);
  ctx->main_pool = static_cast<MemoryPool*>(pool);
  if (!ctx->main_pool) host_end_step(STEP_NO_MEMORY, 0);

  step->run_context = ctx;
  host_on_step_end(&drv_on_step_end, step);

  take_record(ctx, ctx->input_cursor, 80);
  auto* limits = take_record(ctx, ctx->numeric_limits, sizeof(NumericLimits));
  (void)limits;
  take_record(ctx, ctx->diagnostic_options, sizeof(DiagnosticOptions));
  take_record(ctx, ctx->post_results, 48);
  auto* conn = take_record(ctx, ctx->rdv_connection, sizeof(RdvConnection));
  conn->run_context = ctx;

  int32_t status = host_rdv_connect(conn, 0);
  if (status < 0 || !conn->root) {
    host_log_line("The output delivery system could not be reached (status 0x%08X).", static_cast<uint32_t>(status));
    raise_code(ctx, STEP_SETUP_FAILED);
    fail_session(ctx, step);
  }

  RdvAttribute open[4] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr),
                          rdv_int(383, kGroupZorvel)};
  status = rdv_invoke(conn->root, nullptr, RDV_OPEN, 4, open);
  if (status < 0 || !open[2].value.ptr) {
    // A negative status would read as success if it became the step's code; without a handle
    // there is no manager whatever the status says.
    host_log_line("The output manager could not be opened (status 0x%08X).", static_cast<uint32_t>(status));
    raise_code(ctx, STEP_SETUP_FAILED);
    fail_session(ctx, step);
  }
  conn->manager = static_cast<RdvObject*>(open[2].value.ptr);

  RdvAttribute info[3] = {rdv_int_at_0c(2558, 1), rdv_int(148, -1), rdv_string(577, host_message_string(0, 1))};
  status = rdv_invoke(conn->manager, nullptr, RDV_PROC_INFO, 3, info);
  if (status < 0) rdv_on_failure(status);

  void* anchor = host_v0_r412(0);
  check_bridge_tag(step);
  bool loaded = (ctx->pdata_ext = load_extension(u"vxpdata", 7)) && (ctx->eavl_ext = load_extension(u"vxeavl", 6)) &&
                (ctx->tab_ext = load_extension(u"vxtab", 5));
  if (loaded) {
    TableFactoryParams params{1, 0, static_cast<char*>(anchor) + 0x30, 1, 0, ctx};
    MakeTableFactoryFn make_factory;
    std::memcpy(&make_factory, reinterpret_cast<char*>(ctx->tab_ext) + kTabMakeFactorySlot, sizeof make_factory);
    ctx->table_factory = make_factory(ctx->tab_ext, &params, nullptr);
    loaded = ctx->table_factory && (ctx->bstat_ext = load_extension(u"vxbstat", 7)) &&
             (ctx->perf_ext = load_extension(u"vxperf", 6));
  }
  if (!loaded) {
    raise_code(ctx, STEP_SETUP_FAILED);
    fail_session(ctx, step);
  }

  (void)stmt_parse(ctx);  // a statement error ends the step inside it
  efp_note_long_names();
  if (g_session_hook) g_session_hook(ctx);

  ctx->host_anchor = host_v0_r412(0);
  HostEnvironment* env = current_environment();
  int64_t cei = 0;
  int64_t size = sizeof cei;
  if (env->name_value_get(env, kCeiName, 21, kNvInt64, &cei, &size) == 0 && env->nls) {
    void* nls = env->nls;
    ctx->encoding = text_service_slot<NlsMakeEncodingFn>(nls, kNlsMakeEncodingSlot)(env->nls, cei, 0, 0);
    ctx->encoding2 = text_service_slot<NlsMakeEncodingFn>(nls, kNlsMakeTranscoderSlot)(env->nls, cei, 0, 0);
  }
  struct JournalParams {
    int64_t zero;
    int64_t size;
    int32_t one;
    int32_t pad;
    void* anchor;
  } journal_params{0, 1024000, 1, 0, ctx->host_anchor};
  ctx->journal = env->create_journal(env, &journal_params, 0, "ZrvxJnl");
  if (!ctx->journal) host_end_step(STEP_NO_MEMORY, 0);
}

void drv_on_step_end(void*) {
  StepRecord* step = current_step_record();
  auto* ctx = static_cast<RunContext*>(step ? step->run_context : nullptr);
  if (!ctx) return;
  check_bridge_tag(step);
  ranuni_step(&ctx->seed);
  sysrandom_publish(&ctx->seed, 2);
  // A step ended inside a group (an output request that failed) leaves the group's pools; the
  // records naming them live in the main pool, gone after a failed set-up.
  if (ctx->main_pool) drv_release_group_pools(ctx);

  release_instance(ctx->extra_ext);
  release_instance(ctx->pdata_ext);
  release_instance(ctx->eavl_ext);
  if (ctx->table_factory) {
    auto* factory = ctx->table_factory;
    if (factory->ops && factory->ops->release) factory->ops->release(&factory);
    ctx->table_factory = nullptr;
  }
  release_instance(ctx->tab_ext);
  if (auto* stats = ctx->post_stats) {
    if (stats->ops && stats->ops->release) stats->ops->release(&stats);
    ctx->post_stats = nullptr;
  }
  release_instance(ctx->bstat_ext);
  release_instance(ctx->perf_ext);
  if (ctx->levelization) {
    void** feed_slot = ctx->levelization->feed_cell;
    if (feed_slot && *feed_slot) {
      host_free_object(*feed_slot);
      *feed_slot = nullptr;
    }
  }
  stmt_release_parse_heaps();
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->ops && bridge->ops->release) {
    void* record = bridge;
    bridge->ops->release(&record);
    ctx->main_pool = nullptr;
  }
}

}  // namespace zyl
