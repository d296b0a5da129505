// The supervisor bridge quilbrdg and the host's images: libraries that host_load_image finds by name
// in its own registry, never on a search path.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/abi/bridge.h"
#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "host/abi/levelization.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/ext_vxlev.h"
#include "platform/extensions.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/memory.h"

namespace zyl::host {

namespace {

// A loaded image's handle is the address of its g_images entry, so loading allocates nothing and
// image_entry can recognise a handle by comparing addresses.
struct Image {
  const char* name;
  void* entry;
};

// The CLASS variables of a step, as the bridge was told of them.
struct ClassRegistration {
  void* data_set;
  // Variable numbers count from 1 and keep the caller's order, duplicates included; each was
  // checked against the data set before the registration was handed out.
  std::vector<int32_t> variables;
  int32_t truncate;
};

// What the bridge made for a step, released with the bridge record.
struct Made {
  std::vector<MemoryPool*> pools;
  std::vector<ExtensionInstance*> instances;
  std::vector<LevInstance*> levelizations;
  std::vector<ClassRegistration*> registrations;
};
// Guards g_made and g_records. It is not recursive, so a function that locks it must not be called
// with it held.
std::mutex g_mu;
Made g_made;
// The records belong to the caller. Only their addresses are kept, which lets bridge_release tell
// a record from a made object without reading through the pointer.
std::set<SupervisorBridgeRecord*> g_records;

// Each kind is built before g_mu is taken, then entered in g_made, and only then handed out, so
// the caller never holds an object the bridge does not track. On every failure past the null check
// *object stays null.
int32_t bridge_create(void* params, const char16_t* name, int32_t length, void** object) {
  if (!params || !object) return static_cast<int32_t>(kStatusNullPointer);
  auto* p = static_cast<BridgeCreateParams*>(params);
  *object = nullptr;
  switch (p->what) {
    case kBridgeCreatePool: {
      MemoryPool* pool = create_pool(p->flags, nullptr);
      if (!pool) return static_cast<int32_t>(kStatusNullPointer);
      std::lock_guard<std::mutex> lock(g_mu);
      g_made.pools.push_back(pool);
      *object = pool;
      return 0;
    }
    case kBridgeCreateExtension: {
      std::string n = utf16_to_utf8(name, length > 0 ? length : -1);
      // A levelization gets its own list because lev_destroy ends it, whereas the other extensions
      // are ended through their own release pointer.
      if (n == "vxlev") {
        LevInstance* lev = lev_create(static_cast<const LevCreateParams*>(p->arguments),
                                      static_cast<const char16_t*>(p->label));
        if (!lev) return static_cast<int32_t>(kStatusNoInstance);
        std::lock_guard<std::mutex> lock(g_mu);
        g_made.levelizations.push_back(lev);
        *object = lev;
        return 0;
      }
      ExtensionInstance* e = load_extension(n);
      if (!e) return static_cast<int32_t>(kStatusNoInstance);
      std::lock_guard<std::mutex> lock(g_mu);
      g_made.instances.push_back(e);
      *object = e;
      return 0;
    }
    case kBridgeCreateClassRegistration: {
      auto* args = static_cast<const ClassRegistrationArgs*>(p->arguments);
      // A count of 0 may come with a null variables pointer and gives an empty registration; a
      // positive count needs the array.
      if (!args || !as_data_set(args->data_set) || args->count < 0 || (args->count > 0 && !args->variables))
        return static_cast<int32_t>(kStatusNullPointer);
      HostDataSet* ds = as_data_set(args->data_set);
      auto* r = new ClassRegistration{args->data_set, {}, args->truncate};
      for (int32_t i = 0; i < args->count; ++i) {
        int32_t v = args->variables[i];
        // With 5 variables in the data set, 1 to 5 pass while 0 and 6 are refused. One bad number
        // drops the whole registration, so a partly filled one is never listed.
        if (v < 1 || v > ds->data.var_count()) {
          state().log.line("ERROR: The CLASS variable number " + std::to_string(v) + " is not a variable of " +
                           ds->data.display_name() + ".");
          delete r;
          return static_cast<int32_t>(kStatusNoVariable);
        }
        r->variables.push_back(v);
      }
      std::lock_guard<std::mutex> lock(g_mu);
      g_made.registrations.push_back(r);
      *object = r;
      return 0;
    }
    default:
      state().log.line("ERROR: The supervisor bridge cannot create objects of kind " + std::to_string(p->what) + ".");
      return static_cast<int32_t>(kStatusNoInstance);
  }
}

// Swaps the lists out under the lock and releases the objects after it is dropped, so a second
// call finds nothing to release twice. Pools go last, so whatever lies in them stays valid while
// the other objects are being released.
void release_made() {
  Made made;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    std::swap(made, g_made);
  }
  for (LevInstance* l : made.levelizations) (void)lev_destroy(l);  // each was made here and is live
  for (ClassRegistration* r : made.registrations) delete r;
  for (ExtensionInstance* e : made.instances) e->release(e);
  for (MemoryPool* p : made.pools) p->destroy(p);
}

// A null handle counts as success, and the handle is cleared before the lookup, so it ends up null
// even when the object turns out to be unknown.
int32_t bridge_release(void** object) {
  if (!object || !*object) return 0;
  void* o = *object;
  *object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The cast only forms a lookup key; nothing is written through it until the erase has shown
    // that bridge_entry registered this address.
    if (g_records.erase(static_cast<SupervisorBridgeRecord*>(o))) {
      // The record itself: everything the bridge made goes with it.
      static_cast<SupervisorBridgeRecord*>(o)->tag = 0;
    } else {
      // A single object leaves its list before it is destroyed, so release_made cannot meet it
      // again. The destroy call runs with g_mu held and must not call back into the bridge.
      auto& pools = g_made.pools;
      for (auto it = pools.begin(); it != pools.end(); ++it) {
        if (*it == o) {
          pools.erase(it);
          static_cast<MemoryPool*>(o)->destroy(static_cast<MemoryPool*>(o));
          return 0;
        }
      }
      auto& levs = g_made.levelizations;
      for (auto it = levs.begin(); it != levs.end(); ++it) {
        if (*it == o) {
          levs.erase(it);
          (void)lev_destroy(o);  // found in the live list just now
          return 0;
        }
      }
      auto& inst = g_made.instances;
      for (auto it = inst.begin(); it != inst.end(); ++it) {
        if (*it == o) {
          inst.erase(it);
          static_cast<ExtensionInstance*>(o)->release(static_cast<ExtensionInstance*>(o));
          return 0;
        }
      }
      return static_cast<int32_t>(kStatusNoInstance);
    }
  }
  // Reached only for a record. The lock's scope has closed by now, which it must, because
  // release_made locks g_mu itself.
  release_made();
  return 0;
}

BridgeOps g_ops{&bridge_create, &bridge_release};

// A refused request leaves the record untouched. Entering the same record twice is harmless to the
// set, which keeps one copy of the address.
int32_t bridge_entry(SupervisorBridgeRecord* record, BridgeRequest* request) {
  if (!record || !request) return static_cast<int32_t>(kStatusNullPointer);
  if (state().knobs.bridge_fails) return static_cast<int32_t>(kStatusNoInstance);
  record->tag = kBridgeTag;
  record->ops = &g_ops;
  std::lock_guard<std::mutex> lock(g_mu);
  g_records.insert(record);
  return 0;
}

const Image g_images[] = {{"quilbrdg", reinterpret_cast<void*>(&bridge_entry)}};

// The name must match exactly, case included. The handle points into the static g_images table, so
// it stays valid for the whole run and must not be freed; the four integers are ignored.
int32_t load_image(void** handle, const char* name, int32_t, int32_t, int32_t, int32_t) {
  if (!handle || !name) return static_cast<int32_t>(kStatusNullPointer);
  *handle = nullptr;
  for (const Image& image : g_images) {
    if (std::strcmp(image.name, name) == 0) {
      *handle = const_cast<Image*>(&image);
      return 0;
    }
  }
  state().log.line(std::string("ERROR: Image ") + name + " is not known to this host.");
  return static_cast<int32_t>(kStatusNoInstance);
}

int32_t image_entry(void* handle, void** entry) {
  if (!entry) return static_cast<int32_t>(kStatusNullPointer);
  *entry = nullptr;
  for (const Image& image : g_images) {
    if (handle == &image) {
      // With this knob on, the call still returns 0 but leaves *entry null, so a caller has to
      // test the pointer as well as the status.
      if (!state().knobs.bridge_no_entry) *entry = image.entry;
      return 0;
    }
  }
  return static_cast<int32_t>(kStatusNoInstance);
}

}  // namespace

// Whatever the bridge still holds when a step is over.
void release_bridge_leftovers() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The records are forgotten without being written to, unlike in bridge_release, which clears
    // the tag.
    g_records.clear();
  }
  release_made();
}

void install_bridge_routines() {
  install<0, 85>(&load_image);
  install<0, 81>(&image_entry);
}

}  // namespace zyl::host
