// The records the MODEL, RANDOM, RESTRICT and PREDDIST readers build: the
// step's ChoiceModelSpec, one ChoiceRandomEffects per RANDOM statement, the
// RestrictTable with its records and terms, and one PreddistSpec per PREDDIST
// statement. All live in the run pool.
#pragma once
#include <cstdint>

#include "records/cov_types.h"
#include "records/kestran_run_context.h"
#include "host/abi/levelization.h"
#include "host/effect_parser.h"

namespace zyl {

// kestran.grammar stores COVTYPE=VC as 1 and COVTYPE=UN as 3, the codes of their rows.
static_assert(COV_VC == 1 && COV_UN == 3);

struct DataSetObject;
struct VariableReader;
struct ParamNameTable;
struct RdvObject;
struct ChoiceModelSpec {
  // The void* fields left are host handles (void* in the host's interface) and slots no stage
  // fills yet.
  int32_t model_type;  // 1 logit, 2 nested logit, 3 probit
  int32_t nest_spec_count;
  int32_t nest_count;
  int32_t* nest_of_alternative;
  int32_t free_lambda_count;
  uint8_t* free_lambda_flags;
  uint8_t same_lambda;
  LevModelRecord* designs[5];  // AnaModel1, StrCls, RandEf, SubEf, RandMeanEf
  int32_t parameter_counts[6];
  int32_t design_width;
  double* design_rows[3];
  double* current_parameters;
  double* bounded_parameters;
  double* evaluated_vector;
  double* dic_sums;
  double* proposal_covariance;
  double log_value;
  char* column_masks[3];  // '1' estimable, '0' not used in the group
  uint8_t full_rank[3];
  uint8_t init_table_wanted;
  int32_t coeff_prior_kind;  // 1 normal with a common variance, 3 from INPUT=
  int32_t prior_type;
  DataSetObject* coeff_prior_data;  // INPUT=
  VariableReader* prior_reader;  // over coeff_prior_data
  double coeff_prior_variance;
  double common_precision;
  double* prior_means;
  double* prior_precisions;
  double* prior_covariance;
  double* prior_cholesky;
  int32_t name_variable;
  int32_t name_length;  // bytes of _NAME_ the prior reader reads
  int32_t lambda_prior_kind;  // 1 semiflat, 2 gamma
  double lambda_prior_a, lambda_prior_b;
  int32_t probit_prior_kind;  // 0 none, 1 inverse gamma, 2 inverse Wishart
  double probit_prior_a, probit_prior_b;
  int32_t probit_cov_type;  // COV_VC (diagonal) or COV_UN
  char parameter_cell[256];
  char history_label[256];
  char prior_dist_cell[256];
  ParamNameTable* parameter_names;
  ParamNameTable* parameter_labels;
  int32_t label_width, name_width, coeff_label_width;
  int32_t* subject_split;
  double* row_buffer;
  double* prior_work;
  RdvObject* rdv_objects[4];
  int32_t init_mode;  // 2 PRIORMODE, 3 POSTMODE, 4 LIST=
  int32_t init_count;
  double* init_values;
  double* latent;
  double* probit_cholesky;
};

struct ChoiceRandomEffects {
  int32_t first_effect;
  int32_t subject_statement;  // 1-based among the RANDOM statements, -1 without
                              // SUBJECT=
  int32_t q;
  int32_t subject_count;
  int32_t effect_count;
  int32_t cov_type;  // COV_VC (diagonal) or COV_UN
  uint8_t monitor;
  uint8_t report_covariance;
  int32_t monitor_count;
  int32_t monitor_random;
  const double* monitor_list;
  int32_t* monitored;         // 0-based subject indices, ascending, monitor_count of them (group pool)
  int32_t monitor_requested;  // the statement's count, kept as monitor_count becomes each group's result
  uint8_t monitor_request_kept;
  int32_t mean_columns;  // estimable random-mean columns, intercept included
  uint8_t monitored_output;
  EffectNode** effects;
  EffectNode* subject_effect;
  EffectNode** mean_effects;
  int32_t mean_effect_count;
  int32_t mean_present;
  int32_t cov_prior_kind;  // 0 none, 1 inverse gamma, 2 inverse Wishart
  double cov_prior_a, cov_prior_b;
  DataSetObject* subject_output;  // OUTSUBCOEFF=
};

struct RestrictTerm {
  ChoiceModelSpec* spec;
  LevModelRecord* model;  // the matched effect is effect `effect_index` of this design
  int32_t effect_index;
  int32_t group;  // effect group within the statement, from 0
  int32_t level;
  double coefficient;
  RestrictTerm* next;
  const char* column_map;
  uint8_t map_selector;
  uint8_t continuous;  // the effect has continuous variables
};

struct RestrictRecord {
  char* label;
  int32_t label_length;
  int32_t statement;
  int32_t relation;  // 1 "<", 2 "<=", 3 ">", 4 ">=", 5 none
  double rhs;
  RestrictTerm* terms;
  int32_t nonzero_count;
  int32_t* parameter_indices;
  int32_t* ordering;
  double upper, lower;
  uint8_t pair_first;
  uint8_t pair_second;
  // The group's reading of a single-coefficient bound: on the parameter itself, so a coefficient of
  // -1 turns the relation and negates the right-hand side. The statement's own values stay as
  // parsed, since every BY group starts from them.
  int32_t bound_relation;
  double bound_rhs;
};

struct RestrictBounds {
  int32_t p;
  int32_t m;
  double* rows;   // m x p, behind the right-hand sides
  double* block;  // m right-hand sides, then the rows
  RestrictRecord** records;
};

struct RestrictTable {
  RestrictBounds* bounds;
  MemoryPool* work_pool;
  RestrictRecord** slots;
  int32_t record_count;
  int32_t slot_count;
  int32_t equality_count;
  int32_t inequality_count;
  int32_t bound_count;
  int32_t ordering_count;
  int32_t* classes;  // 0 free, 1 equality, 2 inequality
};

struct PreddistSpec {
  DataSetObject* out_data_set;
  DataSetObject* out_data_set_2;
  DataSetObject* pred_data_set;
  DataSetObject* pred_data_set_2;
  int32_t draws;
  int32_t set_count;
  int32_t set_size;
  uint8_t same_rows;
};

// Pointer fields carry their types, not their widths: the records keep their sizes.
static_assert(sizeof(ChoiceModelSpec) == 1248);
static_assert(sizeof(ChoiceRandomEffects) == 136);
static_assert(sizeof(PreddistSpec) == 48);
static_assert(sizeof(RestrictTable) == 56);

}  // namespace zyl
