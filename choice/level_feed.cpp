// The levelization's row feed of the choice procedure: the shared feed over its run context's
// input data set, cursor and level reader.
#include "choice/reader_support.h"
#include "host/abi/row_feed.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/level_feed.h"

namespace zyl {

int32_t ch_stmt_feed_levelization(void*, void* rows, int64_t* row_count, int64_t capacity, int64_t stride) {
  StepRecord* step = current_step_record();
  auto* run = static_cast<ChoiceRunContext*>(step ? step->run_context : nullptr);
  if (!run) return 1;
  return feed_levelization_rows({run->output_pass != 0, run->input_data_set, run->input_record, run->level_reader},
                                rows, row_count, capacity, stride);
}

}  // namespace zyl
