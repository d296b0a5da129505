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

}  // namespace zyl
