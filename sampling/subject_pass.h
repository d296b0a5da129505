// The random effects of one RANDOM statement of the generalized model, subject by subject: each
// thread updates the subjects it holds by an independent Metropolis-Hastings step whose proposal is
// the subject's IWLS proposal (one Newton step of its rows' log-likelihood combined with its normal
// prior N(0, G)). Subjects whose chain stopped moving are reported back for re-centring at the
// mode of their conditional posterior.
#pragma once
#include <cstdint>

#include "host/abi/pdata.h"

namespace zyl {

struct GsideStatement;
struct ModelSpec;
struct PosteriorModel;
struct RandomEffectSpec;

struct SubjectPass {
  const PosteriorModel* model;
  ModelSpec* spec;
  PartitionedData** data;
  const GsideStatement* g;           // G^-1 per level
  const int32_t* subject_level;      // GROUP= level per subject; null: all 0
  int32_t q;
  int32_t subject_count;
  int32_t subject_position;  // where a row holds the statement's subject index
  int64_t coef_start;        // theta index of subject 0's first coefficient
  int64_t rejection_offset;  // the statement's first entry of the threads' subject_rejections
  const int32_t* owner;      // per subject the thread that updates it, -1 none
  const RandomEffectSpec* statement;
  bool all_partitions;  // a subject's rows may lie in every partition
  double phi;           // the dispersion value
  double singularity_tolerance;
  double cholesky_tolerance;
};

// The pass worker; context is a SubjectPass.
void smp_pass_subject_gamerman(void* block, void* context);

// Runs the pass: 0, or -1 when the pass or any thread failed. Accepted candidates are written into
// the model's parameter vector by the thread that owns the subject; stuck subjects are flagged in
// their thread's subject_flags.
[[nodiscard]] int32_t smp_run_subject_pass(SubjectPass& pass, int32_t threads);

// The log posterior kernel of subject s (its rows' log-likelihood without constants, minus half
// the quadratic form of its coefficients in G^-1) at theta, read on the caller's thread. False when
// a row cannot be evaluated.
[[nodiscard]] bool smp_subject_log_posterior(const SubjectPass& pass, const double* theta, int32_t s, double* out);

// Per subject of the statement the thread listing it (first listing wins), -1 for a subject no
// thread lists; owner holds subject_count entries.
void smp_subject_owners(const RandomEffectSpec* r, int32_t threads, int32_t* owner);

}  // namespace zyl
