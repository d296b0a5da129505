// Growable storage of fixed-length rows in one contiguous block of anonymous memory.
//
// Growth remaps the block instead of copying it, and pages count only once rows are written to them, so
// loading needs little more memory than the rows themselves.
#pragma once
#include <cstddef>

namespace zyl::host {

// A block of anonymous memory for rows, in huge pages when it is large (far fewer page faults while
// it is first written); NULL when memory runs out. Released with release_row_block.
[[nodiscard]] void* map_row_block(size_t bytes);
void release_row_block(void* block, size_t bytes);

class RowStore {
 public:
  RowStore() = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  ~RowStore();

  // Appends `bytes` bytes of src and zeros up to `stride` bytes; false when memory runs out.
  [[nodiscard]] bool append(const void* src, size_t bytes, size_t stride);
  // Gives back the room beyond the rows.
  void shrink_to_fit();
  // Drops the rows and gives back the block.
  void clear() {
    used_ = 0;
    shrink_to_fit();
  }

  double* data() const { return static_cast<double*>(base_); }
  size_t used() const { return used_; }

 private:
  [[nodiscard]] bool grow(size_t need);

  void* base_ = nullptr;
  size_t used_ = 0;
  size_t reserved_ = 0;
};

}  // namespace zyl::host
