// The levelization's row feed, shared by both procedures: the input data set's rows, each copied
// through the procedure's variable reader into the levelization's row buffer.
#pragma once
#include <cstdint>

namespace zyl {

struct InputCursor;

// The cursor's next row by the data set's own access (the host's, or its next-row operation, whose
// failure the host is told of); NULL at the end. The cursor must lead to a data set.
void* cursor_next_row(InputCursor* cursor);

struct LevelFeedSource {
  bool output_pass;  // rows come through the host's alternative access mode across all BY groups
  void* input_data;  // the input data set
  void* cursor;      // its InputCursor
  void* reader;      // the VariableReader, or NULL
};

// A negative *row_count restarts the data; then up to `capacity` rows go to `rows`, `stride` bytes
// apart, and *row_count says how many. 0 while rows come, 1 at the end or on an error.
[[nodiscard]] int32_t feed_levelization_rows(const LevelFeedSource& source, void* rows, int64_t* row_count, int64_t capacity,
                               int64_t stride);

}  // namespace zyl
