// The posterior-sample output data set across BY groups: what each successful group keeps of its
// sample, the combined table "PosteriorSample" over the parameters of the whole input, the merge of
// every group's rows into it by parameter name, and the data set written from it with the BY
// variables of the input in front.
#pragma once
#include <cstdint>

#include "design/param_names.h"
#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "records/outpost_group.h"

namespace zyl {

// Slots of the imputed-response and ESTIMATE names a group keeps: 32 bytes and a NUL.
inline constexpr int32_t kOutpostNameSlot = kMaxParamName + 1;
// Slots of the imputed-response names of the combined table.
inline constexpr int32_t kOutpostUnionSlot = 64;

// Results of the routines below; the procedure raises its code to them.
inline constexpr int32_t kOutpostOk = 0;
inline constexpr int32_t kOutpostFailed = 1012;
inline constexpr int32_t kOutpostNoMemory = 1016;

// One RANDOM statement as the output names see it.
struct OutpostStatement {
  bool output_option;  // only its monitored subjects' coefficients go to the
                       // data set
  int32_t coef_per_subject;
  int64_t coef_offset;  // of its block among the random-effect coefficients
  int32_t monitor_count;
  const int32_t* monitor_subjects;  // 0-based, ascending
};

// One ESTIMATE row of the step.
struct OutpostEstimate {
  const char* label;
  int64_t length;
  bool exp_mean;  // its sample has an "ExpMean" column right after its own
};

struct OutpostSaveInput {
  OutputTable* sample;
  int32_t total_params, fixed_scale_params, rside_params, gside_params, random_coefs;
  int64_t nonrandom_count;  // names before the random-effect coefficients
  bool with_outpost;        // without it only the table and counts are kept
  int32_t imputed_count;
  const int64_t* imputed_indices;
  const ParamNameTable* names;  // total_params names
  const ParamNameTable* imputed_names;
  const OutpostStatement* statements;
  int32_t statement_count;
  const OutpostEstimate* estimates;
  int32_t estimate_count;
};

// Keeps the group's table, counts and names in `out` (blocks from `pool`). `random_to_output` tells
// whether some RANDOM statement carries the output option.
[[nodiscard]] int32_t outpost_save_group(MemoryPool* pool, const OutpostSaveInput& in, OutpostGroup* out, bool* random_to_output);

// The output pass's own record.
struct OutpostDescription {
  int32_t total_params;
  int32_t fixed_scale_params;
  int32_t rside_params;
  int32_t gside_params;
  int32_t random_coefs;
  int32_t imputed_count;  // the layout's; the union's size once the table is built
  int32_t selected;       // marked parameters
  const ParamNameTable* names;
  const ParamNameTable* labels;
  ParamNameTable imputed_names;  // of the union
  uint8_t* marks;                // per parameter, or NULL when every parameter goes
  OutputTable* combined;
  int64_t* imputed_union;
  // What every group's sample holds besides its parameters.
  bool no_imputed_columns;
  bool log_densities;
  int32_t estimate_count;
  const OutpostEstimate* estimates;  // or NULL: each group's own saved rows tell
  // The rows were left in the groups' samples (outpost_leave_rows): the write reads them there.
  bool rows_in_groups;
};

// Two names match when their texts without trailing blanks compare equal ignoring case.
[[nodiscard]] bool outpost_names_match(const char* a, int64_t a_length, const char* b, int64_t b_length);

// The groups of the pass, oldest first.
struct OutpostGroups {
  OutpostGroup* const* groups;
  int32_t count;
};

// Marks the description's parameters that some group's output names hold; the count goes to
// `selected`. False when memory runs out.
[[nodiscard]] bool outpost_mark_parameters(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups);

// For each description parameter that goes to the combined table, in order, the 1-based position of
// the matching name among the group's names (its sample column), or -1.
void outpost_map_parameters(const OutpostDescription& d, const OutpostGroup& g, int32_t* map);

// For names [first, first + count) of `names`, the 1-based position of the matching name among the
// group's names (its sample column), or -1.
void outpost_find_names(const OutpostGroup& g, const ParamNameTable& names, int64_t first, int64_t count,
                        int32_t* map);

// The union of the groups' imputed responses, each group's map into it and the union's names
// (`response` and "_" and the index, through the host's name rule, cut to 32).
[[nodiscard]] int32_t outpost_imputed_union(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups,
                              const char* response, int64_t response_length);

// Makes the combined table "PosteriorSample" with its columns.
[[nodiscard]] int32_t outpost_build_table(MemoryPool* pool, TableFactory* factory, void* run_context, OutpostDescription* d,
                            const OutpostGroups& groups);

// Copies every successful group's rows into the combined table and finishes it.
[[nodiscard]] int32_t outpost_merge(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups);

// Instead of outpost_merge when only outpost_write reads the rows: the combined table is finished
// without rows and the write takes each group's rows from its own sample, laid out as the merge
// would lay them into the table. A table with other than double columns is merged after all.
[[nodiscard]] int32_t outpost_leave_rows(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups);

// Whether the merge takes rows from the group.
[[nodiscard]] bool outpost_group_has_rows(const OutpostGroup& g);

// Where a group's row puts each column of the combined table: per column the byte offset of its
// double in the group's row, -1 for MissingValue, -2 for what the table clears a row to. The
// blocks come from `pool` and go back with the record.
struct OutpostRowSources {
  MemoryPool* pool = nullptr;
  int64_t columns = 0;  // of the combined table
  int32_t* map = nullptr;
  int64_t* offsets = nullptr;
  int64_t* sources = nullptr;
  OutpostRowSources() = default;
  OutpostRowSources(const OutpostRowSources&) = delete;
  OutpostRowSources& operator=(const OutpostRowSources&) = delete;
  ~OutpostRowSources() {
    for (void* p : {static_cast<void*>(map), static_cast<void*>(offsets), static_cast<void*>(sources)})
      if (p) pool->free(pool, p);
  }
};
// The blocks for the widest group of the pass.
[[nodiscard]] int32_t outpost_row_sources(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups,
                                          OutpostRowSources* out);
// The sources of one group that has rows.
void outpost_find_sources(const OutpostDescription& d, const OutpostGroup& g, OutpostRowSources* w);

// What the data set writer needs of the step.
struct OutpostWriteInput {
  void* input_data;
  void* input_cursor;
  const int32_t* by_vars;
  int32_t by_count;
  void* reference;  // the OUTPOST= data set
};

// Writes the combined table with the BY variables into the data set; the BY values move to the next
// successful group after each group's own rows.
[[nodiscard]] int32_t outpost_write(MemoryPool* pool, const OutpostDescription& d, const OutpostGroups& groups,
                      const OutpostWriteInput& in);

}  // namespace zyl
