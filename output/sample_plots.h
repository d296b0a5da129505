// What both procedures' plot stages share: publishing a BY group's sample table to RDV as
// "PosteriorSample" under the chosen columns, and the plot request over the published names.
#pragma once
#include <cstdint>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/rdv.h"
#include "output/sample_columns.h"

namespace zyl {

// Opens "PosteriorSample", defines `columns` of `table` (number 0 keeps the column's own name,
// as does a character column) and writes every stored row. -1 when the pool is out of memory.
[[nodiscard]] int32_t out_publish_sample(RdvConnection* conn, MemoryPool* pool, OutputTable* table,
                           const std::vector<PublishedColumn>& columns);

struct PlotOptions {
  uint32_t flags;  // the plot-options word
  int32_t max_lags;
  int32_t message_group;
};

// Opens the plot manager, names the variables "X<n>" for every n of `numbers` and draws them.
// The graphics' status, or -1 when memory runs out (the pool, or the graphics' work heap).
[[nodiscard]] int32_t out_request_plots(RdvConnection* conn, MemoryPool* pool, const PlotOptions& options,
                          const std::vector<int32_t>& numbers);

}  // namespace zyl
