/*
 * Clears away what one BY group used and makes the next group's work pool, reaching each object
 * through its own function pointers and skipping an absent object or operation.
 */
#include "host/group_reset.h"

#include "host/abi/levelization.h"
#include "host/abi/pdata.h"
#include "host/abi/table_factory.h"
#include "host/binding.h"

namespace zyl {

void reset_group_objects(PartitionedData*& partitioned_data, TableFactory* table_factory, LevInstance* levelization) {
  if (auto* data = partitioned_data; data && data->ops && data->ops->release) {
    // The release takes the address of a pointer, so it gets a local copy, and whatever it leaves
    // there goes back to the caller's field.
    data->ops->release(&data);
    partitioned_data = data;
  }
  if (auto* factory = table_factory; factory && factory->ops && factory->ops->reset) {
    factory->ops->reset(factory);
  }
  if (auto* lev = levelization; lev && lev->ops && lev->ops->reset) lev->ops->reset(lev);
}

MemoryPool* create_group_pool() {
  HostEnvironment* env = current_environment();
  PoolParams params{kPoolFlagsGroup, 0, 0, 0};
  return env->create_pool(env, &params, 0, "WORKPOOL");
}

void destroy_pool(MemoryPool*& pool) {
  if (pool) pool->destroy(pool);
  pool = nullptr;
}

}  // namespace zyl
