// Output data sets that a module writes row by row (host_ds_create_output and its companions): the
// columns are described once, every written row copies the module's cells at that moment, and the
// member's CSV file appears only when the writer is closed without error.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/abi/variables.h"
#include "platform/dataset.h"
#include "platform/row_store.h"

namespace zyl::host {

class OutputWriter {
 public:
  // `capacity`: the columns the module announced; it may define fewer.
  OutputWriter(std::string library, std::string member, int32_t capacity);

  std::string display_name() const { return library_ + "." + member_; }
  [[nodiscard]] int32_t column_count() const { return static_cast<int32_t>(columns_.size()); }
  int64_t row_count() const { return rows_; }
  // A call was refused or the write failed; later calls are refused too.
  [[nodiscard]] bool failed() const { return failed_; }

  // A column named by the descriptor, its value read from `cell` at every write_row. Refused
  // after begin(), beyond the announced count, for a name that is not an identifier and for a
  // name already defined.
  DsResult define(const HostVariableDescriptor& d, const void* cell);
  // Ends the definitions; at least one column is needed.
  DsResult begin();
  // Copies the current cell values as the next observation.
  DsResult write_row();
  // Writes the member atomically into its library (with `pending`, to its temporary file only, for
  // commit_write). Once closed (or failed) the writer takes nothing more; a writer dropped without
  // close leaves no file.
  DsResult close(const Libraries& libs, const WriteChunkFn& write_chunk = {}, PendingWrite* pending = nullptr);

 private:
  struct Column {
    std::string name;
    std::string label;
    bool numeric = true;
    int32_t length = 8;
    const char* cell = nullptr;
    size_t slot = 0;  // index among the numeric or among the character columns
  };
  DsResult refuse(const std::string& why);
  void append_row_text(std::string& out, int64_t row);

  std::string library_, member_;
  int32_t capacity_;
  bool begun_ = false;
  bool done_ = false;
  bool failed_ = false;
  int64_t rows_ = 0;
  std::vector<Column> columns_;
  // Every column's name upper-cased: the names compare as equal_names does, in one look-up each.
  std::unordered_set<std::string> folded_names_;
  // The rows as written: the numeric cells row-major in one growing block (growth remaps, never
  // copies), the character cells row-major beside them.
  size_t numeric_count_ = 0, character_count_ = 0;
  std::vector<double> row_;
  RowStore numbers_;
  std::vector<std::string> texts_;
  std::vector<char> line_;  // one all-numeric row's text
};

}  // namespace zyl::host
