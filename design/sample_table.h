// The posterior-sample table ByPostSample of both procedures.
#pragma once

#include "design/param_names.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"

namespace zyl {

// A ByPostSample table of the factory: Iteration, one column per parameter (name cut to 32
// characters through the host's name routine, label), the extra columns (named and labelled by
// their names) and, with logpost, LogLike and LogPost. Null when the factory makes no table;
// *no_memory is set when the name buffers or a column could not be had.
OutputTable* make_sample_table(TableFactory* factory, void* run_context, MemoryPool* pool, const ParamNameTable& names,
                               const ParamNameTable& labels, const ParamNameTable* extra, bool logpost,
                               bool* no_memory);

// Whether the memory the kept draws will take is there to have: the table's rows (8 bytes a
// column) and, with OUTPOST=, as much again for the output data set's rows, against what the host
// says the process can still get. False after an ERROR that names the size and THIN=; the caller
// then fails with 1016 before the chain starts. True when the host cannot tell.
[[nodiscard]] bool kept_draws_fit(const OutputTable* table, int64_t kept, bool outpost);

// A sampler block: `count` parameter columns of a ByPostSample from `first` (0: the column after
// Iteration), updated together.
struct SampleBlock {
  int64_t first;
  int64_t count;
};

// Logs, for each block whose kept draws never moved (every column of the block equal in every
// stored row, over two rows or more), a WARNING naming its parameters. Returns the number of such
// blocks; blocks past the table's columns are passed over.
[[nodiscard]] int32_t warn_unmoved_blocks(OutputTable* table, const SampleBlock* blocks, int32_t count);

}  // namespace zyl
