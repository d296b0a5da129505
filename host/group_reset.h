// The per-BY-group reset that both procedures run before a group's stages.
#pragma once

namespace zyl {

// Releases the group's partitioned-data object (the field is cleared by its release) and resets
// the table factory and the levelization instance; each may be NULL.
void reset_group_objects(void*& partitioned_data, void* table_factory, void* levelization);

}  // namespace zyl
