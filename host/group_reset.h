// The per-BY-group objects of both procedures: the reset before a group's stages and its work pool.
#pragma once

#include "host/abi/objects.h"

namespace zyl {

struct LevInstance;
struct PartitionedData;
struct TableFactory;

// Releases the group's partitioned-data object (the field is cleared by its release) and resets
// the table factory and the levelization instance; each may be NULL.
void reset_group_objects(PartitionedData*& partitioned_data, TableFactory* table_factory, LevInstance* levelization);

// A BY group's "WORKPOOL" pool, or NULL when the host has no memory.
MemoryPool* create_group_pool();
// Destroys the pool, if any, and clears the field.
void destroy_pool(MemoryPool*& pool);

}  // namespace zyl
