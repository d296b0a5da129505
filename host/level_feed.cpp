/*
 * Fills a caller's buffer with input rows, one batch per call. Each pass of the loop fetches a
 * row, either through a restartable host request or through the cursor, and then has the variable
 * reader copy its values to the current position in the buffer. The place in the data is kept
 * between calls by the request or the cursor, so a caller restarts once with a negative count and
 * then keeps calling until it gets 1.
 */
#include "host/level_feed.h"

#include <cstring>

#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {
constexpr int32_t kRewindForFeed = 66;
}  // namespace

int32_t feed_levelization_rows(const LevelFeedSource& source, void* rows, int64_t* row_count, int64_t capacity,
                               int64_t stride) {
  if (!row_count) return 1;
  // The request record of the alternative access mode lives across calls; the host keeps its place in it.
  static RowRequest request;
  if (*row_count < 0) {
    if (source.output_pass) {
      std::memset(static_cast<void*>(&request), 0, sizeof request);
      request.data_set = source.input_data;
      request.request = kRequestRestart;
      host_ds_whole_restart(&request);
    } else {
      host_ds_rewind(source.input_data, kRewindForFeed);
    }
  }
  *row_count = 0;
  // A negative count with no capacity therefore only restarts the data and reports success.
  if (capacity <= 0) return 0;
  auto* position = static_cast<char*>(rows);
  auto* cursor = static_cast<InputCursor*>(source.cursor);
  for (;;) {
    void* row = nullptr;
    if (source.output_pass) {
      request.request = kRequestNextRow;
      if (host_ds_whole_next_row(&request) != 0) return 1;
      row = &request;
    } else {
      if (!cursor || !cursor->data_set) return 1;
      row = cursor_next_row(cursor);
      if (!row) return 1;
    }
    auto* reader = static_cast<VariableReader*>(source.reader);
    if (reader) {
      void* source_copy = source_copy_routine(reader->source);
      if ((reader->flags & kReaderOwnCopy) && source_copy) {
        // The copier gets nothing but its own address, so destination and routine must be set in
        // the reader first. The function to call is the first word of the copier object.
        reader->destination = position;
        reader->routine = source_copy;
        auto copy = *static_cast<ReaderCopyFn*>(reader->copier);
        copy(reader->copier);
      } else {
        host_ds_read_values(reader, position);
      }
    }
    *row_count += 1;
    // With capacity 100 and 250 rows, the calls return 0 with 100 rows, 0 with 100, then 1 with
    // 50. The last batch comes with the end code, so its rows must still be used.
    if (*row_count == capacity) return 0;
    position += stride;
  }
}

void* cursor_next_row(InputCursor* cursor) {
  DataSetObject* d = cursor->data_set;
  if (d->flags & kDataSetHostRows) {
    host_ds_next_row(cursor);
    return d->row;
  }
  cursor->request = kRequestNextRow;
  // Set before the operation runs and tested again after it: if the flag is off by then, a failure
  // is not reported to the host and a row is not counted.
  cursor->flags |= kCursorReading;
  int32_t status = data_set_next_row(d)(cursor);
  d->status = status;
  if (status != 0 || (d->flags & kDataSetError)) {
    if (cursor->flags & kCursorReading) host_ds_row_condition(cursor, status, 1);
  } else if (cursor->flags & kCursorReading) {
    d->rows_read += 1;
  }
  d->current_row = cursor->row;
  return d->current_row;
}

}  // namespace zyl
