// The MessageCatalog instance: its factory and the operations in its slots. Every text handed out
// points into the constant tables, so it outlives the instance that found it.
#include "msgcat/catalog.h"

#include "host/abi/types.h"
#include "msgcat/catalog_data.h"

namespace zyl::msgcat {

HostEnvironment* g_environment = nullptr;

namespace {

uint32_t write_version(uint64_t* major, uint64_t* minor, uint64_t* revision, uint64_t a, uint64_t b, uint64_t c) {
  if (major == nullptr || minor == nullptr || revision == nullptr) return kStatusNullPointer;
  *major = a;
  *minor = b;
  *revision = c;
  return 0;
}

}  // namespace

MessageCatalog* cat_create(void* argument) {
  // Called before the host handed over its environment there is nowhere to make a pool.
  HostEnvironment* env = g_environment;
  if (env == nullptr || env->create_pool == nullptr) return nullptr;
  const PoolParams options{};
  MemoryPool* pool = env->create_pool(env, &options, 0, kCatalogPoolName);
  if (pool == nullptr) return nullptr;
  auto* instance = static_cast<MessageCatalog*>(pool->allocate(pool, sizeof(MessageCatalog), kPoolZeroFill));
  if (instance == nullptr) {
    pool->destroy(pool);
    return nullptr;
  }
  instance->tag = kHostObjectTag;
  instance->interface_version = &cat_interface_version;
  instance->catalog_version = &cat_catalog_version;
  instance->factory_argument = argument;
  instance->destroy = &cat_destroy;
  instance->pool = pool;
  instance->lookup = &cat_lookup;
  instance->has_group = &cat_has_group;
  return instance;
}

uint32_t cat_interface_version(MessageCatalog*, uint64_t* major, uint64_t* minor, uint64_t* revision) {
  return write_version(major, minor, revision, 7, 1, 1);
}

uint32_t cat_catalog_version(MessageCatalog*, uint64_t* major, uint64_t* minor, uint64_t* revision) {
  return write_version(major, minor, revision, 1, 1, 1);
}

uint32_t cat_destroy(MessageCatalog* instance) {
  if (instance == nullptr) return kStatusNoInstance;
  // The instance lives in its pool and goes with it.
  MemoryPool* pool = instance->pool;
  pool->destroy(pool);
  return 0;
}

uint32_t cat_lookup(MessageCatalog* instance, const char** text, int32_t group, int32_t number) {
  if (instance == nullptr) return kStatusNoInstance;
  if (text == nullptr) return kStatusNullPointer;
  *text = nullptr;
  if (group < 0 || group >= kCatalogGroupLimit || number < 0) return kStatusNoMessage;
  const int32_t start = kGroupStart[group];
  const int32_t count = kGroupCount[group];
  if (count == 0 || start < 0) return kStatusNoMessage;
  int32_t lo = start;
  int32_t hi = start + count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t at = kEntries[mid].number;
    if (number < at) {
      hi = mid - 1;
    } else if (number > at) {
      lo = mid + 1;
    } else {
      const char* found = kEntries[mid].text;
      // An entry without text is as good as none.
      if (found[0] == '\0') return kStatusNoMessage;
      *text = found;
      return 0;
    }
  }
  return kStatusNoMessage;
}

uint32_t cat_has_group(MessageCatalog* instance, int32_t group) {
  if (instance == nullptr) return kStatusNoInstance;
  if (static_cast<uint32_t>(group) >= static_cast<uint32_t>(kCatalogGroupLimit)) return kStatusNoMessage;
  return kGroupCount[group] == 0 ? kStatusNoMessage : 0;
}

}  // namespace zyl::msgcat
