// The BY variables of the input as the output data sets across BY groups carry them: a variable
// reader that copies the current BY group's values into one buffer (numeric values in 8 bytes,
// character values in their length raised to a multiple of 8), the matching writer columns, and a
// walk over the input's BY groups that passes over the groups that failed.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"

namespace zyl {

struct InputCursor;
struct VariableReader;

class InputByValues {
 public:
  InputByValues(MemoryPool* pool, void* input_data, void* input_cursor, const int32_t* by_vars, int32_t by_count)
      : pool_(pool), input_(input_data), cursor_(static_cast<InputCursor*>(input_cursor)), vars_(by_vars), count_(by_count) {}
  ~InputByValues();
  InputByValues(const InputByValues&) = delete;
  InputByValues& operator=(const InputByValues&) = delete;

  // The reader and the buffer: 0, or the code of the failure (1012; the buffer counts as one too).
  [[nodiscard]] int32_t open();
  int64_t size() const { return size_; }
  const unsigned char* values() const { return values_; }
  [[nodiscard]] int32_t count() const { return count_; }
  [[nodiscard]] int32_t variable(int32_t b) const { return vars_[b]; }
  int64_t offset(int32_t b) const { return offsets_[b]; }
  // Reads the values of the current BY group's first row.
  void read();
  // Defines the BY columns of a writer whose row holds the BY values at `row`: 0 or 1012.
  [[nodiscard]] int32_t define_columns(void* writer, unsigned char* row) const;

  // The walk over the input's BY groups: `successful(i)` tells whether group i (0-based, in input
  // order) has output. start() rewinds and stops on the first successful group; advance() moves to
  // the next one. Both read its values and return false when the input has no such BY group.
  template <typename Successful>
  [[nodiscard]] bool start(int32_t groups, Successful successful) {
    rewind();
    if (!next_group()) return false;
    group_ = 0;
    return skip_failed(groups, successful);
  }
  template <typename Successful>
  [[nodiscard]] bool advance(int32_t groups, Successful successful) {
    if (!next_group()) return false;
    ++group_;
    return skip_failed(groups, successful);
  }
  [[nodiscard]] int32_t group() const { return group_; }

 private:
  template <typename Successful>
  [[nodiscard]] bool skip_failed(int32_t groups, Successful successful) {
    while (group_ < groups && !successful(group_)) {
      ++group_;
      if (!next_group()) return false;
    }
    if (group_ >= groups) return false;
    read();
    return true;
  }
  void rewind();
  [[nodiscard]] bool next_group();

  MemoryPool* pool_;
  void* input_;
  InputCursor* cursor_;
  const int32_t* vars_;
  int32_t count_;
  int64_t size_ = 0;
  int64_t* offsets_ = nullptr;
  unsigned char* values_ = nullptr;
  VariableReader* reader_ = nullptr;
  int32_t group_ = 0;
};

}  // namespace zyl
