// The mixed-model procedure's model records: the response, the model with its priors, the G-side
// random effects and the R-side covariance, as the statement readers fill them. The design,
// parameter and sampling stages add their own fields behind the readers' ones.
#pragma once
#include <cstdint>

#include "host/abi/levelization.h"
#include "host/abi/objects.h"

namespace zyl {

struct EffectNode;
struct LevModelRecord;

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
};

// Distribution codes (MODEL DIST=).
inline constexpr int32_t kDistNormal = 1;
inline constexpr int32_t kDistExponential = 3;
inline constexpr int32_t kDistGamma = 4;
inline constexpr int32_t kDistInvGaussian = 5;
inline constexpr int32_t kDistBinomial = 8;
inline constexpr int32_t kDistBinary = 9;
inline constexpr int32_t kDistGeometric = 10;
inline constexpr int32_t kDistNegBinomial = 11;
inline constexpr int32_t kDistPoisson = 12;
inline constexpr int32_t kDistUnspecified = 16;  // what the response record keeps without DIST=

// Link codes (MODEL LINK=).
inline constexpr int32_t kLinkIdentity = 1;
inline constexpr int32_t kLinkLog = 2;
inline constexpr int32_t kLinkLogit = 3;
inline constexpr int32_t kLinkProbit = 4;
inline constexpr int32_t kLinkLogLog = 5;
inline constexpr int32_t kLinkCLogLog = 6;
inline constexpr int32_t kLinkReciprocal = 7;
inline constexpr int32_t kLinkPowerMinus2 = 8;
inline constexpr int32_t kLinkUnspecified = 12;

// Covariance structures (TYPE=) and priors (COVPRIOR=).
inline constexpr int32_t kCovVc = 1;
inline constexpr int32_t kCovCs = 2;
inline constexpr int32_t kCovUn = 3;
inline constexpr int32_t kCovAr = 4;
inline constexpr int32_t kCovArh = 5;
inline constexpr int32_t kCovToep = 6;
inline constexpr int32_t kCovArma = 13;
inline constexpr int32_t kCovFa = 14;
inline constexpr int32_t kCovHf = 18;
inline constexpr int32_t kCovCsh = 19;
inline constexpr int32_t kCovToeph = 20;
inline constexpr int32_t kCovAnte = 22;
inline constexpr int32_t kOrderUnbounded = 2147483647;

inline constexpr int32_t kCovPriorIWishart = 1;
inline constexpr int32_t kCovPriorIGamma = 2;
inline constexpr int32_t kCovPriorUniform = 3;
inline constexpr int32_t kCovPriorHalfCauchy = 4;
inline constexpr int32_t kCovPriorHalfNormal = 5;
inline constexpr int32_t kCovPriorSIWishart = 6;

// One covariance block of a RANDOM statement's sampler; each owns a work pool.
struct CovBlockSampler {
  MemoryPool* pool;
};

// The second per-effect buffer record: its second field holds one block of the group pool.
struct EffectBufferRecord {
  void* owner;
  void* buffer;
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
  EffectBufferRecord* buffer_record;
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
};

// A worker thread's work record.
struct ThreadWork {
  void* buffer;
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

struct ModelSpec {
  LevModelRecord* fixed_model;  // "AnaModel1"
  int32_t dist;
  int32_t link;
  uint8_t print_init;
  uint8_t conjugate_normal;  // normal distribution with the identity link
  int32_t coeff_prior_kind;
  void* coeff_prior_data;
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

  // Later stages'.
  uint8_t posterior_table_flag;
  ThreadWork** thread_work;
};

}  // namespace zyl
