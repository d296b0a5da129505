// The mixed-model procedure's model records: the response, the model with its priors, the G-side
// random effects and the R-side covariance, as the statement readers fill them. The design,
// parameter and sampling stages add their own fields behind the readers' ones.
#pragma once
#include <cstdint>

#include "numerics/response_codes.h"
#include "records/cov_types.h"
#include "records/param_name_tables.h"
#include "host/abi/levelization.h"
#include "host/abi/objects.h"

namespace zyl {

struct CoeffPriorSpec;
struct EffectNode;
struct LevModelRecord;
struct RngStream;
struct ResponseFamily;
struct SweepHandle;
struct KeptSubjectSums;
struct DataSetObject;
struct NormalChain;
struct RdvObject;
struct StatementNuts;

// One response variable of the MODEL statement.
struct ResponseSpec {
  uint8_t levelized;    // character, binary, a CLASS variable, or response options given
  uint8_t has_options;  // DESCENDING, ORDER=, EVENT= or REF= with a binary or unspecified distribution
  uint8_t descending;
  int32_t class_index;  // place in the CLASS list, -1 when not a CLASS variable
  int32_t event_kind;   // kLevelFirst, kLevelLast, kLevelText
  int32_t dist;         // DistributionCode, 16 when DIST= is not given
  int32_t order;        // kOrderFormatted ...
  int32_t event_len;
  int32_t ref_kind;
  char* event_text;  // in the option block, left-justified and blank-padded in place
  char* ref_text;
  HostVariableDescriptor* var;
  HostVariableDescriptor* trials;  // NULL without the events/trials form
  int32_t ref_len;
  double response_total;  // sum of the used responses of the BY group (design set-up)
};

// Distribution codes (MODEL DIST=), from their table.
inline constexpr int32_t kDistNormal = static_cast<int32_t>(distribution_code("NORMAL"));
inline constexpr int32_t kDistExponential = static_cast<int32_t>(distribution_code("EXPONENTIAL"));
inline constexpr int32_t kDistGamma = static_cast<int32_t>(distribution_code("GAMMA"));
inline constexpr int32_t kDistInvGaussian = static_cast<int32_t>(distribution_code("IGAUSSIAN"));
inline constexpr int32_t kDistBinomial = static_cast<int32_t>(distribution_code("BINOMIAL"));
inline constexpr int32_t kDistBinary = static_cast<int32_t>(distribution_code("BINARY"));
inline constexpr int32_t kDistGeometric = static_cast<int32_t>(distribution_code("GEOMETRIC"));
inline constexpr int32_t kDistNegBinomial = static_cast<int32_t>(distribution_code("NEGBINOMIAL"));
inline constexpr int32_t kDistPoisson = static_cast<int32_t>(distribution_code("POISSON"));
inline constexpr int32_t kDistUnspecified = 16;  // what the response record keeps without DIST=
static_assert(!distribution_row(kDistUnspecified));

// Link codes (MODEL LINK=), from their table.
inline constexpr int32_t kLinkIdentity = static_cast<int32_t>(link_code("IDENTITY"));
inline constexpr int32_t kLinkLog = static_cast<int32_t>(link_code("LOG"));
inline constexpr int32_t kLinkLogit = static_cast<int32_t>(link_code("LOGIT"));
inline constexpr int32_t kLinkProbit = static_cast<int32_t>(link_code("PROBIT"));
inline constexpr int32_t kLinkLogLog = static_cast<int32_t>(link_code("LOGLOG"));
inline constexpr int32_t kLinkCLogLog = static_cast<int32_t>(link_code("CLOGLOG"));
inline constexpr int32_t kLinkReciprocal = static_cast<int32_t>(link_code("RECIPROCAL"));
inline constexpr int32_t kLinkPowerMinus2 = static_cast<int32_t>(link_code("POWERMINUS2"));
inline constexpr int32_t kLinkUnspecified = 12;
static_assert(!link_row(kLinkUnspecified));

// Covariance structures (TYPE=), from their table; the COVPRIOR= kinds are beside it.
inline constexpr int32_t kCovVc = COV_VC;
inline constexpr int32_t kCovCs = COV_CS;
inline constexpr int32_t kCovUn = COV_UN;
inline constexpr int32_t kCovAr = COV_AR1;
inline constexpr int32_t kCovArh = COV_ARH1;
inline constexpr int32_t kCovToep = COV_TOEP;
inline constexpr int32_t kCovArma = COV_ARMA11;
inline constexpr int32_t kCovFa = COV_FA1;
inline constexpr int32_t kCovHf = COV_HF;
inline constexpr int32_t kCovCsh = COV_CSH;
inline constexpr int32_t kCovToeph = COV_TOEPH;
inline constexpr int32_t kCovAnte = COV_ANTE1;
inline constexpr int32_t kOrderUnbounded = kCovNoOrder;

// One covariance block's No-U-Turn sampler (sampling/hmc_nuts.h); each owns a work pool.
struct CovBlockSampler;

// The second per-effect buffer record: its second field holds one block of the group pool.
struct EffectBufferRecord {
  // Untyped: the owner and block are whatever the buffer's user put there.
  void* owner;
  void* buffer;
};

// One thread's subjects of a RANDOM or REPEATED statement (one record per thread, zero-filled).
struct SubjectThreadEntry {
  int32_t subject_listed;  // subjects in the thread's list
  int32_t subject_seen;    // the same count as the sequential worker found it
  int32_t* subjects;       // subject_count entries, -1 until listed
  int32_t* subject_work;   // subject_count entries, behind subjects in the same block
  // REPEATED with two or more levels only.
  int32_t* subject_rows;    // rows per subject
  int32_t* row_levels;      // row_level_capacity entries, -1
  int32_t* present_levels;  // row_level_capacity entries, -1
  int32_t* absent_levels;   // subject_count x column_count entries, -1
  int64_t row_level_capacity;  // what row_levels and present_levels hold; appends stop there
};

// One G-side RANDOM statement.
struct RandomEffectSpec {
  LevModelRecord* rand_model;  // "RandEf%d"
  LevModelRecord* sub_model;   // "SubEf%d", NULL without SUBJECT=
  LevModelRecord* grp_model;   // "GrpEf%d", NULL without GROUP=
  EffectNode** effects;
  EffectNode* subject_effect;
  EffectNode* group_effect;
  int32_t* subject_vars;  // crossed, then nested, then continuous variable numbers
  int32_t subject_var_count;
  int32_t effect_offset;  // random effects of the earlier statements
  int32_t subject_index;  // the record's own index with SUBJECT=, else -1
  int32_t group_index;
  int32_t effect_count;
  int32_t cov_type;
  int32_t cov_order;
  int32_t type_variant;  // kOrderUnbounded for FA, else 0
  uint8_t print_g, print_gcorr;
  uint8_t monitor;
  int32_t monitor_count;
  int32_t monitor_random;      // non-zero for MONITOR=(RANDOM(n))
  const double* monitor_list;  // in the option block
  uint8_t nooutpost;
  int32_t cov_prior_kind;
  double cov_prior_p1, cov_prior_p2, cov_prior_p3;
  int32_t nuts_ntu;
  int32_t nuts_maxheight;
  double nuts_delta;
  double nuts_stepsize;
  int32_t init_count;
  double* init_values;

  // The sampling stages'.
  CovBlockSampler* cov_blocks;
  int32_t cov_block_count;
  StatementNuts* gside_nuts;  // the No-U-Turn route's state of the statement, made at its first move
  EffectBufferRecord* buffer_record;

  // The group's design set-up. Counts are of the current BY group.
  int32_t column_count;         // kept design columns
  int32_t design_column_count;  // design columns before the reduction
  int32_t subject_count;        // present SUBJECT= levels (1 without SUBJECT=)
  int32_t group_count;          // present GROUP= levels (1 without GROUP=)
  int32_t vc_effect_count;      // VC: effects that kept a column (effect_count stays the parsed count)
  int32_t* effect_columns;      // VC: columns of each kept effect
  int32_t* effect_ends;         // VC: running sums of effect_columns
  int32_t* effect_ends_initial; // VC: effect_ends before the reduction, one per parsed effect
  int32_t* vc_effect_ids;       // VC: parsed effect index of each kept effect
  double* random_row;           // design row of rand_model
  double* subject_row;
  double* group_row;
  double* random_cross_products;  // packed, order design_column_count
  char* column_mask;              // design_column_count characters
  char* subject_mask;             // one per SUBJECT= level of the levelization
  char* group_mask;               // one per GROUP= level of the levelization
  int32_t lev_subject_count;      // SUBJECT= levels of the levelization
  int32_t lev_group_count;        // GROUP= levels of the levelization
  int32_t* subject_map;           // levelization level -> present subject or -1; NULL when all present
  int32_t* group_map;             // levelization level -> present group or -1; NULL when all present
  uint8_t design_full_rank;
  uint8_t all_subjects_present;
  uint8_t plain_blocks;
  uint8_t conjugate;
  int32_t band;            // effective order of the covariance
  int32_t cov_param_count; // parameters of one covariance block
  int32_t block_count;     // vc_effect_count for VC, else column_count
  int32_t coef_per_subject;
  int64_t coef_count;
  int32_t* monitor_subjects;  // monitor_count 0-based subjects, ascending
  // What the statement asked for, kept from the first BY group on: monitor_count and
  // cov_prior_kind are the group's own.
  uint8_t requests_kept;
  int32_t monitor_asked;
  int32_t cov_prior_asked;
  SubjectThreadEntry* thread_subjects;  // one per thread
  int32_t* subject_group;         // per subject its GROUP= level, -1 unknown
  int32_t* group_subject_counts;  // per group level
  int32_t* group_work;            // per group level
  // Subject indexing.
  double* kept_random_row;   // column_count + 1 values
  int32_t subject_position;  // where a data row holds the statement's subject index
  int64_t subject_slots;     // subjects summed over the threads' lists

  // The parameter set-up: where the statement's parts start.
  int32_t column_offset;     // columns of the earlier statements
  int32_t subject_offset;    // subjects of the earlier statements
  int64_t cov_offset;        // G-side parameters of the earlier statements
  int64_t coef_offset;       // random-effect coefficients of the earlier statements
};

// The R-side covariance, from REPEATED or from RANDOM with RESIDUAL.
struct RepeatedSpec {
  int32_t effect_count;
  int32_t cov_order;
  int32_t cov_type;
  int32_t type_variant;
  uint8_t print_r, print_rcorr;
  EffectNode** effects;
  EffectNode* subject_effect;
  EffectNode* group_effect;
  int32_t* subject_vars;
  int32_t subject_var_count;         // -1 for RANDOM with RESIDUAL and without SUBJECT=
  LevModelRecord* repeat_model;      // "RepeatEf"
  LevModelRecord* sub_repeat_model;  // "SubEfRepeat"
  LevModelRecord* grp_repeat_model;  // "GrpEfRepeat"
  int32_t nuts_ntu;
  int32_t nuts_maxheight;
  double nuts_delta;
  double nuts_stepsize;
  int32_t cov_prior_kind;
  double cov_prior_p1, cov_prior_p2;
  uint8_t cov_prior_given;

  // The group's design set-up.
  int32_t column_count;      // kept levels of the REPEATED effect
  int32_t block_dimension;   // the same count, as the R block's dimension
  int32_t subject_count;
  int32_t group_count;
  int32_t lev_column_count;  // levels of the REPEATED effect in the levelization
  int32_t lev_subject_count;
  int32_t lev_group_count;
  double* repeated_row;
  double* subject_row;
  double* group_row;
  double* repeated_cross_products;  // packed, order lev_column_count; only during the set-up
  char* column_mask;
  char* subject_mask;
  char* group_mask;
  int32_t* column_map;   // levelization level -> kept level or -1; NULL when all kept
  int32_t* subject_map;
  int32_t* group_map;
  uint8_t design_full_rank;
  uint8_t all_subjects_present;
  uint8_t plain_blocks;
  uint8_t conjugate;
  int32_t band;
  int32_t cov_param_count;
  SubjectThreadEntry* thread_subjects;
  int32_t* subject_group;
  int32_t* group_subject_counts;
  int32_t* group_work;
  // Subject indexing.
  int32_t max_thread_subjects;  // the most R-side subjects of one partition
  uint8_t incomplete_subjects;  // some subject lacks a level
};

struct ModelSpec;

// A worker thread's work record.
struct ThreadWork {
  void* buffer;  // a group-pool block given back at the group's end; no stage fills it yet
  // Subject indexing.
  uint8_t failed;
  int32_t missing_count;       // missing responses in the thread's partition
  int32_t* missing_rows;       // their rows in the partition
  int32_t* missing_positions;  // their positions among the model's missing responses
  double* imputed;             // one per missing response of the model
  double response_sum;         // observed responses of the partition

  // The samplers' per-thread work (smp_alloc_thread_work; zero until a sampler needs it).
  int32_t subject_mode;        // never used
  int32_t* rside_slot_ints;
  int32_t* slot_subject;       // per R-side subject slot, the SUBJECT= index of the statement drawn
  double loglik_total;
  double* gradient_work;       // n
  double* theta_work;          // n
  double* theta_current;       // n
  double* slot_buffer;
  double* rside_slot_values;
  double* rside_group_cross;
  double* subject_logpost;       // S
  double* cand_subject_logpost;  // S
  double* subject_rejections;    // N
  double* proposal_step;         // q
  double* rside_group_cross2;
  double* rside_slot_values2;
  double* iwls_gradient;         // b
  double* subject_gradients;     // q S
  double* effect_draws;          // n
  double* rside_lik_packed;
  double* iwls_information;      // packed of order b
  double* subject_information;   // q2 S
  double* sweep_row;             // q
  double* rside_lik_vec;
  double* iwls_row;              // b
  double* current_z;             // q
  double* information_copy;      // q2
  double* proposal_rhs;          // q
  double* subject_value;         // q
  double* subject_precisions;    // q2 S
  double* subject_rhs;           // q S
  double* vector_work;
  double* draw_work;             // q2 + 4q
  double* subject_means;         // q S
  double* subject_covariances;   // q2 S
  double* cand_subject_means;    // q S
  double* cand_subject_covariances;  // q2 S
  double* ridge_work;            // q2 + 4q
  double* density_work;          // q + 2 q2: the generalized subject proposals' densities
  char* pivot_mask;              // q
  uint8_t* rside_lik_mask;
  ResponseFamily* iwls_family;
  ResponseFamily* family;        // generalized model: the thread's own
  ModelSpec* model;
  RngStream* stream;             // generalized subject passes draw from it
  int32_t* subject_flags;        // S
  KeptSubjectSums* kept_subject_sums;  // generalized model: subject sums of the fixed-effect passes; null: none
  // The blocks the buffers are carved from, given back when they are made again.
  double* effect_block;
  double* subject_block;
};

// Coefficient prior kinds.
inline constexpr int32_t kCoeffPriorFlat = 0;
inline constexpr int32_t kCoeffPriorNormalVar = 1;
inline constexpr int32_t kCoeffPriorNormalRelVar = 2;
inline constexpr int32_t kCoeffPriorData = 3;
// Scale prior kinds.
inline constexpr int32_t kScalePriorImproper = 1;
inline constexpr int32_t kScalePriorGamma = 2;
inline constexpr int32_t kScalePriorIGamma = 3;
// Ways to start the chain.
inline constexpr int32_t kInitRandom = 1;
inline constexpr int32_t kInitPriorMode = 2;
inline constexpr int32_t kInitPostMode = 3;
inline constexpr int32_t kInitList = 4;

// The box of the optimised start, made by the parameter set-up: the fixed-and-scale block length
// values each; status is set to 0 before each run.
struct StartBounds {
  double* theta;
  double* lower;
  double* upper;
  int32_t status;
};

struct ModelSpec {
  LevModelRecord* fixed_model;  // "AnaModel1"
  int32_t dist;
  int32_t link;
  uint8_t print_init;
  uint8_t conjugate_normal;  // normal distribution with the identity link
  int32_t coeff_prior_kind;
  DataSetObject* coeff_prior_data;  // INPUT=
  double coeff_prior_var;
  int32_t scale_prior_kind;
  double scale_prior_shape, scale_prior_scale;
  int32_t init_count;
  double* init_values;
  int32_t init_mode;
  uint8_t nooutpost;

  int32_t random_count;
  RandomEffectSpec** random_specs;
  RepeatedSpec* repeated_spec;
  RepeatedSpec* repeated_parsed;  // the reader's record, for groups after one that ignored it

  // Later stages'.
  uint8_t posterior_table_flag;
  ThreadWork** thread_work;

  // The group's design set-up.
  int32_t design_columns;    // p
  int32_t cross_order;       // n = p + 1
  int64_t cross_size;        // n(n+1)/2
  int64_t cross_last;        // cross_size - 1
  int64_t fixed_cross_size;  // p(p+1)/2
  int64_t total_params;
  double* cross_block;  // the five matrices and start_coefficients in one block
  double* cross_products;
  double* iwls_cross_products;
  double* swept_cross_products;
  double* swept_iwls_products;
  double* saved_cross_products;
  double* start_coefficients;  // fixed_columns values
  char* column_mask;           // n characters
  char* iwls_mask;             // n characters, behind column_mask
  double* fixed_row;
  ResponseFamily* response_family;
  int32_t scale_count;
  double observations_read;
  double observations_used;
  int32_t missing_responses;
  int32_t fixed_columns;  // p'
  uint8_t fixed_full_rank;
  SweepHandle* sweep_context;  // never used
  int64_t random_coef_total;
  int64_t last_subject_count;

  // Subject indexing.
  double* kept_fixed_row;         // p' values: the kept fixed-effect columns of the current row
  int32_t* missing_observations;  // per missing response, its observation's 1-based ordinal in the group
  double event_sum;               // with a trials variable: the sum of y over rows with a response
  double nonevent_sum;            // and the sum of trials - y
  double missing_fill;            // observed response sum / observations used
  // The parameter set-up: the layout of the parameter vector.
  int64_t design_width;
  int32_t rside_params_per_group;
  int32_t rside_groups;
  int32_t max_groups;
  int32_t fixed_scale_count;
  int32_t subject_total;
  int32_t max_subjects;
  int32_t max_random_columns;
  uint8_t any_monitor, any_subject, any_group, g_requested, gcorr_requested;
  int64_t gside_param_count;
  int64_t random_coef_count;
  int64_t nonrandom_count;
  // Its values, streams, names and prior.
  double* parameters;           // total_params + 1
  RngStream* main_stream;
  RngStream* thread_streams;    // one per thread
  int64_t stream_seed;          // the seed the main stream was given; every other stream's derives from it
  ParamNames names;             // param_names, param_labels, imputed_names and the widths
  double* prior_vector;
  RdvObject* coeff_prior_table;
  char param_cell[256];
  char table_text_cell[256];
  CoeffPriorSpec* coeff_prior;  // the group's prior of the fixed-and-scale block
  int64_t* missing_rows;        // row number of each missing response, NULL until recorded
  uint8_t no_imputed_columns;   // the imputed responses get no ByPostSample column
  // The samplers.
  int32_t current_statement;    // the RANDOM statement whose effects a pass draws
  NormalChain* normal_chain;           // the normal sampler's state while it runs (its passes read it)
  // Some RANDOM statement sends only its monitored subjects' effects to the output data set.
  uint8_t random_to_output;
};

// Pointer fields carry their types, not their widths: the records keep their sizes.
static_assert(sizeof(ModelSpec) == 1328);
static_assert(sizeof(RandomEffectSpec) == 488);
static_assert(sizeof(RepeatedSpec) == 304);
static_assert(sizeof(ThreadWork) == 440);

}  // namespace zyl
