// The levelization's row feed: the input data set's rows, each copied through
// the level reader into the levelization's row buffer. A negative row count
// restarts the data; in the output pass the rows come through the host's
// alternative access mode across all BY groups.
#include <cstring>

#include "choice/reader_support.h"
#include "host/abi/row_feed.h"
#include "host/binding.h"
#include "host/host_api.h"

namespace zyl {

namespace {
constexpr int32_t kRewindForFeed = 66;
}  // namespace

int32_t ch_stmt_feed_levelization(void*, void* rows, int64_t* row_count, int64_t capacity, int64_t stride) {
  StepRecord* step = current_step_record();
  auto* run = static_cast<ChoiceRunContext*>(step ? step->run_context : nullptr);
  if (!run || !row_count) return 1;
  // The request of the alternative access mode lives across calls; the host
  // keeps its place in it.
  static RowRequest request;
  if (*row_count < 0) {
    if (run->output_pass) {
      std::memset(static_cast<void*>(&request), 0, sizeof request);
      request.data_set = run->input_data_set;
      request.request = kRequestRestart;
      host_v212_r18(&request);
    } else {
      host_ds_rewind(run->input_data_set, kRewindForFeed);
    }
  }
  *row_count = 0;
  if (capacity <= 0) return 0;
  auto* position = static_cast<char*>(rows);
  auto* cursor = static_cast<InputCursor*>(run->input_record);
  for (;;) {
    void* row = nullptr;
    if (run->output_pass) {
      request.request = kRequestNextRow;
      if (host_v212_r12(&request) != 0) return 1;
      row = &request;
    } else {
      DataSetObject* d = cursor ? cursor->data_set : nullptr;
      if (!d) return 1;
      if (d->flags & kDataSetHostRows) {
        host_ds_next_row(cursor);
        row = d->row;
      } else {
        cursor->request = kRequestNextRow;
        cursor->flags |= kCursorReading;
        auto next = reinterpret_cast<DataSetNextRowFn>(d->ops[0]);
        int32_t status = next(cursor);
        d->status = status;
        if (status != 0 || (d->flags & kDataSetError)) {
          if (cursor->flags & kCursorReading) host_v48_r39(cursor, status, 1);
        } else if (cursor->flags & kCursorReading) {
          d->rows_read += 1;
        }
        d->current_row = cursor->row;
        row = d->current_row;
      }
      if (!row) return 1;
    }
    if (auto* reader = static_cast<VariableReader*>(run->level_reader)) {
      void* source_copy = nullptr;
      if (reader->source)
        std::memcpy(&source_copy, static_cast<char*>(reader->source) + kSourceCopyRoutine, sizeof source_copy);
      if ((reader->flags & kReaderOwnCopy) && source_copy) {
        reader->destination = position;
        reader->routine = source_copy;
        auto copy = *static_cast<ReaderCopyFn*>(reader->copier);
        copy(reader->copier);
      } else {
        host_ds_read_values(reader, position);
      }
    }
    *row_count += 1;
    if (*row_count == capacity) return 0;
    position += stride;
  }
}

}  // namespace zyl
