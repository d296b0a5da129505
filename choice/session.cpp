// The KESTRAN step's session: the supervisor bridge, the run pool, RDV, the host extensions, the
// statement parse, the locale, the session encoding and the journal; and the end-of-step callback
// that releases what the session made.
#include <cstring>

#include "choice/posterior_tables.h"
#include "choice/run_driver.h"
#include "choice/stages.h"
#include "choice/statement_parse.h"
#include "host/abi/bridge.h"
#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

constexpr char16_t kCeiName[] = u"VXNLS.KJT_SESSION_CEI";
constexpr uint32_t kRunPoolFlags = 0x4001;

SupervisorBridgeRecord* bridge_of(StepRecord* step) {
  return static_cast<SupervisorBridgeRecord*>(step->bridge_record);
}

void check_bridge_tag(StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->tag != kBridgeTag) host_end_step(STEP_SETUP_FAILED, 0);
}

[[noreturn]] void bridge_failed() {
  host_log_line("Failed to load supervisor bridge for Quillon tasks.");
  host_end_step(STEP_SETUP_FAILED, 0);
}

// A record left by an earlier step keeps serving; a new one is bound by the image's entry. A new
// record whose image offers no entry point could never be bound (it would carry neither the tag
// nor the bridge's operations), so that is reported as a failed load instead of surfacing later
// as a wrong tag.
void open_bridge(ChoiceRunContext* ctx, StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  bool fresh = false;
  if (!bridge || bridge->tag != kBridgeTag) {
    HostHeap* heap = current_task()->task_heap;
    bridge = static_cast<SupervisorBridgeRecord*>(heap->allocate(heap, sizeof(SupervisorBridgeRecord), 0x3006));
    if (!bridge) host_end_step(STEP_NO_MEMORY, 0);
    std::memset(static_cast<void*>(bridge), 0, sizeof *bridge);
    step->bridge_record = bridge;
    fresh = true;
    if (host_load_image(&bridge->image, "quilbrdg", 3, 1, 0, 1) != 0 || !bridge->image) bridge_failed();
  }
  void* entry = nullptr;
  if (host_image_entry(bridge->image, &entry) != 0) bridge_failed();
  if (entry) {
    BridgeRequest request{"KESTRAN", 7, 0, 0, ctx, entry};
    if (reinterpret_cast<BridgeEntryFn>(entry)(bridge, &request) != 0) bridge_failed();
  } else if (fresh) {
    bridge_failed();
  }
  check_bridge_tag(step);
  if (!bridge->ops || !bridge->ops->create || !bridge->ops->release) bridge_failed();
}

// Takes a block of the run pool for a context field, freeing an earlier one first.
template <typename T>
T* take_record(ChoiceRunContext* ctx, T*& field, size_t size) {
  MemoryPool* pool = ctx->run_pool;
  if (field) pool->free(pool, field);
  field = static_cast<T*>(pool->allocate(pool, size, kPoolZeroFill));
  if (!field) host_end_step(STEP_NO_MEMORY, 0);
  return field;
}

// The failure exit of set-up: the run pool goes back through the bridge, then the step ends.
[[noreturn]] void fail_session(ChoiceRunContext* ctx, StepRecord* step) {
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->ops && bridge->ops->release && ctx->run_pool) {
    void* pool = ctx->run_pool;
    bridge->ops->release(&pool);
    ctx->run_pool = nullptr;
  }
  host_end_step(ctx->max_return_code, 0);
}

ExtensionInstance* load_extension(const char16_t* name, int32_t length, HostLog* journal) {
  HostEnvironment* env = current_environment();
  return env->load_extension(env, name, length, journal);
}

struct TableFactoryParams {
  int32_t one;
  int32_t pad04;
  void* zero;
  int32_t one2;
  int32_t pad14;
  void* run_context;
};
static_assert(sizeof(TableFactoryParams) == 32);

struct JournalParams {
  int64_t zero;
  int64_t size;
  int32_t one;
  int32_t pad14;
  void* locale;
  uint8_t rest[0x30];
};
static_assert(sizeof(JournalParams) == 80);

void release_instance(ExtensionInstance*& e) {
  if (!e) return;
  ExtensionInstance* instance = e;
  e = nullptr;
  instance->release(instance);
}

// Objects released through an operation table at their +0x10, given the address of the field.
template <typename T>
void release_through_ops(T*& field, size_t slot) {
  void* object = field;
  if (!object) return;
  auto* ops = *reinterpret_cast<void***>(static_cast<char*>(object) + 0x10);
  auto release = ops ? reinterpret_cast<void (*)(void**)>(ops[slot / 8]) : nullptr;
  if (release) release(&object);
  field = nullptr;
}

void open_rdv(ChoiceRunContext* ctx, StepRecord* step) {
  auto* conn = ctx->rdv_connection;
  int32_t status = host_rdv_connect(conn, 0);
  if (status < 0 || !conn->root) {
    raise_code(ctx, STEP_SETUP_FAILED);
    fail_session(ctx, step);
  }
  RdvAttribute open[4] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr),
                          rdv_int(383, kGroupKestran)};
  status = rdv_invoke(conn->root, nullptr, RDV_OPEN, 4, open);
  if (status < 0) {
    // The RDV status is the step's code; a negative code would read as success, so the log
    // names the status and the step ends as a failed set-up.
    host_log_line("The output manager could not be opened (status 0x%08X).", static_cast<uint32_t>(status));
    raise_code(ctx, STEP_SETUP_FAILED);
    host_end_step(ctx->max_return_code, 0);
  }
  conn->manager = static_cast<RdvObject*>(open[2].value.ptr);
  RdvAttribute info[3] = {rdv_int_at_0c(2558, 1), rdv_int(148, -1), rdv_string(577, host_message_string(0, 1))};
  status = rdv_invoke(conn->manager, nullptr, RDV_PROC_INFO, 3, info);
  if (status < 0) rdv_on_failure(status);
}

void load_extensions(ChoiceRunContext* ctx, StepRecord* step) {
  check_bridge_tag(step);
  // The journal is made only at the end of set-up, so the extensions get none.
  bool loaded = (ctx->pdata = load_extension(u"vxpdata", 7, nullptr)) &&
                (ctx->eavl = load_extension(u"vxeavl", 6, nullptr)) &&
                (ctx->tab = load_extension(u"vxtab", 5, ctx->journal));
  if (loaded) {
    TableFactoryParams params{1, 0, nullptr, 1, 0, ctx};
    auto make_factory = reinterpret_cast<void* (*)(ExtensionInstance*, TableFactoryParams*, void*)>(
        reinterpret_cast<void**>(ctx->tab)[0x50 / 8]);
    ctx->table_factory = static_cast<TableFactory*>(make_factory(ctx->tab, &params, ctx->journal));
    loaded = ctx->table_factory && (ctx->bstat = load_extension(u"vxbstat", 7, ctx->journal)) &&
             (ctx->perf = load_extension(u"vxperf", 6, ctx->journal));
  }
  if (!loaded) {
    raise_code(ctx, STEP_SETUP_FAILED);
    fail_session(ctx, step);
  }
}

}  // namespace

void ch_drv_open_session(ChoiceRunContext* ctx) {
  ctx->max_return_code = 0;
  ctx->start_stamp = host_v164_r4();
  StepRecord* step = current_step_record();
  open_bridge(ctx, step);
  SupervisorBridgeRecord* bridge = bridge_of(step);

  BridgeCreateParams pool_params{};
  pool_params.flags = kRunPoolFlags;
  pool_params.what = kBridgeCreatePool;
  void* pool = nullptr;
  bridge->ops->create(&pool_params, nullptr, 0, &pool);
  ctx->run_pool = static_cast<MemoryPool*>(pool);
  if (!ctx->run_pool) host_end_step(STEP_NO_MEMORY, 0);

  step->run_context = ctx;
  host_on_step_end(&ch_drv_on_step_end, step);

  take_record(ctx, ctx->input_record, 80);
  take_record(ctx, ctx->numeric_limits, sizeof(NumericLimits));
  take_record(ctx, ctx->diagnostic_options, sizeof(DiagnosticOptions));
  take_record(ctx, ctx->post_stat_vectors, sizeof(ChoiceOutputState));
  auto* conn = static_cast<RdvConnection*>(take_record(ctx, ctx->rdv_connection, sizeof(RdvConnection)));
  conn->run_context = ctx;

  open_rdv(ctx, step);
  load_extensions(ctx, step);

  (void)ch_stmt_parse(ctx);  // a statement error ends the step inside it
  if (int32_t rc = ch_stmt_read_preddist(ctx)) raise_code(ctx, rc);

  HostEnvironment* env = current_environment();
  auto** nls = static_cast<void**>(env->nls);
  if (nls) {
    using MakeLocaleFn = void* (*)(void*, const char*, int32_t);
    if (auto make_locale = reinterpret_cast<MakeLocaleFn>(nls[0x88 / 8])) ctx->locale = make_locale(nls, "en_US", 5);
  }
  int64_t cei = 0;
  int64_t size = sizeof cei;
  if (env->name_value_get(env, kCeiName, 21, kNvInt64, &cei, &size) == 0 && nls) {
    using MakeEncodingFn = void* (*)(void*, int64_t, int64_t, int64_t);
    ctx->session_encoding = reinterpret_cast<MakeEncodingFn>(nls[0x78 / 8])(nls, cei, 0, 0);
    ctx->session_transcoder = reinterpret_cast<MakeEncodingFn>(nls[0x80 / 8])(nls, cei, 0, 0);
  }
  JournalParams journal_params{};
  journal_params.size = 1024000;
  journal_params.one = 1;
  journal_params.locale = ctx->locale;
  ctx->journal = env->create_journal(env, &journal_params, 0, "KstrJnl");
  if (!ctx->journal) host_end_step(STEP_NO_MEMORY, 0);
}

void ch_drv_on_step_end(void*) {
  StepRecord* step = current_step_record();
  if (!step) return;
  check_bridge_tag(step);
  auto* ctx = static_cast<ChoiceRunContext*>(step->run_context);
  if (ctx) {
    ranuni_step(&ctx->seed);
    sysrandom_publish(&ctx->seed, 2);
    release_instance(ctx->pdata);
    release_instance(ctx->eavl);
    release_through_ops(ctx->table_factory, 0x08);
    release_instance(ctx->tab);
    release_through_ops(ctx->post_stats, 0x10);
    release_instance(ctx->bstat);
    release_instance(ctx->perf);
    if (ctx->levelization) {
      void** buffer_slot = ctx->levelization->feed_cell;
      if (buffer_slot && *buffer_slot) {
        host_free_object(*buffer_slot);
        *buffer_slot = nullptr;
      }
    }
  }
  SupervisorBridgeRecord* bridge = bridge_of(step);
  if (bridge && bridge->ops && bridge->ops->release) {
    void* record = bridge;
    bridge->ops->release(&record);
    if (ctx) ctx->run_pool = nullptr;
  }
}

}  // namespace zyl
