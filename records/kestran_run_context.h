// The KESTRAN step's run context: one per step, zeroed before anything runs and handed to every
// stage. Later stages fill the fields that are still empty here.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "records/run_options.h"

namespace zyl {

struct ChoiceGroupSummary;
struct DataSetObject;
struct DicRecord;
struct HostVariableDescriptor;
struct InputCursor;
struct VariableReader;
struct ChoiceModelSpec;
struct ChoiceOutputState;
struct ChoiceRandomEffects;
struct ChoiceStartSettings;
struct LevInstance;
struct LevVariableRecord;
struct LogitSamplerWork;
struct OutpostDescription;
struct OutputTable;
struct PartitionedData;
struct PosteriorStatsObject;
struct PreddistSpec;
struct ProbitSamplerWork;
struct RdvConnection;
struct RdvObject;
struct RestrictTable;
struct TableFactory;

struct ChoiceRunContext {
  // The void* fields left are host handles (data sets, readers, encodings), void* in the host's
  // interface, the reserved slots that nothing uses (kept where they are), and the two commented
  // where they are.
  InputCursor* input_record;           // first word: the input data set handle
  DataSetObject* outpost_data_set;       // OUTPOST=
  void* pred_out_row;                  // reserved: never used
  int32_t pred_out_columns;            // reserved: never used
  void* rdv_row_buffer;                // reserved: never used
  VariableReader* level_reader;
  DataSetObject* input_data_set;         // DATA=
  char* input_name;             // "library.member"
  int64_t rdv_row_capacity;     // reserved: never used
  int32_t max_return_code;
  int32_t by_count;
  int32_t* by_variables;
  void* by_name_table;          // reserved: never used
  int32_t group_counter;
  double start_stamp;
  int32_t parameter_display;    // 0, 1 EFFECT, 2 LABEL
  RdvConnection* rdv_connection;
  int32_t model_statements;
  int32_t random_statements;
  int32_t preddist_statements;
  int32_t restrict_present;
  uint8_t response_levelized;
  HostVariableDescriptor* response_info;
  ChoiceModelSpec* model_spec;
  NumericLimits* numeric_limits;
  DiagnosticOptions* diagnostic_options;
  ChoiceOutputState* post_stat_vectors;
  OutpostDescription* outpost_description;
  ChoiceGroupSummary* group_list;             // ChoiceGroupSummary list, newest first
  double parameter_bound;       // INF=
  int32_t class_variable_count;
  ClassVariableOptions* class_variables;
  MemoryPool* run_pool;
  MemoryPool* group_pool;
  MemoryPool* name_pool;
  void* locale;
  uint8_t output_pass;
  HostLog* journal;
  char16_t text_buffer[512];
  int64_t text_length;
  void* session_encoding;
  void* session_transcoder;
  ExtensionInstance* pdata;
  PartitionedData* choice_partition;
  PartitionedData* difference_partition;
  PartitionedData* maxdiff_partition;
  ExtensionInstance* eavl;
  ExtensionInstance* tab;
  TableFactory* table_factory;
  OutputTable* post_sample;
  OutputTable* post_pred_sample;
  ExtensionInstance* bstat;
  PosteriorStatsObject* post_stats;
  ExtensionInstance* perf;
  LevInstance* levelization;
  LevVariableRecord* response_variable;
  void* by_variable_handles;
  LevVariableRecord* alteridx_variable;
  LevVariableRecord* weight_variable;
  void* design_class_list;
  int64_t rows_read;
  int64_t rows_used;
  int32_t pred_variable_count;
  int32_t* pred_variables;
  int32_t alteridx_number;
  int32_t weight_mode;
  int32_t* set_weights;
  int64_t* set_offsets;         // running totals of the set weights; 64 bits, as each weight may be near 2^31
  int32_t design_class_count;
  int32_t noclprint_limit;
  int32_t ntu;
  int32_t nbi;
  int32_t nmc;
  int32_t thin;
  int64_t kept_draws;
  int32_t maxtune;
  int32_t mintune;
  int32_t tune_phase;
  double accept_tolerance;
  double target_accept;         // MissingValue when automatic
  double band_low;
  double band_high;
  uint8_t auto_target;
  double tune_weight;
  int32_t seed;
  uint8_t dic_requested;
  DicRecord* dic_record;
  int32_t plot_flags;
  int32_t plot_lags;
  uint8_t graphics_enabled;
  int32_t subject_effects;
  int32_t allocation_total;
  ChoiceRandomEffects* random_effects;
  PreddistSpec* preddist_specs;
  int32_t algorithm;            // 1 Gamerman, 2 random walk, 4 latent (probit)
  uint8_t algorithm_given;
  uint8_t skipped_rows;
  uint8_t store_loglike;
  LogitSamplerWork* sampler_work;  // the running logit sampler's only; the probit keeps its random part in probit_work
  ProbitSamplerWork* probit_work;
  ChoiceStartSettings* optimizer_settings;
  RestrictTable* restrict_table;
  int32_t* set_row_counts;
  int64_t set_array_length;     // entries of set_row_counts, set_weights (and set_offsets - 2)
  int32_t alternatives;
  int32_t choice_sets;
  int32_t max_alternatives;
  int32_t max_choice_sets;
  int32_t nthreads;             // always at least 1 once the PROC options are read
  uint8_t nthreads_auto;        // NTHREADS=0 was given: the count is the host's
  double hit_probability;
  uint8_t hitprob_requested;
  uint8_t preddist_requested;
  int32_t max_pred_set_size;
  int32_t max_pred_sets;
  int32_t history_level;        // 1 brief, 2 detailed, 99 none
  double fixed_accept_rate;
  double* subject_accept_rates;
  double initial_scale;
  double current_scale;
  double* subject_scales;
  int32_t history_block;
  double history_phase;
  double history_accept_rate;
  double history_scale;
  double history_scale_low;
  double history_scale_high;
  double history_ar_low;
  double history_ar_high;
  RdvObject* tuning_history;
  void* tuning_binding;
  RdvObject* burnin_history;
  RdvObject* sampling_history;
  int32_t choice_kind;          // 1 standard, 2 MaxDiff, 3 allocation
  uint8_t subject_output_requested;
  uint8_t logpost_evaluated;
  OutputTable* pred_union_table;       // PosteriorPredSample across the groups
};

// Pointer fields carry their types, not their widths: the record keeps its size.
static_assert(sizeof(ChoiceRunContext) == 1936);

inline void raise_code(ChoiceRunContext* ctx, int32_t code) {
  if (ctx->max_return_code < code) ctx->max_return_code = code;
}

// A stage's failure exit: raises the step's code and returns the code the step now has.
inline int32_t fail_with(ChoiceRunContext* ctx, int32_t code) {
  raise_code(ctx, code);
  return ctx->max_return_code;
}

}  // namespace zyl
