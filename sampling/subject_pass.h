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
struct SubjectRowSums;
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

// The scan at the current point repeats, row for row, a fixed-effect pass of the same iteration: the
// one at the current point when the block step rejects, the one at the candidate when it accepts. A
// Poisson model under the log link has that pass take the first statement's subject sums beside its own
// (loglik_rows with SubjectRowSums), for the thread's subjects at each of the last two points; a scan
// at a point kept here copies them instead of reading the rows again, with the same bits.
struct KeptSubjectSums {
  int64_t theta_count;  // parameters a point has
  int64_t coef_start;   // the statement's first coefficient
  int32_t q;
  int32_t subject_count;
  int32_t position;
  int32_t thread;
  const int32_t* owner;     // as SubjectPass::owner
  const int32_t* subjects;  // the thread's listed subjects
  int32_t listed;
  int32_t last;  // the slot written last
  struct Slot {
    bool valid;
    double* theta;        // the point, theta_count values
    double* loglik;       // subject_count
    double* gradient;     // q subject_count
    double* information;  // q(q+1)/2 subject_count
  } slot[2];
};

// Doubles of the slots of a KeptSubjectSums.
[[nodiscard]] int64_t smp_kept_subject_sums_size(int64_t theta_count, int32_t q, int32_t subject_count);
// Points k's slots at block (smp_kept_subject_sums_size doubles), both empty; the other fields are the caller's.
void smp_carve_kept_subject_sums(KeptSubjectSums* k, double* block);

// The slot a fixed-effect pass fills next, emptied and zeroed for the thread's subjects, as the target of
// loglik_rows; the caller marks it valid with its point once the pass succeeds.
KeptSubjectSums::Slot* smp_kept_subject_sums_next(KeptSubjectSums* k, SubjectRowSums* target);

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
