// Data sets as the modules see them: opaque handles over the host's CSV data sets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi/levelization.h"
#include "host/abi/row_feed.h"
#include "platform/dataset.h"

namespace zyl::host {

// The session's libraries (WORK, LIBNAME and --lib assignments).
Libraries& libraries();

struct HostDataSet;

// A variable reader (host_ds_reader_create): where each variable's value of the current row goes.
struct HostReaderItem {
  int32_t number;     // 1-based
  int32_t offset;     // in the buffer given to host_ds_read_values
  void* address;      // fixed place instead of the buffer, or NULL
  int32_t width;      // bytes
  bool numeric;
  int32_t slot;       // in a spooled row, or -1
};
struct HostReader {
  VariableReader abi;  // what a module may look into: flags 0, no own copy routine
  HostDataSet* data_set;
  int32_t capacity;
  bool finished = false;
  bool released = false;
  std::vector<HostReaderItem> items;
};

// What a module holds for a data set. Its first bytes are the data set object that a module's
// input cursor leads to; the row it hands out is the current row of `data`.
struct HostDataSet {
  DataSetObject object;
  uint32_t tag;
  DataSet data;
  int64_t row_marker = 0;                   // what object.current_row points at: the row number
  // A whole rewind after the groups were walked starts an output pass across them: those walks
  // get no BY lines.
  bool groups_walked = false;
  bool output_pass = false;
  std::vector<std::unique_ptr<HostReader>> readers;
};

// Opens "member" or "lib.member" for reading; NULL with a message in `result` on failure. The
// handle is closed at the end of the running step (or by close_data_set).
HostDataSet* open_data_set(std::string_view name, DsResult& result);
void close_data_set(HostDataSet* handle);
// A data set built in memory (RDV's published data read back), open until the step ends.
HostDataSet* adopt_data_set(DataSet data);
// Closes what the step left open.
void close_step_data_sets();
// At the end of a step: the members of its closed writers replace their files together when
// `replace` (false when a rename failed, with an ERROR line), else are dropped with a NOTE each.
bool finish_step_outputs(bool replace);
// Drops the output writers of the step; those not closed leave no file.
void close_step_writers();
// The handle behind a module's pointer, or NULL when it is not one of ours.
HostDataSet* as_data_set(void* handle);
// A reader of an open data set that has not been released, or NULL.
HostReader* as_reader(void* handle);

}  // namespace zyl::host
