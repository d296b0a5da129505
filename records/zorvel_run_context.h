// The step's context record, passed by address to every stage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/task.h"
#include "host/abi/types.h"
#include "records/outpost_group.h"
#include "records/zorvel_model_spec.h"
#include "records/run_options.h"

namespace zyl {

struct DesignSource;
struct DesignState;
struct ConstructedTable;
struct LevConstructedRecord;
struct EstimateRows;
struct OutputState;
struct OutpostDescription;
struct DataSetObject;
struct DicRecord;
struct InputCursor;
struct VariableReader;
struct LevInstance;
struct OutputTable;
struct PartitionedData;
struct PosteriorStatsObject;
struct RdvConnection;
struct TableFactory;

// Per-BY-group result kept in a list of the run context, newest first.
struct GroupResult {
  GroupResult* older;     // first link
  GroupResult* newer;     // second link
  uint8_t failed;
  uint8_t pad[7];
  int32_t group_number;
  int32_t parameter_count;
  OutputTable* sample_table;
  OutpostGroup outpost;  // what the group keeps for the output data set
};

struct RunContext {
  // The void* fields left are host handles (data sets, readers, encodings), void* in the host's
  // interface, and records the host alone reads.
  InputCursor* input_cursor;
  DataSetObject* outpost;
  VariableReader* row_reader;
  DataSetObject* input_data;
  char* input_name;
  int32_t highest_code;
  int32_t by_count;
  int32_t* by_vars;
  int32_t group_counter;
  double start_stamp;
  int32_t parm_display;
  RdvConnection* rdv_connection;
  int32_t class_statements, model_statements, random_statements, repeated_statements, estimate_statements;
  int32_t nthreads;
  int32_t seed;
  uint8_t dic, logpost, samebyseed;
  int32_t nbi, nmc, thin;
  int32_t estimate_row_count;
  ModelSpec* model_spec;
  NumericLimits* numeric_limits;
  DiagnosticOptions* diagnostic_options;
  void* post_results;  // 48 bytes taken at set-up; nothing writes or reads them (reserved)
  GroupResult* group_results;
  int32_t response_count;
  ResponseSpec* responses;
  int32_t missing_mode;
  double inf_bound;
  int32_t class_count;
  ClassVariableOptions* class_options;
  MemoryPool* main_pool;
  MemoryPool* group_pool;
  MemoryPool* group_pool2;
  void* host_anchor;
  uint8_t outpost_pass;
  HostLog* journal;
  char16_t message_buffer[512];
  int64_t message_length;
  void* encoding;
  void* encoding2;
  ExtensionInstance* pdata_ext;
  PartitionedData* partitioned_data;
  ExtensionInstance* eavl_ext;
  ExtensionInstance* tab_ext;
  TableFactory* table_factory;
  OutputTable* sample_table;
  ExtensionInstance* bstat_ext;
  PosteriorStatsObject* post_stats;
  ExtensionInstance* perf_ext;
  ExtensionInstance* extra_ext;
  LevInstance* levelization;
  int32_t clprint_limit;
  int64_t kept_draws;
  uint32_t plot_flags;
  int32_t plot_lags;
  uint8_t graphics_on;

  // Written by the MODEL, RANDOM and REPEATED readers.
  DesignSource* design_source;        // with ESTIMATE statements: its first field is input_data
  DesignState* design_state;          // the MODEL statement's design for the ESTIMATE rows
  DesignState* random_design_state;   // the RANDOM statements' design for the ESTIMATE rows
  ConstructedTable* constructed_table;  // the EFFECT statements' records, NULL without them
  LevConstructedRecord** constructed_objects;  // per EFFECT statement: its levelization object or NULL
  int32_t constructed_statements;
  LevModelRecord* singularity_model;  // "RandEfAllSingularity" with two or more RANDOM statements
  int32_t subject_statement_count;    // RANDOM statements with SUBJECT=
  int32_t group_statement_count;      // RANDOM statements with GROUP=
  uint8_t subjects_differ;            // the statements' SUBJECT= variables differ
  uint8_t subject_partition;          // rows may be split over threads by subject

  // The group's model set-up (outpost_pass is the output preparation mode).
  LevVariableRecord** by_variables;   // one per BY variable the levelization knows
  LevVariableRecord* response_variable;
  LevVariableRecord* offset_variable;  // NULL without OFFSET=
  LevVariableRecord* trials_variable;  // NULL without events/trials
  int32_t event_level;                 // event level of a levelized response, -1 when none
  double* random_all_row;              // design row of the singularity model
  uint8_t design_dump;                 // DEBUG=DSG

  // The parameter set-up.
  char* name_work_buffer;              // 257 bytes, made again per group
  DicRecord* dic_record;
  // Memory ran out (1016 was raised); the highest code alone cannot say so once a code above
  // 1016 was raised by an earlier BY group.
  uint8_t out_of_memory;
  // The sampler of a normal identity-link model, set by the procedure that links the samplers;
  // null keeps the starting vector as the chain.
  int32_t (*normal_sampler)(RunContext* ctx);
  // The same for the optimised start and the sampler of every other model.
  int32_t (*start_optimizer)(RunContext* ctx, StartBounds* bounds);
  int32_t (*generalized_sampler)(RunContext* ctx);
  // The group's ESTIMATE rows (stmt_build_estimates): estimate_row_count filled slots.
  EstimateRows** estimate_rows;
  double* estimability_work;
  // The output pass across the groups (main pool).
  OutpostDescription* outpost_description;
  // The output stages' state for the step (main pool, made at their first call).
  OutputState* output_state;
};

// The host reads the run's highest code here when a run entry returns without ending the step.
static_assert(offsetof(RunContext, highest_code) == kRunContextHighestCodeOffset);
// Pointer fields carry their types, not their widths: the records keep their sizes.
static_assert(sizeof(RunContext) == 1648);
static_assert(sizeof(GroupResult) == 240);

// Raises the step's code: highest_code := max(highest_code, code).
inline void raise_code(RunContext* ctx, int32_t code) {
  if (code == STEP_NO_MEMORY) ctx->out_of_memory = 1;
  if (code > ctx->highest_code) ctx->highest_code = code;
}

// A stage's failure exit: raises the step's code and returns the code the step now has.
inline int32_t fail_with(RunContext* ctx, int32_t code) {
  raise_code(ctx, code);
  return ctx->highest_code;
}

}  // namespace zyl
