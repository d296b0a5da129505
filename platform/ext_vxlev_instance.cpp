// vxlev instances: making and releasing them, their operation table, the row feed the module hands
// over, and the bookkeeping of a failing request.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/callbacks.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/ext_vxlev.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/knobs.h"
#include "platform/modules.h"

namespace zyl::host {

namespace {

// Guards g_live. g_last is read without it, but a found instance is stored there only while the
// lock is held, so a lookup cannot put back an instance that has just been taken out of the set.
std::mutex g_mu;
// Holds each instance from lev_create until lev_destroy or release_levelizations deletes it.
std::set<LevImpl*> g_live;
// The instance found last: the walk over a group asks for it several times per observation.
std::atomic<LevImpl*> g_last{nullptr};

LevOps make_ops() {
  LevOps ops{};
  ops.reset = &lev_reset;
  ops.add_variable = &lev_add_variable;
  ops.prepare = &lev_prepare;
  ops.variable_by_number = &lev_variable_by_number;
  ops.create_model = &lev_create_model;
  ops.add_effect = &lev_add_effect;
  ops.end_model = &lev_end_model;
  ops.variable_by_role = &lev_variable_by_role;
  ops.variable_at = &lev_variable_at;
  ops.find_model = &lev_find_model;
  ops.property = &lev_property;
  ops.rewind = &lev_rewind;
  ops.next = &lev_next;
  ops.load = &lev_load;
  ops.build_row = &lev_build_row;
  ops.level_of = &lev_level_of;
  ops.column_text = &lev_column_text;
  ops.variable_info = &lev_variable_info;
  ops.effect_iterator = &lev_effect_iterator;
  ops.define_constructed = &lev_define_constructed;
  ops.set_value = &lev_set_value;
  return ops;
}
// One table serves all instances; lev_create puts its address into each instance record.
const LevOps g_ops = make_ops();

// ZYL_LEV_FAIL=op:n[,op:n...] makes the n-th call of an operation of every instance fail, so the
// modules' failure paths can be reached.
void read_fault_injection(LevImpl* impl) {
  const char* text = std::getenv("ZYL_LEV_FAIL");
  if (!text) return;
  std::map<std::string, int64_t> counts;
  std::string error;
  // stathost refuses a value it cannot read before any step; here it is only left unused.
  if (!parse_name_counts(text, lev_fail_operations(), counts, error)) return;
  // The names are indexed by the LevOp value, so their list must follow the order of the enum and
  // have an entry for each operation before `count`.
  const auto& names = lev_fail_operations();
  for (int i = 0; i < static_cast<int>(LevOp::count); ++i) {
    auto it = counts.find(names[static_cast<size_t>(i)]);
    if (it != counts.end()) impl->fail_at[i] = it->second;
  }
}

void free_host_object(void* object) {
  auto free_object = installed<1, 6>();
  if (object) free_object(object);
}

}  // namespace

// An instance is known by its address alone: a released one must not be looked into.
LevImpl* lev_impl(LevInstance* instance) {
  if (!instance) return nullptr;
  LevImpl* last = g_last.load(std::memory_order_acquire);
  // Only addresses are compared here; nothing is read through either pointer.
  if (last && &last->abi == instance) return last;
  std::lock_guard<std::mutex> lock(g_mu);
  for (LevImpl* impl : g_live) {
    if (&impl->abi != instance) continue;
    g_last.store(impl, std::memory_order_release);
    return impl;
  }
  return nullptr;
}

LevVar* lev_var(LevImpl* impl, const void* handle) {
  if (!impl || !handle) return nullptr;
  // A handle is the address of the `abi` member. The objects sit behind unique_ptr, so these
  // addresses hold when the vector grows, and a handle of another instance finds nothing.
  for (const auto& v : impl->vars)
    if (&v->abi == handle) return v.get();
  return nullptr;
}

LevConstructed* lev_constructed(LevImpl* impl, const void* handle) {
  if (!impl || !handle) return nullptr;
  for (const auto& c : impl->constructed)
    if (&c->abi == handle) return c.get();
  return nullptr;
}

LevModel* lev_model(LevImpl* impl, const void* handle) {
  if (!impl || !handle) return nullptr;
  // This shortcut points into impl->models, so code that removes a model must also clear it.
  LevModel* last = impl->last_model.load(std::memory_order_relaxed);
  if (last && &last->abi == handle) return last;
  for (const auto& m : impl->models) {
    if (&m->abi != handle) continue;
    impl->last_model.store(m.get(), std::memory_order_relaxed);
    return m.get();
  }
  return nullptr;
}

LevInstance* lev_create(const LevCreateParams* params, const char16_t* label) {
  // A setting can make the extension count as missing; the caller then gets NULL and the log an
  // error line.
  if (state().knobs.missing_extensions.count("vxlev")) {
    state().log.line("ERROR: Extension vxlev could not be loaded.");
    return nullptr;
  }
  auto* impl = new LevImpl();
  if (params) impl->params = *params;
  if (label) impl->label = utf16_to_utf8(label, -1);
  impl->abi.error_object = &impl->error;
  impl->abi.host = impl;
  impl->abi.ops = &g_ops;
  // The module writes its row feed through this address, and lev_adopt_feed picks it up from
  // there.
  impl->abi.feed_cell = &impl->feed_cell;
  // Rows are spaced at multiples of 8 bytes: a row size of 20 gives a stride of 24, and a size of
  // zero or less gives 8.
  impl->stride = round_up8(impl->params.row_size > 0 ? impl->params.row_size : 8);
  lev_init_error_object(impl);
  read_fault_injection(impl);
  // Registration comes last, so a lookup through the set cannot find a half-built instance.
  std::lock_guard<std::mutex> lock(g_mu);
  g_live.insert(impl);
  return &impl->abi;
}

bool lev_destroy(void* object) {
  auto* instance = static_cast<LevInstance*>(object);
  LevImpl* impl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The pointer is looked for by address before anything is read through it, so an unknown or
    // already released one just returns false.
    for (LevImpl* i : g_live) {
      if (&i->abi == instance) impl = i;
    }
    if (!impl) return false;
    // The instance leaves the set and the shortcut before it is deleted; otherwise a later lookup
    // could compare against freed memory.
    g_live.erase(impl);
    g_last.store(nullptr, std::memory_order_release);
  }
  // A feed object the host made and the module did not free is the host's own.
  if (impl->owns_feed && impl->feed_cell && impl->feed_cell == impl->feed_object) free_host_object(impl->feed_object);
  delete impl;
  return true;
}

size_t release_levelizations() {
  std::set<LevImpl*> left;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Taking the whole set in one swap empties the registry under the lock and leaves the freeing
    // for after it is released.
    left.swap(g_live);
    g_last.store(nullptr, std::memory_order_release);
  }
  for (LevImpl* impl : left) {
    // The cell must still hold the host's own object: if the module emptied or replaced it, the
    // object is not freed here.
    if (impl->owns_feed && impl->feed_cell && impl->feed_cell == impl->feed_object) {
      free_host_object(impl->feed_object);
    }
    delete impl;
  }
  return left.size();
}

void lev_adopt_feed(LevImpl* impl) {
  void* value = impl->feed_cell;
  // Repeated calls are harmless, since after adoption the cell and feed_object are equal and
  // nothing more happens.
  if (!value || value == impl->feed_object) return;
  // A callback object the module made: the module frees it.
  if (void* code = callback_code(value)) {
    if (impl->owns_feed && impl->feed_object) free_host_object(impl->feed_object);
    impl->feed = reinterpret_cast<LevFeedFn>(code);
    impl->feed_object = value;
    // With this false, neither a later adoption nor the release of the instance frees the module's
    // object.
    impl->owns_feed = false;
    return;
  }
  // A bare code address: the host keeps a callback object in its place.
  if (impl->owns_feed && impl->feed_object) free_host_object(impl->feed_object);
  // Cleared before the new object is made, so that if making it fails no freed pointer stays
  // behind, and the next call tries the cell again.
  impl->feed_object = nullptr;
  impl->owns_feed = false;
  auto make = installed<0, 76>();
  void* session = task_chain() ? task_chain()->session_handle : nullptr;
  void* object = nullptr;
  if (make(value, &object, session, nullptr) == 0 && object) {
    impl->feed = reinterpret_cast<LevFeedFn>(value);
    impl->feed_object = object;
    // The cell now holds the object in place of the code address, which is what the comparison at
    // the top recognises next time.
    impl->feed_cell = object;
    impl->owns_feed = true;
  }
}

bool lev_begin(LevImpl* impl, LevOp op) {
  impl->messages.clear();
  int i = static_cast<int>(op);
  impl->calls[i] += 1;
  // Calls count from 1 and a limit of 0 means no forced failure. With fail_at 2 the first call
  // passes, the second fails and the third passes again.
  return impl->fail_at[i] == 0 || impl->calls[i] != impl->fail_at[i];
}

int32_t lev_fail(LevImpl* impl, const std::string& text) {
  // Lines pile up until the next lev_begin clears them, so one failure can be explained in several
  // lines.
  impl->messages.emplace_back(4, text);
  return static_cast<int32_t>(kLevStatusRefused);
}

void lev_reset(LevInstance* instance) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return;
  // A feed stored since the last look is taken over first; then the group's state is dropped,
  // while the registered variables, models and effects stay.
  lev_adopt_feed(impl);
  impl->group_ready = false;
  impl->row_count = 0;
  impl->cursor = -1;
  impl->rows.clear();
  impl->streamed = impl->window_stale = impl->feed_ended = false;
  // The window's buffer keeps its memory; a count of 0 is what marks it as holding no rows.
  impl->window_first = impl->window_count = 0;
  for (const auto& m : impl->models) {
    // Until the model is laid out again, lev_effect_iterator gives NULL for it.
    m->laid_out = false;
    m->abi.column_count = 0;
    m->abi.design_row = nullptr;
    m->abi.effect_count = 0;
    m->abi.effects = nullptr;
    m->abi.status = 0;
    m->abi.level_index = -1;
    m->abi.level_count = 0;
  }
  for (const auto& v : impl->vars) {
    v->levels.clear();
    v->row_levels.clear();
    v->abi.level_count = 0;
    // Level indexes start at 0, so -1 stands for no current, reference or event level.
    v->abi.level_index = -1;
    v->abi.ref_index = -1;
    v->abi.event_index = -1;
  }
  if (lev_dump_wanted()) lev_dump(instance);
}

}  // namespace zyl::host
