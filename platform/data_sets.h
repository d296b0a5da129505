// Data sets as the modules see them: opaque handles over the host's CSV data sets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset.h"

namespace zyl::host {

// The session's libraries (WORK, LIBNAME and --lib assignments).
Libraries& libraries();

// What a module holds for a data set.
struct HostDataSet {
  uint32_t tag;
  uint32_t pad;
  DataSet data;
};

// Opens "member" or "lib.member" for reading; NULL with a message in `result` on failure. The
// handle is closed at the end of the running step (or by close_data_set).
HostDataSet* open_data_set(std::string_view name, DsResult& result);
void close_data_set(HostDataSet* handle);
// Closes what the step left open.
void close_step_data_sets();
// The handle behind a module's pointer, or NULL when it is not one of ours.
HostDataSet* as_data_set(void* handle);

}  // namespace zyl::host
