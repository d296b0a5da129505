// The row store behind a sample table of vxtab: columnar chunks of doubling
// size, so appending a row never moves the rows stored before it, and one
// column of a chunk is a contiguous vector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl::host {

class ColumnarStore {
 public:
  static constexpr int64_t kFirstChunkRows = 64;
  static constexpr int64_t kStageRows = 16;
  static constexpr size_t kMappedChunkBytes = size_t{1} << 21;

  ColumnarStore() = default;
  ColumnarStore(const ColumnarStore&) = delete;
  ColumnarStore& operator=(const ColumnarStore&) = delete;
  ~ColumnarStore();

  // The cells of a row: its length and each column's offset and size in the
  // row.
  void set_layout(int64_t row_length, std::vector<int64_t> offsets, std::vector<int64_t> sizes);
  // Appends one row given in row-major bytes; false when memory runs out.
  [[nodiscard]] bool append(const unsigned char* row);
  // Moves the staged rows into the columns; false when memory runs out (they stay staged).
  [[nodiscard]] bool flush();
  // Copies count rows from first on into out, row-major (staged rows included).
  void read_rows(int64_t first, int64_t count, unsigned char* out) const;
  // The values of one double column inside a chunk (count of them), NULL past
  // the last chunk.
  const double* column_segment(size_t column, size_t chunk, int64_t* count) const;

  int64_t rows() const { return rows_; }
  int64_t row_length() const { return row_length_; }
  size_t chunk_count() const { return chunks_.size(); }
  int64_t reserved_bytes() const { return reserved_bytes_; }

 private:
  struct Chunk {
    int64_t first_row;
    int64_t capacity;
    int64_t used;
    unsigned char* data;  // column c at capacity * offset[c]
    size_t mapped;        // bytes of a block from map_row_block, 0 for the C heap
  };
  [[nodiscard]] bool grow();

  std::vector<Chunk> chunks_;
  std::vector<int64_t> offsets_, sizes_;
  std::vector<unsigned char> stage_;  // kStageRows rows, row-major
  int64_t staged_ = 0;
  int64_t row_length_ = 0;
  int64_t rows_ = 0;
  int64_t reserved_bytes_ = 0;
  bool all_double_ = false;
};

// The store of a sample table (NULL for a display table); its layout is fixed
// at the first row.
ColumnarStore* table_store(OutputTable* table);

}  // namespace zyl::host
