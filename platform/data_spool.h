// The numbers of a large input data set, kept out of memory: written row after row to a temporary
// file that has no name (so nothing is left behind however the process ends) and read back a block
// of rows at a time through a small cache of each thread. A step that walks its input several
// times then holds a block of it, not the whole data set beside its own copy of the rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zyl::host {

class DataSpool {
 public:
  // An empty spool for rows of `width` numbers in the temporary folder; null when no file can be
  // made there (the caller then keeps the numbers in memory).
  static std::unique_ptr<DataSpool> create(int width);
  ~DataSpool();
  DataSpool(const DataSpool&) = delete;
  DataSpool& operator=(const DataSpool&) = delete;

  // Appends `rows` rows of width() numbers each; false when the file could not take them.
  [[nodiscard]] bool append(const double* values, int64_t rows);
  int width() const { return width_; }
  int64_t rows() const { return rows_; }
  // Rows a block read brings in.
  int64_t block_rows() const { return block_rows_; }

  // The numbers of a row (row < rows()), valid until this thread's next read of a spool. Several
  // threads may read at once. A failed read gives missing values and is counted (read_failures).
  const double* row(int64_t row) const;

 private:
  DataSpool(int fd, int width);
  int fd_;
  int width_;
  int64_t rows_ = 0;
  int64_t block_rows_;
  uint64_t id_;
};

// Data set files of at least this many bytes have their numbers spooled when read.
size_t spool_threshold_bytes();
// Tests spool small data sets; SIZE_MAX keeps every data set in memory.
void set_spool_threshold_bytes(size_t bytes);

// Fault injection: every read fails as if the disk had (EIO).
void set_spool_reads_fail(bool fail);

// Reads that failed since the process began, and the error of the last one: a step compares the
// count before and after, since a value it read may be one of them.
uint64_t spool_read_failures();
int spool_last_read_errno();

}  // namespace zyl::host
